// Progress lines on standard error.
#include "io/progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <ostream>

namespace {
using clock_type = std::chrono::steady_clock;

// A terminal redraws in place; more often than this is only flicker.
constexpr auto redraw_interval = std::chrono::milliseconds(200);

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// The buffer bounds the text: snprintf cuts a huge value short instead of writing past the end.
std::string one_decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The quotient is cut to a whole number: 1000 reads in 0.3 s give "3,333". With no time elapsed
// the result is "-", as a division by zero has no integer value.
std::string rate(uint64_t reads, double seconds) {
    return seconds > 0 ? with_thousands(static_cast<uint64_t>(static_cast<double>(reads) / seconds))
                       : std::string("-");
}

// Dereferences p.err, so the caller checks first that progress is on.
void draw(progress &p) {
    const double elapsed = seconds_since(p.start);
    // the spaces at the end cover what a longer earlier line left behind
    *p.err << "\rkelvane: mapped " << with_thousands(p.reads) << " reads, " << with_thousands(p.bases)
           << " bases, " << rate(p.reads, elapsed) << " reads/s, " << one_decimal(elapsed)
           << " s elapsed   " << std::flush;
    p.line_open = true;
    p.last_draw = clock_type::now();
}
}  // namespace

progress make_progress(bool asked, std::ostream &err) {
    progress p;
    // Keeps a pointer to err, so the stream must outlive the progress object. The terminal test
    // looks at the descriptor, not at err.
    if (asked || isatty(STDERR_FILENO)) p.err = &err;
    p.start = clock_type::now();
    return p;
}

std::string with_thousands(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: for 1234567 at i = 1 (six
        // left) and i = 4 (three left). i > 0 keeps 123 from becoming ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

void progress_stage(progress &p, const std::string &what, double seconds) {
    if (p.err == nullptr) return;
    progress_break(p);
    *p.err << "kelvane: " << what << " (" << one_decimal(seconds) << " s)" << std::endl;
}

double progress_elapsed(const progress &p) { return seconds_since(p.start); }

void progress_start_mapping(progress &p) {
    if (p.mapping) return;
    p.mapping = true;
    p.start = clock_type::now();
    p.last_draw = p.start;  // the first line once there is something to show
    p.reads = p.bases = 0;
}

void progress_add(progress &p, uint64_t reads, uint64_t bases) {
    if (p.err == nullptr) return;
    p.reads += reads;
    p.bases += bases;
    // Reads added between redraws stay in the totals and show in the next line drawn.
    if (clock_type::now() - p.last_draw >= redraw_interval) draw(p);
}

void progress_break(progress &p) {
    if (p.err == nullptr || !p.line_open) return;
    *p.err << '\n' << std::flush;
    p.line_open = false;
}

// The leading carriage return overwrites an open in-place line, so no progress_break is needed
// before it.
void progress_finish(progress &p) {
    if (p.err == nullptr) return;
    const double elapsed = seconds_since(p.start);
    *p.err << "\rkelvane: mapped " << with_thousands(p.reads) << " reads, " << with_thousands(p.bases)
           << " bases in " << one_decimal(elapsed) << " s (" << rate(p.reads, elapsed)
           << " reads/s)   " << std::endl;
    p.line_open = false;
}

// Progress on standard error: the stages of the index build as they finish,
// then one line updated in place while the queries are mapped, and a last
// line with the totals. Off, every call does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

struct progress {
    std::ostream *err = nullptr;  // nullptr: progress is off
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point last_draw{};
    uint64_t reads = 0;
    uint64_t bases = 0;
    bool line_open = false;  // the in-place line is on screen, without its line end
    bool mapping = false;    // the mapping clock runs (start is its start)
};

// Progress to err when asked for, or when standard error is a terminal.
progress make_progress(bool asked, std::ostream &err);

// 1234567 as "1,234,567".
std::string with_thousands(uint64_t n);

// One line for a finished stage, such as "kelvane: index: seeds generated:
// 1,234 (0.5 s)"; what is the text after "kelvane: ".
void progress_stage(progress &p, const std::string &what, double seconds);

// Seconds since make_progress, or since mapping started.
double progress_elapsed(const progress &p);

// Mapping starts now: the clock for the rate, the elapsed time and the
// total time of the mapping, kept when it runs already (a run in parts
// starts it before its first pass, and the merge pass, which writes the
// records, goes on with it). Also when progress is off.
void progress_start_mapping(progress &p);

// reads more records (of bases bases in all) are written; redraws the line
// at most a few times a second. Callers serialise the calls.
void progress_add(progress &p, uint64_t reads, uint64_t bases);

// Ends the in-place line, so that another message may follow on the screen.
void progress_break(progress &p);

// The last line: the totals, the time and the rate.
void progress_finish(progress &p);

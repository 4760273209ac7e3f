// Progress on standard error: with --progress, or by itself on a terminal;
// standard output and the records never change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>

#include "process.hpp"

namespace {

const std::string reference = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string reads = std::string(KELVANE_EXAMPLES) + "/lambda_longreads.fq.gz";


std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == ',' || c == '.'; }

// Whether text is pattern, where each '#' stands for a number (digits, with
// thousands commas or a decimal point) and the text may end in blanks.
bool looks_like(const std::string &text, const std::string &pattern) {
    size_t t = 0;
    for (const char c : pattern) {
        if (c == '#') {
            const size_t from = t;
            while (t < text.size() && is_number_char(text[t])) ++t;
            if (t == from) return false;
        } else if (t >= text.size() || text[t++] != c) {
            return false;
        }
    }
    while (t < text.size() && text[t] == ' ') ++t;
    return t == text.size();
}

uint64_t number_at(const std::string &text, size_t at) {
    uint64_t v = 0;
    for (; at < text.size() && is_number_char(text[at]); ++at)
        if (text[at] != ',') v = v * 10 + static_cast<uint64_t>(text[at] - '0');
    return v;
}

// The pieces of the mapping line between carriage returns: the in-place
// updates, then the totals (with its line end).
std::vector<std::string> mapping_pieces(const std::string &line) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while ((at = line.find('\r', at)) != std::string::npos) {
        const size_t next = line.find('\r', at + 1);
        pieces.push_back(line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = at + 1;
    }
    return pieces;
}

const std::string update_pattern = "kelvane: mapped # reads, # bases, # reads/s, # s elapsed";

// The progress text of a mapping run of the example: the stage lines, any
// number of in-place updates, then the totals.
void expect_mapping_progress(const std::string &err) {
    const std::vector<std::string> lines = split_lines(err);
    ASSERT_EQ(lines.size(), 5u) << err;
    EXPECT_TRUE(looks_like(lines[0], "kelvane: references read: 1 sequence, 48,502 bases (# s)")) << lines[0];
    EXPECT_TRUE(looks_like(lines[1], "kelvane: index: seeds generated (# s)")) << lines[1];
    EXPECT_TRUE(looks_like(lines[2], "kelvane: index: seeds sorted (# s)")) << lines[2];
    EXPECT_TRUE(looks_like(lines[3], "kelvane: index ready: # seeds, # distinct (# s)")) << lines[3];
    ASSERT_EQ(lines[4].substr(0, 1), "\r");
    const std::vector<std::string> pieces = mapping_pieces(lines[4]);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_TRUE(looks_like(pieces[i], update_pattern)) << pieces[i];
    EXPECT_TRUE(looks_like(pieces.back(), "kelvane: mapped 300 reads, 101,714 bases in # s (# reads/s)"))
        << pieces.back();
    EXPECT_EQ(err.back(), '\n');
}

}  // namespace

TEST(Progress, OnStandardErrorWithTheOption) {
    const std::string dir = make_temp_dir();
    for (const std::string &program : {kelvane_bin(), kelvane_serial_bin()}) {
        SCOPED_TRACE(program);
        const run_result plain = run_program(program, {"-o", dir + "/plain.tsv", reference, reads});
        ASSERT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err, "") << "without a terminal and without --progress, nothing";
        const run_result r =
            run_program(program, {"--progress", "-o", dir + "/progress.tsv", reference, reads});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_mapping_progress(r.err);
        EXPECT_EQ(without_times(r.out), without_times(plain.out));
        EXPECT_EQ(read_file(dir + "/progress.tsv"), read_file(dir + "/plain.tsv"));
    }
    // split output counts the records of every thread
    const run_result split = run_program(kelvane_bin(), {"--progress", "-s", "-o", dir, reference, reads});
    ASSERT_EQ(split.status, 0) << split.err;
    expect_mapping_progress(split.err);
}

TEST(Progress, IndexRunShowsTheStagesOnly) {
    const run_result r = run_program(kelvane_bin(), {"--progress", "-i", reference});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kelvane: index ready: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("mapped"), std::string::npos) << r.err;
}

TEST(Progress, ByItselfWhenStandardErrorIsATerminal) {
    const std::string dir = make_temp_dir();
    const run_result plain = run_program(kelvane_bin(), {"-o", dir + "/plain.tsv", reference, reads});
    const run_result r = run_program_on_terminal(kelvane_bin(), {"-o", dir + "/tty.tsv", reference, reads});
    ASSERT_EQ(r.status, 0) << r.err;
    // the terminal turns each line end into a carriage return and a line end
    expect_mapping_progress(replace_all(r.err, "\r\n", "\n"));
    EXPECT_EQ(without_times(r.out), without_times(plain.out));
    EXPECT_EQ(read_file(dir + "/tty.tsv"), read_file(dir + "/plain.tsv"));
}

// A run long enough for the in-place line: counts that only grow, each
// line started by a carriage return, the totals last.
TEST(Progress, LineUpdatedInPlaceDuringMapping) {
    const std::string dir = make_temp_dir();
    std::string genome;
    for (const std::string &line : split_lines(read_file(reference)))
        if (!line.empty() && line[0] != '>') genome += line;
    ASSERT_GT(genome.size(), 40000u);
    constexpr int n_reads = 40000;
    constexpr size_t read_length = 400;
    std::string queries;
    for (int i = 0; i < n_reads; ++i) {
        const size_t at = (static_cast<size_t>(i) * 997) % (genome.size() - read_length);
        queries += ">q" + std::to_string(i) + "\n" + genome.substr(at, read_length) + "\n";
    }
    write_file(dir + "/q.fa", queries);
    const run_result r = run_program(kelvane_bin(), {"--progress", "-t", "2", "-o", "/dev/null", reference, dir + "/q.fa"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split_lines(r.err);
    ASSERT_FALSE(lines.empty());
    const std::vector<std::string> pieces = mapping_pieces(lines.back());
    ASSERT_FALSE(pieces.empty()) << r.err;
    uint64_t last = 0, updates = 0;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        SCOPED_TRACE(pieces[i]);
        ASSERT_TRUE(looks_like(pieces[i], update_pattern));
        const uint64_t reads_so_far = number_at(pieces[i], std::string("kelvane: mapped ").size());
        EXPECT_GT(reads_so_far, last);
        EXPECT_LE(reads_so_far, static_cast<uint64_t>(n_reads));
        EXPECT_EQ(number_at(pieces[i], pieces[i].find(" reads, ") + 8), reads_so_far * read_length);
        last = reads_so_far;
        ++updates;
    }
    EXPECT_GE(updates, 1u) << r.err;
    EXPECT_NE(r.err.find("\rkelvane: mapped 40,000 reads, 16,000,000 bases in "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

namespace {
// The seconds of a line ending in "(# s)" or holding "in # s".
double seconds_in(const std::string &line, const std::string &before) {
    const size_t at = line.find(before);
    EXPECT_NE(at, std::string::npos) << line;
    return at == std::string::npos ? 0 : std::stod(line.substr(at + before.size()));
}
}  // namespace

// A run in parts: one line per part's pass as it ends, the records counted
// once (of every query, with their bases), and the totals and "Total time
// mapping" covering every pass, from the reference file and from an index
// file of parts; --part counts the bases of its queries too.
TEST(Progress, RunsInPartsCoverEveryPass) {
    const std::string dir = make_temp_dir();
    std::string genome;
    for (const std::string &line : split_lines(read_file(reference)))
        if (!line.empty() && line[0] != '>') genome += line;
    std::string fa;
    for (size_t i = 0; i < 4; ++i) fa += ">s" + std::to_string(i) + "\n" + genome.substr(i * 12500, 12500) + "\n";
    write_file(dir + "/ref.fa", fa);
    const run_result single = run_program(kelvane_bin(), {"-o", dir + "/single.tsv", dir + "/ref.fa", reads});
    ASSERT_EQ(single.status, 0) << single.err;
    const run_result built = run_program(kelvane_bin(), {"--parts", "3", "-d", dir + "/ref.kvi", dir + "/ref.fa"});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string totals = "kelvane: mapped 300 reads, 101,714 bases in # s (# reads/s)";
    // the parts held together (room in the default budget) are mapped in one
    // pass; under a budget without room, one part a pass
    struct run_case {
        std::string ref;
        std::vector<std::string> budget;
        size_t passes;
    };
    for (const run_case &c : {run_case{dir + "/ref.fa", {}, 1}, run_case{dir + "/ref.fa", {"--max-memory", "1"}, 3},
                              run_case{dir + "/ref.kvi", {}, 3}}) {
        SCOPED_TRACE(c.ref + (c.budget.empty() ? "" : " --max-memory 1"));
        std::vector<std::string> args = {"--progress", "--parts", "3", "-o", dir + "/parts.tsv"};
        args.insert(args.end(), c.budget.begin(), c.budget.end());
        args.push_back(c.ref);
        args.push_back(reads);
        const run_result r = run_program(kelvane_bin(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir + "/parts.tsv"), read_file(dir + "/single.tsv"));
        std::vector<int> passes;
        size_t n_passes = 0;
        double pass_seconds = 0;
        for (const std::string &line : split_lines(r.err)) {
            if (line.rfind("kelvane: part ", 0) == 0) {
                EXPECT_TRUE(looks_like(line, "kelvane: part # of 3 mapped (# s)")) << line;
                passes.push_back(static_cast<int>(number_at(line, std::string("kelvane: part ").size())));
            } else if (line.rfind("kelvane: parts ", 0) == 0) {
                EXPECT_TRUE(std::regex_match(line, std::regex(R"(kelvane: parts \d(, \d)* and \d of 3 mapped \([0-9.]+ s\) *)")))
                    << line;
                for (size_t at = std::string("kelvane: parts ").size(); line.compare(at, 4, " of ") != 0;) {
                    passes.push_back(static_cast<int>(number_at(line, at)));
                    while (line[at] >= '0' && line[at] <= '9') ++at;
                    if (line.compare(at, 2, ", ") == 0) at += 2;
                    else if (line.compare(at, 5, " and ") == 0) at += 5;
                }
            } else {
                continue;
            }
            ++n_passes;
            pass_seconds += seconds_in(line, " mapped (");
        }
        EXPECT_EQ(n_passes, c.passes) << r.err;
        std::sort(passes.begin(), passes.end());
        EXPECT_EQ(passes, (std::vector<int>{1, 2, 3})) << r.err;
        const std::vector<std::string> pieces = mapping_pieces(split_lines(r.err).back());
        ASSERT_FALSE(pieces.empty()) << r.err;
        EXPECT_TRUE(looks_like(pieces.back(), totals)) << pieces.back();
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\r'), static_cast<long>(pieces.size())) << "one mapping line";
        // each pass lies within the mapping: the times shown with one decimal, rounded
        const double rounding = 0.05 * 4;
        EXPECT_GE(seconds_in(pieces.back(), " bases in ") + rounding, pass_seconds) << r.err;
        EXPECT_GE(seconds_in(r.out, "Total time mapping: ") + rounding, pass_seconds) << r.out;
    }
    const run_result part =
        run_program(kelvane_bin(), {"--progress", "--part", "2", "-o", dir + "/p2.nams", dir + "/ref.kvi", reads});
    ASSERT_EQ(part.status, 0) << part.err;
    const std::vector<std::string> pieces = mapping_pieces(split_lines(part.err).back());
    ASSERT_FALSE(pieces.empty()) << part.err;
    EXPECT_TRUE(looks_like(pieces.back(), totals)) << pieces.back();
}

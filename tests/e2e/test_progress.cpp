// Progress on standard error: with --progress, or by itself on a terminal;
// standard output and the records never change.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "process.hpp"

namespace {

const std::string reference = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string reads = std::string(KELVANE_EXAMPLES) + "/lambda_longreads.fq.gz";

// Standard output with the times blanked, which differ from run to run.
std::string without_times(const std::string &out) {
    return std::regex_replace(out, std::regex(": [0-9.e+-]+ s\n"), ": T s\n");
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The progress text of a mapping run of the example: the stage lines, any
// number of in-place updates, then the totals.
void expect_mapping_progress(const std::string &err) {
    const std::regex expected(
        "kelvane: references read: 1 sequence, 48,502 bases \\([0-9.]+ s\\)\n"
        "kelvane: index: seeds generated \\([0-9.]+ s\\)\n"
        "kelvane: index: seeds sorted \\([0-9.]+ s\\)\n"
        "kelvane: index ready: [0-9,]+ seeds, [0-9,]+ distinct \\([0-9.]+ s\\)\n"
        "(\rkelvane: mapped [0-9,]+ reads, [0-9,]+ bases, [0-9,]+ reads/s, [0-9.]+ s elapsed +)*"
        "\rkelvane: mapped 300 reads, 101,714 bases in [0-9.]+ s \\([0-9,]+ reads/s\\) +\n");
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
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
    const std::regex update("\rkelvane: mapped ([0-9,]+) reads, ([0-9,]+) bases, [0-9,]+ reads/s, [0-9.]+ s elapsed +");
    const auto number = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
        return std::stoull(text);
    };
    uint64_t last = 0, updates = 0;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), update); it != std::sregex_iterator(); ++it) {
        const uint64_t reads_so_far = number((*it)[1].str());
        EXPECT_GT(reads_so_far, last);
        EXPECT_LE(reads_so_far, static_cast<uint64_t>(n_reads));
        EXPECT_EQ(number((*it)[2].str()), reads_so_far * read_length);
        last = reads_so_far;
        ++updates;
    }
    EXPECT_GE(updates, 1u) << r.err;
    EXPECT_NE(r.err.find("\rkelvane: mapped 40,000 reads, 16,000,000 bases in "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

// The index build run with -i, end to end: the lines it prints and its status.
#include <gtest/gtest.h>

#include <regex>

#include "process.hpp"

namespace {

// A whole number with at most one decimal digit, so "0", "3" and "0.4" match but "0.42" does not.
const std::string tenths = R"([0-9]+(\.[0-9])?)";
// Looser than tenths: any number of decimals and an exponent are accepted, so a very short run
// printed as "9.5e-05" still matches.
const std::string seconds = R"([0-9]+(\.[0-9]+)?(e[-+][0-9]+)?)";
const std::string missing_queries = "/nonexistent/kelvane/queries.fq";

// Only choice, n and k vary, and w_min follows k: k = 20 gives "w_min: 21", k = 8 gives "w_min:
// 9". The other values are fixed, so a row whose options change them would fail here.
std::vector<std::string> echo_lines(const std::string &choice, int n, int k = 20) {
    return {"Using", "choice: " + choice, "n: " + std::to_string(n), "k: " + std::to_string(k),
            "-s: 0", "w_min: " + std::to_string(k + 1), "w_max: 70", "t: 3", "C: 1000", "L: 1000"};
}

// The lines of the index build run as patterns; unique is the pattern of the
// distinct-hash count, empty for the build that does not print it.
std::vector<std::string> index_lines(const std::string &unique, const std::string &flat_mb,
                                     const std::string &table_mb) {
    // An empty pattern matches only an empty line, so the blank lines of the output are checked
    // too.
    std::vector<std::string> lines = {"Total time generating mers: " + tenths + " s", ""};
    if (!unique.empty()) lines.push_back("Unique Elements: " + unique);
    // The blank entries are written std::string() because a braced list in a range-for needs
    // elements of one type; "" would not compile beside the strings.
    for (const std::string &l : {"Total time generating flat index vector: " + tenths + " s",
                                 std::string(), "Total time generating hash table: " + tenths + " s",
                                 std::string(), "Total size of flat mers-vector : " + flat_mb + R"( Mb\.)",
                                 "Total size of hash table index : " + table_mb + R"( Mb\.)",
                                 "Total time generating index: " + seconds + " s", std::string()})
        lines.push_back(l);
    return lines;
}

// Checks the whole standard output line by line: the echo exactly, the rest by pattern.
void expect_output(const run_result &r, const std::vector<std::string> &echo,
                   const std::vector<std::string> &patterns, bool no_seeds = false) {
    EXPECT_EQ(r.status, 0) << r.err;
    // A build without seeds still exits 0 but must warn on standard error; any other build must
    // leave it empty.
    if (no_seeds)
        EXPECT_EQ(r.err.rfind("kelvane: warning: the index holds no seeds", 0), 0u) << r.err;
    else
        EXPECT_EQ(r.err, "");
    // back() on an empty string is undefined, so this check has to stop the function first.
    ASSERT_FALSE(r.out.empty());
    ASSERT_EQ(r.out.back(), '\n');
    const std::vector<std::string> got = split_lines(r.out);
    // Equal counts catch extra or lost lines and keep the indexing of got below in range.
    ASSERT_EQ(got.size(), echo.size() + patterns.size()) << r.out;
    for (size_t i = 0; i < echo.size(); ++i) EXPECT_EQ(got[i], echo[i]) << "line " << i;
    for (size_t i = 0; i < patterns.size(); ++i) {
        const std::string &line = got[echo.size() + i];
        // regex_match must cover the whole line, so a size pattern of "1" rejects "11 Mb.".
        EXPECT_TRUE(std::regex_match(line, std::regex(patterns[i])))
            << "line " << echo.size() + i << ": \"" << line << "\" against " << patterns[i];
    }
}

}  // namespace

TEST(IndexRun, ExamplePrintsTheIndexLinesForEveryIndexingChoice) {
    const std::string ref = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
    struct row { std::vector<std::string> options; std::string choice; int n; };
    const row rows[] = {
        {{}, "randstrobes", 2},
        {{"-c", "kmers"}, "kmers", 2},
        {{"-n", "3"}, "randstrobes", 3},
        {{"-n", "4"}, "randstrobes", 4},
    };
    for (const row &r : rows) {
        // Failures are reported inside expect_output, so the trace is what tells the rows apart.
        SCOPED_TRACE(r.choice + " n=" + std::to_string(r.n));
        std::vector<std::string> args = {"-i"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.push_back(ref);
        args.push_back(missing_queries);  // never opened with -i
        // About 48,000 seeds of 24 bytes each
        expect_output(run_program(kelvane_bin(), args), echo_lines(r.choice, r.n),
                      index_lines("[1-9][0-9]*", "1", "1"));
        expect_output(run_program(kelvane_nomulti_bin(), args), echo_lines(r.choice, r.n),
                      index_lines("", "1", "1"));
    }
}

// Without any seed the expected count is 1, not 0. In the last row the poly-A record gives one
// distinct 8-mer and the ten-base record 10 - 8 + 1 = 3, hence 4.
TEST(IndexRun, TinyReferencesCountDistinctHashes) {
    const std::string dir = make_temp_dir();
    struct row {
        std::string fasta;
        std::vector<std::string> options;
        std::string choice;
        int n, k;
        std::string unique;
    };
    const row rows[] = {
        // too short for any seed
        {">short\nACGTACGTAC\n", {}, "randstrobes", 2, 20, "1"},
        {">short\nACGTACGTAC\n", {"-n", "4"}, "randstrobes", 4, 20, "1"},
        {">none\n", {}, "randstrobes", 2, 20, "1"},
        // five equal 8-mers, then three distinct ones
        {">a\nAAAAAAAAAAAA\n>b\nACGTACGTAC\n", {"-c", "kmers", "-k", "8"}, "kmers", 2, 8, "4"},
    };
    int file = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.fasta);
        const std::string ref = dir + "/ref" + std::to_string(file++) + ".fa";
        write_file(ref, r.fasta);
        std::vector<std::string> args = {"-i"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.push_back(ref);
        args.push_back(missing_queries);
        const std::vector<std::string> echo = echo_lines(r.choice, r.n, r.k);
        // A count of "1" stands for "no seeds" here, so a new row with real seeds that share a
        // single hash would need its own flag.
        const bool no_seeds = r.unique == "1";
        expect_output(run_program(kelvane_bin(), args), echo, index_lines(r.unique, "0", "0"), no_seeds);
        // This program prints no distinct-hash line, but the warning is expected from it just the
        // same.
        expect_output(run_program(kelvane_nomulti_bin(), args), echo, index_lines("", "0", "0"), no_seeds);
    }
}

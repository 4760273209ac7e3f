// The chain options on the command line: --chain, --secondary and what
// cannot go with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "settings.hpp"

namespace {

struct outcome {
    int status = 0;
    run_settings s;
    std::string out;
    std::string err;
};

// Runs read_settings as a command line would, with the program name put in front of the arguments
// and both streams captured. The pointers in argv borrow the strings of a, which must live until
// the call returns.
outcome settle(const std::vector<std::string> &a) {
    std::vector<const char *> argv{"kelvane"};
    for (const std::string &x : a) argv.push_back(x.c_str());
    std::ostringstream out, err;
    outcome o;
    o.status = read_settings(static_cast<int>(argv.size()), argv.data(), o.s, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

// The status expected when the arguments are accepted and the run can proceed. Being negative, it
// cannot be confused with an exit status such as 2.
constexpr int goes_on = -1;

TEST(ChainSettings, DefaultsAndValues) {
    // Serves as the baseline too: its output is compared with that of each row below.
    const outcome plain = settle({"r.fa", "q.fq"});
    ASSERT_EQ(plain.status, goes_on) << plain.err;
    EXPECT_FALSE(plain.s.chain);
    EXPECT_EQ(plain.s.secondaries, 5u);

    struct row {
        std::vector<std::string> args;
        uint32_t secondaries;
    };
    // Leading zeros do not make a value octal: 000000000000042 is 42, not 34, and its 15 digits
    // are no reason to refuse it. 4294967295 is the largest value that fits in 32 bits.
    const std::vector<row> rows = {
        {{"--chain", "r.fa", "q.fq"}, 5},
        {{"--chain", "--secondary", "0", "r.fa", "q.fq"}, 0},
        {{"--secondary", "12", "--chain", "r.fa", "q.fq"}, 12},
        {{"--chain", "--secondary", "007", "r.fa", "q.fq"}, 7},
        {{"--chain", "--secondary", "4294967295", "r.fa", "q.fq"}, 4294967295u},
        {{"--chain", "--secondary", "000000000000042", "r.fa", "q.fq"}, 42},
        // the last one wins
        {{"--chain", "--secondary", "3", "--secondary", "1", "r.fa", "q.fq"}, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const outcome o = settle(r.args);
        // Ends the test at a refused row, since its settings would mean nothing.
        ASSERT_EQ(o.status, goes_on) << o.err;
        EXPECT_TRUE(o.s.chain);
        EXPECT_EQ(o.s.secondaries, r.secondaries);
        EXPECT_EQ(o.s.filename, "r.fa");
        EXPECT_EQ(o.s.reads_filename, "q.fq");
        // the echo of the settings does not change
        EXPECT_EQ(o.out, plain.out);
        EXPECT_EQ(o.err, "");
    }
}

// A value that is not a count, or --chain with split output: one error line
// naming the option, no usage text, exit 2.
TEST(ChainSettings, BadValuesAndCombinationsExitTwo) {
    struct row {
        std::vector<std::string> args;
        std::string mentioned;
    };
    // 4294967296 is one past the 32-bit range, and the value of twenty nines exceeds 64 bits as
    // well, so a parser that wraps round would be noticed. The two -s rows swap the order of the
    // options and expect the same wording.
    const std::vector<row> rows = {
        {{"--chain", "--secondary"}, "--secondary needs a value"},
        {{"--chain", "--secondary", "-1", "r.fa", "q.fq"}, "'-1' is not a count"},
        {{"--chain", "--secondary", "+3", "r.fa", "q.fq"}, "'+3' is not a count"},
        {{"--chain", "--secondary", "5x", "r.fa", "q.fq"}, "'5x' is not a count"},
        {{"--chain", "--secondary", " 5", "r.fa", "q.fq"}, "' 5' is not a count"},
        {{"--chain", "--secondary", "1.5", "r.fa", "q.fq"}, "'1.5' is not a count"},
        {{"--chain", "--secondary", "", "r.fa", "q.fq"}, "'' is not a count"},
        {{"--chain", "--secondary", "4294967296", "r.fa", "q.fq"}, "'4294967296' is not a count"},
        {{"--chain", "--secondary", "99999999999999999999", "r.fa", "q.fq"}, "is not a count"},
        {{"--chain", "-s", "-o", "dir", "r.fa", "q.fq"}, "options --chain and -s"},
        {{"-s", "-o", "dir", "--chain", "r.fa", "q.fq"}, "options --chain and -s"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const outcome o = settle(r.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        // The prefix stops before the end of the word, so it fits both "option" for a bad value
        // and "options" for a bad combination.
        EXPECT_EQ(o.err.rfind("kelvane: error: option", 0), 0u) << o.err;
        // A single line end means a single line, which rules out a usage text after the error.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_NE(o.err.find(r.mentioned), std::string::npos) << o.err;
    }
}

// Long options are whole words: misspelt or with '=' they are unknown.
TEST(ChainSettings, WholeWordsOnly) {
    // "--second" is the start of a real option, so it shows that abbreviations are refused;
    // "--Chain" shows that case counts. Each literal is turned into a std::string so that the
    // expected message can be joined with +.
    for (const std::string opt : {"--chains", "--chain=1", "--secondary=3", "--second", "--Chain"}) {
        SCOPED_TRACE(opt);
        const outcome o = settle({opt, "r.fa", "q.fq"});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("kelvane: error: unrecognised option '" + opt + "'"), std::string::npos) << o.err;
    }
}

}  // namespace

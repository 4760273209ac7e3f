// The settings phase: scanning, values, notices, echo, checks and the
// further range checks (full build); the chain options.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/settings.hpp"

namespace {

using args = std::vector<std::string>;

// Everything one call of read_settings leaves behind, kept by value so that a test can look at it
// after the streams are gone. The status is either goes_on or the exit status the program would
// end with.
struct outcome {
    int status = 0;
    run_settings s;
    std::string out;
    std::string err;
};

// Runs read_settings on "kelvane" followed by a.
outcome settle(const args &a) {
    // The pointers refer to the strings of a, which outlives the call, so nothing is copied. The
    // program name fills argv[0], hence an empty a still gives an argc of 1. No null pointer
    // closes the array; its end is known from argc alone.
    std::vector<const char *> argv{"kelvane"};
    for (const std::string &x : a) argv.push_back(x.c_str());
    std::ostringstream out, err;
    outcome o;
    // The settings start from their defaults on each call, so no row of a table can influence the
    // next. The trailing parameters of read_settings are left at their defaults here; settle_with
    // further down passes them.
    o.status = read_settings(static_cast<int>(argv.size()), argv.data(), o.s, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

// Takes the expected text from print_usage itself, so the tests compare against whatever the usage
// currently says and need no change when it is reworded.
std::string usage_text() {
    std::ostringstream err;
    print_usage(err);
    return err.str();
}

// Splits at newlines, which are dropped. "a\nb\n" gives two lines and an empty text gives none. A
// last line without its newline counts as well, so a test that cares about the final newline has
// to compare the raw text.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The echo of the default settings.
const std::vector<std::string> default_echo = {"Using",     "choice: randstrobes", "n: 2",
                                               "k: 20",     "-s: 0",               "w_min: 21",
                                               "w_max: 70", "t: 3",                "C: 1000",
                                               "L: 1000"};

// The status for a command line that is accepted: the caller carries on with the settings. It lies
// outside the exit statuses 0, 1 and 2 that the other tests expect.
constexpr int goes_on = -1;

// An empty command line counts as a request for the usage and not as an error. The rows with -h
// show that it ends the scan with status 0 even where a reference is missing, as in "-i -h".
TEST(SettingsHelp, UsageOnStderrAndExitZero) {
    const std::string usage = usage_text();
    // Guards the comparisons below: were the usage empty, they would also hold for a program that
    // prints nothing.
    ASSERT_FALSE(usage.empty());
    for (const args &a : {args{}, args{"-h"}, args{"-k", "24", "-h", "r.fa", "q.fq"}, args{"-i", "-h"}}) {
        SCOPED_TRACE(testing::PrintToString(a));
        const outcome o = settle(a);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, usage);
        EXPECT_EQ(o.out, "");
    }
}

// --help: the full help on standard output, whatever comes before it.
TEST(SettingsHelp, LongHelpOnStdoutAndExitZero) {
    std::ostringstream help;
    print_help(help);
    // Makes sure that the expected text really is the long help, since it comes from print_help
    // and would otherwise be compared unseen.
    ASSERT_NE(help.str().find("Exit status:"), std::string::npos);
    for (const args &a : {args{"--help"}, args{"-i", "--help"}, args{"-k", "24", "--help", "r.fa", "q.fq"}}) {
        SCOPED_TRACE(testing::PrintToString(a));
        const outcome o = settle(a);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, help.str());
        EXPECT_EQ(o.err, "");
    }
}

// Usage text, then exactly one error line; nothing on standard output.
TEST(SettingsCommandLine, UsagePlusOneErrorLineExitTwo) {
    const std::string usage = usage_text();
    struct row {
        args a;
        std::string mentioned;  // text the error line must contain
    };
    // Near misses of real options, such as -hx and --helpme, are unknown words and ask for no
    // help. A lone "-" is no option either, although -o takes it as a value. Without -i two
    // positionals are needed: none at all is reported as a missing reference, one as a missing
    // query, and a third is refused by name.
    const std::vector<row> rows = {
        {{"-x", "r.fa", "q.fq"}, "-x"},
        {{"-hx", "r.fa", "q.fq"}, "-hx"},
        {{"--helpme", "r.fa", "q.fq"}, "--helpme"},
        {{"-", "r.fa", "q.fq"}, "-"},
        {{"-k", "24", "-Z", "r.fa", "q.fq"}, "-Z"},
        {{"r.fa"}, "query"},
        {{"-k", "24", "r.fa"}, "query"},
        {{"-i"}, "reference"},
        {{"-k", "24"}, "reference"},
        {{"-i", "-k", "24"}, "reference"},
        {{"r.fa", "q.fq", "extra"}, "extra"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.a));
        const outcome o = settle(r.a);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        // This has to be an ASSERT: once it holds, err is at least as long as the usage, and the
        // substr on the next line cannot throw for a start beyond the end.
        ASSERT_EQ(o.err.substr(0, usage.size()), usage);
        const std::vector<std::string> rest = lines_of(o.err.substr(usage.size()));
        // Stops the row before rest[0] is read from an empty vector.
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_NE(rest[0].find(r.mentioned), std::string::npos) << rest[0];
    }
}

// A bad or missing value: one error line naming the option, no usage text.
TEST(SettingsCommandLine, BadValueNamesOptionExitTwo) {
    struct row {
        args a;
        // Text that the single error line must contain. An empty string limits the row to the
        // status and the silent standard output.
        std::string option;
    };
    // The numbers sit just outside the range of int: 2147483648 is one above the largest,
    // -2147483649 one below the smallest. -C refuses 4294967295 for the same reason, though it
    // reaches that value through -1, as the table of the next test shows. Text with no number at
    // its start, like "x25" or "- 5", is an error, whereas "25x" is accepted there.
    const std::vector<row> rows = {
        {{"-k"}, "-k"},
        {{"r.fa", "q.fq", "-k"}, ""},  // after the positionals: not an option, an extra argument
        {{"-i", "-o"}, "-o"},
        {{"-k2"}, "-k2"},
        {{"-n", "abc", "r.fa", "q.fq"}, "-n"},
        {{"-k", "", "r.fa", "q.fq"}, "-k"},
        {{"-v", "- 5", "r.fa", "q.fq"}, "-v"},
        {{"-f", "x25", "r.fa", "q.fq"}, "-f"},
        {{"-k2", "+", "r.fa", "q.fq"}, "-k2"},
        {{"-w", "2147483648", "r.fa", "q.fq"}, "-w"},
        {{"-t", "-2147483649", "r.fa", "q.fq"}, "-t"},
        {{"-C", "4294967295", "r.fa", "q.fq"}, "-C"},
        {{"-L", "99999999999999999999999", "r.fa", "q.fq"}, "-L"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.a));
        const outcome o = settle(r.a);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        // An extra argument brings the usage text along, so standard error holds more than the one
        // line that the checks below insist on.
        if (r.option.empty()) continue;
        const std::vector<std::string> lines = lines_of(o.err);
        // Also proves that no usage text was printed, as that would add lines.
        ASSERT_EQ(lines.size(), 1u) << o.err;
        EXPECT_NE(lines[0].find(r.option), std::string::npos) << lines[0];
    }
}

TEST(SettingsScan, ValuesAndScanningRules) {
    struct row {
        args a;
        // A plain function pointer is enough because the lambdas capture nothing. Each looks at
        // just the fields its row is about, and a failed expectation inside it is still reported
        // with the trace of the row.
        void (*check)(const run_settings &);
    };
    // Numbers are read from the front: blanks and a sign may come first and whatever follows the
    // digits is ignored, so "25x" gives 25. A short option is known by its first letter, so -kmer
    // is -k and -Sx is -S, with -k2 as the exception. A repeated option takes its last value. The
    // later rows cover values that are derived from others or changed by the checks.
    const std::vector<row> rows = {
        {{"-k", "25x", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.k, 25); }},
        {{"-k", " \t+24", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.k, 24); }},
        {{"-kmer", "16", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.k, 16); }},
        {{"-k2x", "16", "r.fa", "q.fq"},  // only exactly -k2 is -k2
         [](const run_settings &s) {
             EXPECT_EQ(s.k, 16);
             // Shows that the 16 went to -k and left k2 at its default of 0.
             EXPECT_EQ(s.k2, 0);
         }},
        {{"-k", "10", "-k", "30", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.k, 30); }},
        {{"-Sx", "-u", "-i", "r.fa", "q.fq"},
         [](const run_settings &s) {
             EXPECT_TRUE(s.sort_on_score_set);
             EXPECT_TRUE(s.unique);
             EXPECT_TRUE(s.only_seeding);
             EXPECT_FALSE(s.exalto_output);
         }},
        {{"-C", "-1", "-L", "-1", "r.fa", "q.fq"},
         [](const run_settings &s) {
             // The value is read as a signed number and then stored in an unsigned field, so -1
             // becomes 2^32 - 1.
             EXPECT_EQ(s.filter_cutoff, 4294967295u);
             EXPECT_EQ(s.max_lines, 4294967295u);
         }},
        {{"-C", "0", "-L", "7", "r.fa", "q.fq"},
         [](const run_settings &s) {
             EXPECT_EQ(s.filter_cutoff, 0u);
             EXPECT_EQ(s.max_lines, 7u);
         }},
        {{"-o", "-weird", "-c", "kmers", "r.fa", "q.fq"},
         [](const run_settings &s) {
             // The word after an option that needs a value is taken as it stands, even if it
             // begins with a dash.
             EXPECT_EQ(s.output_file_name, "-weird");
             EXPECT_TRUE(s.output_specified);
             EXPECT_EQ(s.choice, "kmers");
         }},
        {{"r.fa", "q.fq"},
         [](const run_settings &s) {
             EXPECT_EQ(s.filename, "r.fa");
             EXPECT_EQ(s.reads_filename, "q.fq");
             EXPECT_EQ(s.output_file_name, "output.tsv");
             EXPECT_FALSE(s.output_specified);
             EXPECT_EQ(s.n, 2);
             EXPECT_EQ(s.k, 20);
             // Not a constant: w_min follows k as k + 1 when -v is absent, here 20 + 1. The row
             // with -k 24 expects 25.
             EXPECT_EQ(s.w_min, 21);
             EXPECT_EQ(s.w_max, 70);
             EXPECT_EQ(s.n_threads, 3);
         }},
        // After the first positional, an option-like argument is positional.
        {{"r.fa", "-k"},
         [](const run_settings &s) {
             EXPECT_EQ(s.filename, "r.fa");
             // The scan for options ends at the first positional, so "-k" becomes the query file
             // name, no value is asked for and k keeps its default.
             EXPECT_EQ(s.reads_filename, "-k");
             EXPECT_EQ(s.k, 20);
         }},
        {{"-i", "r.fa"},
         [](const run_settings &s) {
             EXPECT_EQ(s.filename, "r.fa");
             // With -i the reference is enough, and the query name stays empty.
             EXPECT_EQ(s.reads_filename, "");
         }},
        {{"-k", "24", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.w_min, 25); }},
        {{"-v", "10", "-k", "24", "r.fa", "q.fq"},
         [](const run_settings &s) {
             // An explicit -v wins over the value derived from k, which would be 25, and does so
             // although -k comes later on the command line.
             EXPECT_EQ(s.w_min, 10);
             EXPECT_TRUE(s.wmin_set);
         }},
        {{"-n", "3", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.n, 3); }},
        {{"-k", "32", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.k, 32); }},
        {{"-f", "0", "-c", "mixedrandstrobes", "r.fa", "q.fq"},
         [](const run_settings &s) { EXPECT_EQ(s.strobe_fraction, 0); }},
        {{"-f", "100", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.strobe_fraction, 100); }},
        {{"-s", "-o", "out_dir", "r.fa", "q.fq"},
         [](const run_settings &s) {
             EXPECT_TRUE(s.exalto_output);
             EXPECT_EQ(s.output_file_name, "out_dir");
         }},
        {{"-c", "altstrobes", "-k2", "30", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.k2, 30); }},
        {{"-c", "altstrobes", "-k", "30", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.k2, 60); }},
        {{"-c", "altstrobes", "-n", "3", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.n, 2); }},
        {{"-c", "altstrobes", "-n", "4", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.n, 4); }},
        // The multistrobe lengths are rearranged by the checks.
        {{"-c", "multistrobes", "r.fa", "q.fq"},
         [](const run_settings &s) {
             // After the checks k holds the boundary length, 5 by default, and the 20 given as k
             // has moved to k2. Code that uses the settings of multistrobes after this point must
             // not expect the value of -k in k.
             EXPECT_EQ(s.k, 5);
             EXPECT_EQ(s.k2, 20);
             EXPECT_EQ(s.k_boundary, 5);
             // Still 20 + 1, derived from the k of the command line and not from the 5 that k
             // holds afterwards.
             EXPECT_EQ(s.w_min, 21);
         }},
        {{"-c", "multistrobes", "-n", "3", "-b", "8", "-k", "24", "r.fa", "q.fq"},
         [](const run_settings &s) {
             // An odd number of strobes is rounded down to an even one, here 3 to 2. Altstrobes
             // follow the same rule, while randstrobes keep a 3.
             EXPECT_EQ(s.n, 2);
             EXPECT_EQ(s.k, 8);
             EXPECT_EQ(s.k2, 24);
         }},
        {{"-c", "kmers", "-n", "1", "-v", "80", "r.fa", "q.fq"},  // k-mers ignore the strobe settings
         [](const run_settings &s) { EXPECT_EQ(s.n, 1); }},
        {{"-w", "1073741823", "r.fa", "q.fq"}, [](const run_settings &s) { EXPECT_EQ(s.w_max, 1073741823); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.a));
        const outcome o = settle(r.a);
        // Looking at the fields makes sense only for an accepted command line; a failed check
        // leaves filename empty, for instance.
        ASSERT_EQ(o.status, goes_on) << o.err;
        EXPECT_EQ(o.err, "");
        r.check(o.s);
    }
}

// Notices, then the echo, exactly and in order.
TEST(SettingsEcho, NoticesAndEchoLines) {
    struct row {
        args a;
        std::vector<std::string> out;
    };
    // The notice up to the number; the rows append the changed value, such as "2" for -n 3.
    const std::string even = "Number of strobes has to be even in this implementation. Number of "
                             "strobes is changed to: ";
    // The notices come first, in the order in which the rows list them, and the echo starts at
    // "Using". The echo shows the rounded n but the k of the command line: for multistrobes it
    // says "k: 20" although the settings end with 5, so it has to be written before the lengths
    // are rearranged. The lines for k2, k_boundary and strobe_fraction appear just for the
    // protocols that use them.
    const std::vector<row> rows = {
        {{"r.fa", "q.fq"}, default_echo},
        {{"-c", "mixedrandstrobes", "r.fa", "q.fq"},
         {"Strobemer fraction not specified. Continuing with default value of 60 (60%)!", "Using",
          "choice: mixedrandstrobes", "n: 2", "k: 20", "-s: 0", "w_min: 21", "w_max: 70",
          "strobe_fraction: 60", "t: 3", "C: 1000", "L: 1000"}},
        {{"-c", "mixedminstrobes", "-f", "30", "r.fa", "q.fq"},
         {"Using", "choice: mixedminstrobes", "n: 2", "k: 20", "-s: 0", "w_min: 21", "w_max: 70",
          "strobe_fraction: 30", "t: 3", "C: 1000", "L: 1000"}},
        {{"-f", "30", "r.fa", "q.fq"}, default_echo},  // no fraction line outside the mixed protocols
        {{"-c", "altstrobes", "-k", "30", "-n", "3", "r.fa", "q.fq"},
         {"Length of second altstrobe seed not specified. Continuing with default value of 2*k!",
          even + "2", "Using", "choice: altstrobes", "n: 2", "k: 30", "k2: 60", "-s: 0", "w_min: 31",
          "w_max: 70", "t: 3", "C: 1000", "L: 1000"}},
        {{"-c", "altstrobes", "-k2", "30", "r.fa", "q.fq"},
         {"Using", "choice: altstrobes", "n: 2", "k: 20", "k2: 30", "-s: 0", "w_min: 21", "w_max: 70",
          "t: 3", "C: 1000", "L: 1000"}},
        {{"-c", "multistrobes", "r.fa", "q.fq"},
         {"Minimum length of strobes not specified. Continuing with default value of 5!", "Using",
          "choice: multistrobes", "n: 2", "k: 20", "k_boundary: 5", "k_total: 40", "-s: 0",
          "w_min: 21", "w_max: 70", "t: 3", "C: 1000", "L: 1000"}},
        {{"-c", "multistrobes", "-n", "3", "-b", "6", "r.fa", "q.fq"},
         {even + "2", "Using", "choice: multistrobes", "n: 2", "k: 20", "k_boundary: 6",
          "k_total: 40", "-s: 0", "w_min: 21", "w_max: 70", "t: 3", "C: 1000", "L: 1000"}},
        {{"-s", "-o", "d", "-t", "5", "-C", "-1", "-L", "-1", "-v", "9", "-w", "40", "-n", "3",
          "r.fa", "q.fq"},
         {"Using", "choice: randstrobes", "n: 3", "k: 20", "-s: 1", "w_min: 9", "w_max: 40", "t: 5",
          "C: 4294967295", "L: 4294967295"}},
        // the one line of a setting beyond those above, after them
        {{"--syncmer", "16", "r.fa", "q.fq"},
         {"Using", "choice: randstrobes", "n: 2", "k: 20", "-s: 0", "w_min: 21", "w_max: 70", "t: 3", "C: 1000",
          "L: 1000", "syncmer: 16"}},
        {{"-c", "multistrobes", "-b", "6", "--syncmer", "19", "r.fa", "q.fq"},
         {"Using", "choice: multistrobes", "n: 2", "k: 20", "k_boundary: 6", "k_total: 40", "-s: 0", "w_min: 21",
          "w_max: 70", "t: 3", "C: 1000", "L: 1000", "syncmer: 19"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.a));
        const outcome o = settle(r.a);
        EXPECT_EQ(o.status, goes_on) << o.err;
        // Comparing whole vectors catches an additional, a dropped or a swapped line, which a
        // search for single lines would miss.
        EXPECT_EQ(lines_of(o.out), r.out);
    }
}

// A failed check: the echo is written, then one line with the condition and
// the message; exit 1. The rows also pin the order of the checks.
TEST(SettingsChecks, EachCheckAndItsOrder) {
    // The condition and the message are both part of the exact error line, which is put together
    // from them below.
    struct row {
        args a;
        std::string condition;
        std::string message;
    };
    const std::string small = "You should really not use too small strobe size!";
    const std::string fraction = "Strobe fraction needs to be between 0 (0%) and 100 (100%)!";
    const std::string large = "k have to be smaller than 32!";
    const std::string exalto =
        "If -s is specified -o needs to be specified on format: /my/path/to/Exalto_output/ ";
    // Rows that break several rules expect the first one in the order: k > 7, the fraction, k ≤
    // 32, the boundary, then -s without -o. "-k 7 -f 101 -s" breaks three and reports k > 7. The
    // fraction is checked even for protocols that do not use it. With k at 2147483647 neither k +
    // 1 nor 2 * k fits in an int, yet the outcome has to be the ordinary failure of k ≤ 32.
    const std::vector<row> rows = {
        {{"-k", "7", "r.fa", "q.fq"}, "k > 7", small},
        {{"-k", "-3", "r.fa", "q.fq"}, "k > 7", small},
        {{"-k", "7", "-f", "101", "-s", "r.fa", "q.fq"}, "k > 7", small},
        {{"-f", "-5", "r.fa", "q.fq"}, "0 ≤ strobe_fraction ≤ 100", fraction},
        {{"-f", "101", "-c", "kmers", "r.fa", "q.fq"}, "0 ≤ strobe_fraction ≤ 100", fraction},
        {{"-f", "101", "-c", "mixedhybridstrobes", "r.fa", "q.fq"}, "0 ≤ strobe_fraction ≤ 100", fraction},
        {{"-k", "33", "-f", "101", "r.fa", "q.fq"}, "0 ≤ strobe_fraction ≤ 100", fraction},
        {{"-k", "33", "r.fa", "q.fq"}, "k ≤ 32", large},
        {{"-k", "2147483647", "r.fa", "q.fq"}, "k ≤ 32", large},
        {{"-k", "2147483647", "-c", "altstrobes", "r.fa", "q.fq"}, "k ≤ 32", large},
        {{"-k", "33", "-s", "r.fa", "q.fq"}, "k ≤ 32", large},
        {{"-c", "multistrobes", "-b", "4", "r.fa", "q.fq"}, "k_boundary > 4",
         "You should really not use too small strobe boundary sizes! (multistrobes)"},
        {{"-c", "multistrobes", "-b", "4", "-s", "r.fa", "q.fq"}, "k_boundary > 4",
         "You should really not use too small strobe boundary sizes! (multistrobes)"},
        {{"-s", "r.fa", "q.fq"}, "if exalto_output then output_specified", exalto},
        {{"-s", "-i", "r.fa"}, "if exalto_output then output_specified", exalto},
        // The checks come before the further range checks.
        {{"-s", "-t", "0", "-c", "foo", "r.fa", "q.fq"}, "if exalto_output then output_specified", exalto},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.a));
        const outcome o = settle(r.a);
        EXPECT_EQ(o.status, 1);
        const std::vector<std::string> out = lines_of(o.out);
        // Keeps out.back() from being called on an empty vector.
        ASSERT_FALSE(out.empty());
        // A rfind from position 0 can match at the start and nowhere else, so this is a test for a
        // prefix. The "L: " line closes the echo here because no row sets --syncmer, which would
        // add a line after it.
        EXPECT_EQ(out.back().rfind("L: ", 0), 0u) << "the echo comes first";
        // The whole of standard error is compared, so a second failed check reported after the
        // first would show up.
        EXPECT_EQ(o.err, "kelvane: check failed (" + r.condition + "): " + r.message + "\n");
        // The file name was on the command line, yet a failed check hands back settings without
        // it.
        EXPECT_EQ(o.s.filename, "");
    }
}

// The further range checks: exit 1, one line naming the option; the echo
// has been written.
TEST(SettingsChecks, FurtherRangeChecks) {
    struct row {
        args a;
        std::string expected;  // text the line must contain
        // Set where the wording itself is pinned. The other rows only ask that the option to
        // change is named somewhere in the line.
        bool at_start;         // the line must begin with it
    };
    const std::string order2 = "kelvane: Multistrobes are just implemeted for order 2.";
    // Unless a row says otherwise, k is 20, w_min 21 and w_max 70. The threads are checked before
    // the protocol, so "-t -4 -c foo" names -t. Hybridstrobes refuse a window of 70 - 68 = 2, and
    // so does the mixed form with 12 - 10. Altstrobes need a k2 of at least k, so 19 fails. With
    // -k 8 the derived w_min of 9 is too small for a k2 of 64, and -v is named although it was not
    // given.
    const std::vector<row> rows = {
        {{"-t", "0", "r.fa", "q.fq"}, "-t", false},
        {{"-t", "-4", "-c", "foo", "r.fa", "q.fq"}, "-t", false},
        {{"-c", "foo", "r.fa", "q.fq"}, "kelvane: foonot implemented : ", true},
        {{"-c", "foo", "r.fa", "q.fq"}, "-c", false},
        {{"-c", "Randstrobes", "r.fa", "q.fq"}, "kelvane: Randstrobesnot implemented : ", true},
        {{"-c", "", "r.fa", "q.fq"}, "kelvane: not implemented : ", true},
        {{"-c", "minstrobes", "-n", "3", "r.fa", "q.fq"}, "-n", false},
        {{"-c", "mixedminstrobes", "-n", "4", "r.fa", "q.fq"}, "-n", false},
        {{"-c", "multistrobes", "-n", "4", "r.fa", "q.fq"}, order2, true},
        {{"-c", "multistrobes", "-n", "1", "r.fa", "q.fq"}, order2, true},  // the even rule makes 0
        {{"-n", "1", "r.fa", "q.fq"}, "-n", false},
        {{"-c", "altstrobes", "-n", "1", "r.fa", "q.fq"}, "-n", false},  // the even rule makes 0
        {{"-c", "mixedrandstrobes", "-n", "-3", "r.fa", "q.fq"}, "-n", false},
        {{"-c", "hybridstrobes", "-v", "-1", "r.fa", "q.fq"}, "-v", false},
        {{"-v", "80", "r.fa", "q.fq"}, "-w", false},
        {{"-c", "minstrobes", "-v", "70", "r.fa", "q.fq"}, "-v", false},
        {{"-c", "mixedminstrobes", "-v", "70", "r.fa", "q.fq"}, "-v", false},
        {{"-c", "hybridstrobes", "-v", "68", "r.fa", "q.fq"}, "-w", false},
        {{"-c", "mixedhybridstrobes", "-v", "10", "-w", "12", "r.fa", "q.fq"}, "-w", false},
        {{"-c", "multistrobes", "-b", "20", "r.fa", "q.fq"}, "-b", false},
        {{"-c", "multistrobes", "-b", "25", "r.fa", "q.fq"}, "-b", false},
        {{"-c", "multistrobes", "-k", "30", "-v", "24", "r.fa", "q.fq"}, "-v", false},
        {{"-c", "altstrobes", "-k2", "19", "r.fa", "q.fq"}, "-k2", false},
        {{"-c", "altstrobes", "-k2", "64", "-v", "21", "r.fa", "q.fq"}, "-v", false},
        {{"-c", "altstrobes", "-k", "8", "-k2", "64", "r.fa", "q.fq"}, "-v", false},
        {{"-w", "1073741824", "r.fa", "q.fq"}, "-w", false},
        {{"-n", "4", "-w", "1000000000", "r.fa", "q.fq"}, "-n", false},
        {{"-c", "kmers", "-n", "100000000", "r.fa", "q.fq"}, "-n", false},
        {{"-c", "kmers", "-n", "-2147483648", "r.fa", "q.fq"}, "-n", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.a));
        const outcome o = settle(r.a);
        EXPECT_EQ(o.status, 1);
        const std::vector<std::string> out = lines_of(o.out);
        ASSERT_FALSE(out.empty());
        // As above a test for a prefix: these checks run after the echo is complete.
        EXPECT_EQ(out.back().rfind("L: ", 0), 0u) << "the echo comes first";
        const std::vector<std::string> err = lines_of(o.err);
        // One failed check ends the run, so a row that breaks two rules still gives a single line.
        ASSERT_EQ(err.size(), 1u) << o.err;
        if (r.at_start) {
            EXPECT_EQ(err[0].rfind(r.expected, 0), 0u) << err[0];
        } else {
            EXPECT_NE(err[0].find(r.expected), std::string::npos) << err[0];
        }
        // As with the checks before the echo's end, the caller gets no reference name after a
        // failure.
        EXPECT_EQ(o.s.filename, "");
    }
}

// The edges of the range checks that must still pass.
TEST(SettingsChecks, RangeEdgesThatPass) {
    // Each row is the neighbour of a refused one in the table above. With w_max 70, minstrobes
    // take a -v of 69, hybridstrobes 67 and randstrobes even 70. Multistrobes take a boundary of
    // 19 below a k of 20. For altstrobes with k 20 and k2 64 the least -v is 22, which is half of
    // 64 - 20. In the last row 2 * 1073741823 is 2147483646 and still fits in an int, while the
    // refused -n 4 has 3 * 1000000000.
    for (const args &a : {
             args{"-c", "minstrobes", "-v", "69", "r.fa", "q.fq"},
             args{"-c", "hybridstrobes", "-v", "67", "r.fa", "q.fq"},
             args{"-v", "70", "r.fa", "q.fq"},
             args{"-v", "0", "r.fa", "q.fq"},
             args{"-c", "multistrobes", "-b", "19", "r.fa", "q.fq"},
             args{"-c", "multistrobes", "-k", "30", "-v", "25", "r.fa", "q.fq"},
             args{"-c", "altstrobes", "-k2", "20", "r.fa", "q.fq"},
             args{"-c", "altstrobes", "-k2", "64", "-v", "22", "r.fa", "q.fq"},
             args{"-t", "1", "r.fa", "q.fq"},
             args{"-n", "3", "-w", "1073741823", "r.fa", "q.fq"},
         }) {
        SCOPED_TRACE(testing::PrintToString(a));
        const outcome o = settle(a);
        EXPECT_EQ(o.status, goes_on) << o.err;
        EXPECT_EQ(o.err, "");
    }
}

// --- the chain options: --chain, --secondary and what cannot go with them ---
TEST(ChainSettings, DefaultsAndValues) {
    // Serves twice: for the defaults without any chain option, and as the echo that the rows below
    // must reproduce.
    const outcome plain = settle({"r.fa", "q.fq"});
    ASSERT_EQ(plain.status, goes_on) << plain.err;
    EXPECT_FALSE(plain.s.chain);
    EXPECT_EQ(plain.s.secondaries, 5u);

    struct row {
        // The type is written out because the member has the same name as the alias args and hides
        // it inside the struct.
        std::vector<std::string> args;
        uint32_t secondaries;
    };
    // The count is decimal whatever its leading zeros: "000000000000042" is 42, not the 34 it
    // would be in octal, and its length does not matter as long as the value fits in 32 bits. The
    // order of --chain and --secondary is free.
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

// A command line whose option value is bad: one error line naming the
// option, no usage text, nothing on standard output, exit 2.
struct option_error_row {
    std::vector<std::string> args;
    // Text to be found anywhere in the error output. It usually includes the quoted value, so that
    // the message is shown to repeat what was typed.
    std::string mentioned;
};

// Shared by the tests of the chain, memory and part options. Its expectations do not stop the
// loop, so one bad row leaves the rest tested; the trace tells which row failed, since the
// reported location is the same for each.
void expect_option_errors(const std::vector<option_error_row> &rows) {
    for (const option_error_row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const outcome o = settle(r.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        // The match at the very start rules out usage text before the error. The prefix stops at
        // "option" so that it also covers the messages about two options, which begin with
        // "options".
        EXPECT_EQ(o.err.rfind("kelvane: error: option", 0), 0u) << o.err;
        // Counts the newlines themselves, so unlike lines_of it notices when the final one is
        // absent.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_NE(o.err.find(r.mentioned), std::string::npos) << o.err;
    }
}

// Long options are whole words: misspelt or with '=' they are unknown.
void expect_unrecognised(const std::vector<std::string> &options) {
    for (const std::string &opt : options) {
        SCOPED_TRACE(opt);
        // The word has to come before the file names; after the first positional it would be read
        // as one more argument and not as an option.
        const outcome o = settle({opt, "r.fa", "q.fq"});
        EXPECT_EQ(o.status, 2);
        // Searched for and not compared as a whole, because the usage text precedes this kind of
        // error. The closing quote makes sure that the full word is named, with any "=" and value.
        EXPECT_NE(o.err.find("kelvane: error: unrecognised option '" + opt + "'"), std::string::npos) << o.err;
    }
}

// A value that is not a count, or --chain with split output: one error line
// naming the option, no usage text, exit 2.
TEST(ChainSettings, BadValuesAndCombinationsExitTwo) {
    // --secondary is stricter than the short options: a sign, a blank, a trailing letter or an
    // empty value is refused where -k would take " \t+24" or "25x". 4294967296 is 2^32, the first
    // value too large for the field. The conflict of --chain with -s does not depend on their
    // order, and the message names --chain first either way.
    const std::vector<option_error_row> rows = {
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
    expect_option_errors(rows);
}

// Long options are whole words: misspelt or with '=' they are unknown.
TEST(ChainSettings, WholeWordsOnly) {
    // Neither a longer word, a shortened one such as --second nor another case is accepted.
    expect_unrecognised({"--chains", "--chain=1", "--secondary=3", "--second", "--Chain"});
}


// --- the memory budget and parts: --max-memory and --parts, stored only ---
TEST(MemorySettings, GoodValues) {
    const outcome plain = settle({"r.fa", "q.fq"});
    ASSERT_EQ(plain.status, goes_on) << plain.err;
    // Zero stands for an option that was not given. This is unambiguous because --max-memory and
    // --parts both refuse 0 as a value.
    EXPECT_EQ(plain.s.max_memory, 0u);
    EXPECT_EQ(plain.s.parts, 0u);

    struct row {
        std::vector<std::string> args;
        uint64_t max_memory;
        uint32_t parts;
    };
    // The 1 is made 64 bits wide before the shift, so that products such as 16 * G, which is 2^34,
    // do not overflow an int.
    const uint64_t G = uint64_t{1} << 30;
    // The suffixes are powers of 1024 in either case, and a bare number is a count of bytes.
    // 17179869183 is 2^34 - 1, so with the G it comes to 2^64 - 2^30, the last multiple of G that
    // 64 bits can hold. The upper limit for --parts is 16384. The rows with -i and -d give one
    // file name only.
    const std::vector<row> rows = {
        {{"--max-memory", "16G", "r.fa", "q.fq"}, 16 * G, 0},
        {{"--max-memory", "16g", "r.fa", "q.fq"}, 16 * G, 0},
        {{"--max-memory", "512M", "r.fa", "q.fq"}, uint64_t{512} << 20, 0},
        {{"--max-memory", "3m", "r.fa", "q.fq"}, uint64_t{3} << 20, 0},
        {{"--max-memory", "1K", "r.fa", "q.fq"}, 1024, 0},
        {{"--max-memory", "7k", "r.fa", "q.fq"}, 7 * 1024, 0},
        {{"--max-memory", "123", "r.fa", "q.fq"}, 123, 0},
        {{"--max-memory", "0016G", "r.fa", "q.fq"}, 16 * G, 0},
        // the largest sizes that fit in 64 bits
        {{"--max-memory", "17179869183G", "r.fa", "q.fq"}, 17179869183 * G, 0},
        {{"--max-memory", "18446744073709551615", "r.fa", "q.fq"}, UINT64_MAX, 0},
        {{"--parts", "1", "r.fa", "q.fq"}, 0, 1},
        {{"--parts", "24", "r.fa", "q.fq"}, 0, 24},
        {{"--parts", "007", "r.fa", "q.fq"}, 0, 7},
        {{"--parts", "16384", "r.fa", "q.fq"}, 0, 16384},
        {{"--parts", "4", "--max-memory", "2G", "-t", "8", "r.fa", "q.fq"}, 2 * G, 4},
        // the last one wins
        {{"--max-memory", "1G", "--parts", "2", "--max-memory", "3G", "--parts", "5", "r.fa", "q.fq"}, 3 * G, 5},
        {{"--parts", "3", "-i", "r.fa"}, 0, 3},
        {{"--max-memory", "4G", "-d", "r.kvi", "r.fa"}, 4 * G, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const outcome o = settle(r.args);
        ASSERT_EQ(o.status, goes_on) << o.err;
        EXPECT_EQ(o.s.max_memory, r.max_memory);
        EXPECT_EQ(o.s.parts, r.parts);
        EXPECT_EQ(o.s.filename, "r.fa");
        EXPECT_EQ(o.err, "");
        // the messages are those of the same command line without them
        args without;
        // Copies the arguments without the two options and their values. Both take a value, so the
        // extra ++i in the body steps over it: "--parts 4 --max-memory 2G -t 8 r.fa q.fq" becomes
        // "-t 8 r.fa q.fq".
        for (size_t i = 0; i < r.args.size(); ++i)
            if (r.args[i] == "--max-memory" || r.args[i] == "--parts")
                ++i;
            else
                without.push_back(r.args[i]);
        // The two options must add nothing to the notices or the echo, so that the output stays
        // that of the shorter command line.
        EXPECT_EQ(o.out, settle(without).out);
    }
}

// A malformed size or number of parts: one error line naming the option and
// the value, no usage text, nothing on standard output, exit 2.
TEST(MemorySettings, BadValuesExitTwo) {
    // 18446744073709551616 is 2^64, and 17179869184G is 2^34 * 2^30, the same value; either would
    // wrap to 0 in 64 bits, so the size has to be compared with the limit before it is stored. In
    // the same way 4294967296 parts would become 0 in 32 bits. A zero is refused with and without
    // a suffix, and T and GB are no suffixes.
    const std::vector<option_error_row> rows = {
        {{"--max-memory", "12X", "r.fa", "q.fq"}, "--max-memory: '12X' is not a size"},
        {{"--max-memory", "0", "r.fa", "q.fq"}, "'0' is not a size"},
        {{"--max-memory", "0G", "r.fa", "q.fq"}, "'0G' is not a size"},
        {{"--max-memory", "", "r.fa", "q.fq"}, "'' is not a size"},
        {{"--max-memory", "G", "r.fa", "q.fq"}, "'G' is not a size"},
        {{"--max-memory", "16GB", "r.fa", "q.fq"}, "'16GB' is not a size"},
        {{"--max-memory", "16 G", "r.fa", "q.fq"}, "'16 G' is not a size"},
        {{"--max-memory", " 16G", "r.fa", "q.fq"}, "' 16G' is not a size"},
        {{"--max-memory", "1.5G", "r.fa", "q.fq"}, "'1.5G' is not a size"},
        {{"--max-memory", "-1G", "r.fa", "q.fq"}, "'-1G' is not a size"},
        {{"--max-memory", "+1G", "r.fa", "q.fq"}, "'+1G' is not a size"},
        {{"--max-memory", "2T", "r.fa", "q.fq"}, "'2T' is not a size"},
        {{"--max-memory", "0x10", "r.fa", "q.fq"}, "'0x10' is not a size"},
        // beyond 64 bits, with and without a suffix
        {{"--max-memory", "18446744073709551616", "r.fa", "q.fq"}, "is not a size"},
        {{"--max-memory", "17179869184G", "r.fa", "q.fq"}, "is not a size"},
        {{"--max-memory", "99999999999999999999999M", "r.fa", "q.fq"}, "is not a size"},
        {{"--max-memory"}, "option --max-memory needs a value"},
        {{"--parts", "0", "r.fa", "q.fq"}, "--parts: '0' is not a number of parts"},
        {{"--parts", "-1", "r.fa", "q.fq"}, "'-1' is not a number of parts"},
        {{"--parts", "16385", "r.fa", "q.fq"}, "--parts: '16385' is not a number of parts (a whole number from 1 to 16384)"},
        {{"--parts", "+2", "r.fa", "q.fq"}, "'+2' is not a number of parts"},
        {{"--parts", "3x", "r.fa", "q.fq"}, "'3x' is not a number of parts"},
        {{"--parts", "", "r.fa", "q.fq"}, "'' is not a number of parts"},
        {{"--parts", "1.5", "r.fa", "q.fq"}, "'1.5' is not a number of parts"},
        {{"--parts", " 2", "r.fa", "q.fq"}, "' 2' is not a number of parts"},
        {{"--parts", "4294967296", "r.fa", "q.fq"}, "'4294967296' is not a number of parts"},
        {{"--parts"}, "option --parts needs a value"},
    };
    expect_option_errors(rows);
    // whole words only, as every long option
    expect_unrecognised({"--parts=2", "--max-memory=16G", "--par", "--max-mem", "--Parts"});
}

// --part and --merge: malformed values and the options they cannot go with
// are command-line errors (exit 2, one line naming the option).
TEST(PartIndexSettings, BadValuesAndCombinationsExitTwo) {
    // Part numbers start at 1 and must be digits alone. --part and --merge exclude each other, and
    // neither goes with -d. The part results need a file of their own, hence --part refuses both
    // -s and an -o of "-". An empty name after --merge is told apart from no value at all.
    const std::vector<option_error_row> rows = {
        {{"--part", "0", "i.kvi", "q.fq"}, "--part: '0' is not a part number"},
        {{"--part", "-1", "i.kvi", "q.fq"}, "'-1' is not a part number"},
        {{"--part", "2x", "i.kvi", "q.fq"}, "'2x' is not a part number"},
        {{"--part", "4294967296", "i.kvi", "q.fq"}, "'4294967296' is not a part number"},
        {{"--part"}, "option --part needs a value"},
        {{"--merge"}, "option --merge needs a value"},
        {{"--merge", "", "i.kvi", "q.fq"}, "option --merge: the part results file name is empty"},
        {{"--part", "1", "--merge", "p.nams", "i.kvi", "q.fq"}, "options --part and --merge cannot be used together"},
        {{"--part", "1", "-d", "x.kvi", "r.fa", "q.fq"}, "options --part and -d cannot be used together"},
        {{"--merge", "p.nams", "-d", "x.kvi", "r.fa", "q.fq"}, "options --merge and -d cannot be used together"},
        {{"--part", "1", "-s", "-o", "dir", "i.kvi", "q.fq"}, "options --part and -s cannot be used together"},
        {{"--part", "1", "-o", "-", "i.kvi", "q.fq"}, "option --part: the part results file (-o) cannot go to standard output"},
    };
    expect_option_errors(rows);
    // Since --part is the beginning of --parts, both exist only because long options are matched
    // as whole words.
    expect_unrecognised({"--part=1", "--merge=p.nams", "--merges", "--Part"});
}

}  // namespace

// An output path that is standard output (as main tells it from the file
// behind descriptor 1) moves the messages as "-" does, for the records and
// for the index file; both on standard output at once are refused.
TEST(SettingsStdout, OutputPathsThatAreStandardOutput) {
    // Decides by name, so the test does not depend on where its own standard output happens to go.
    const standard_output_test is_stdout = [](const std::string &p) { return p == "-" || p == "/dev/stdout"; };
    // Does the same as settle, but hands read_settings the is_stdout test as its last argument.
    const auto settle_with = [&](const args &a) {
        std::vector<const char *> argv{"kelvane"};
        for (const std::string &x : a) argv.push_back(x.c_str());
        std::ostringstream out, err;
        outcome o;
        o.status = read_settings(static_cast<int>(argv.size()), argv.data(), o.s, out, err, {}, is_stdout);
        o.out = out.str();
        o.err = err.str();
        return o;
    };
    struct row {
        args a;
        // Where the messages are expected; the other stream must then stay empty.
        bool to_stderr;
    };
    // The index file counts as much as the records: -d on standard output moves the messages even
    // when -o names a file. In the row with -i both paths are standard output and are still
    // accepted, as no records are written then; without -i the same pair is refused below.
    for (const row &r : {row{{"-o", "/dev/stdout", "r.fa", "q.fq"}, true}, row{{"-d", "/dev/stdout", "r.fa"}, true},
                         row{{"-d", "/dev/stdout", "-o", "x.tsv", "r.fa", "q.fq"}, true},
                         row{{"-i", "-o", "-", "-d", "/dev/stdout", "r.fa"}, true},
                         row{{"-d", "x.kvi", "-o", "y.tsv", "r.fa", "q.fq"}, false},
                         // split output goes to a directory, never to standard output
                         row{{"-s", "-o", "/dev/stdout", "r.fa", "q.fq"}, false}}) {
        SCOPED_TRACE(testing::PrintToString(r.a));
        const outcome o = settle_with(r.a);
        ASSERT_EQ(o.status, goes_on) << o.err;
        // The function is given the settings alone, so what is_stdout answered has to be found in
        // them.
        EXPECT_EQ(messages_to_stderr(o.s), r.to_stderr);
        // None of these rows causes a notice, so the first line of the messages is the start of
        // the echo.
        EXPECT_EQ((r.to_stderr ? o.err : o.out).rfind("Using\n", 0), 0u);
        EXPECT_EQ(r.to_stderr ? o.out : o.err, "");
    }
    // Two names for one destination, so comparing the paths as text would let the first pair
    // through. In both rows -o comes first, which is why a[1] below is the name of the output
    // file.
    for (const args &a : {args{"-o", "-", "-d", "/dev/stdout", "r.fa", "q.fq"},
                          args{"-o", "/dev/stdout", "-d", "/dev/stdout", "r.fa", "q.fq"}}) {
        SCOPED_TRACE(testing::PrintToString(a));
        const outcome o = settle_with(a);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        // The comparison is exact, so it also shows that the refusal comes without any echo on
        // standard error.
        EXPECT_EQ(o.err, "kelvane: error: option -d: index file '/dev/stdout' is also the output file '" + a[1] +
                             "' (standard output)\n");
    }
    // without the test, only "-" counts
    EXPECT_FALSE(messages_to_stderr(settle({"-d", "/dev/stdout", "r.fa"}).s));
}

// With the records on standard output, the notices and the echo move to
// standard error; split output and PAF need files of their own.
TEST(SettingsStdout, MessagesMoveToStandardError) {
    // Altstrobes without -k2 are chosen because they cause a notice, so that the move is tested
    // for notices as well as for the echo.
    const outcome to_file = settle({"-c", "altstrobes", "-o", "x.tsv", "r.fa", "q.fq"});
    const outcome to_stdout = settle({"-c", "altstrobes", "-o", "-", "--paf", "r.fa", "q.fq"});
    ASSERT_EQ(to_file.status, goes_on);
    ASSERT_EQ(to_stdout.status, goes_on);
    EXPECT_TRUE(messages_to_stderr(to_stdout.s));
    EXPECT_FALSE(messages_to_stderr(to_file.s));
    EXPECT_TRUE(to_stdout.s.paf);
    EXPECT_EQ(to_stdout.out, "");
    // The same bytes on the other stream. The second command line also has --paf, which therefore
    // adds no line of its own to the echo.
    EXPECT_EQ(to_stdout.err, to_file.out);
    // Confirms that the text compared above did contain a notice.
    EXPECT_NE(to_file.out.find("Length of second altstrobe seed not specified"), std::string::npos);

    // These are command-line errors, found before the echo: exit 2, with nothing on standard
    // output. The clash of --paf and -s does not depend on their order.
    for (const args &a : {args{"-s", "-o", "-", "r.fa", "q.fq"}, args{"--paf", "-s", "-o", "d", "r.fa", "q.fq"},
                          args{"-s", "-o", "d", "--paf", "r.fa", "q.fq"}}) {
        SCOPED_TRACE(testing::PrintToString(a));
        const outcome o = settle(a);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
    }
}

// --check-options tells how the scan reads the words that follow it, by the
// option table: a short option by its first letter, its value the next
// word, a missing value, a word that is no option.
TEST(Settings, CheckOptionsTellsHowTheWordsAreRead) {
    // Eight words, which the six lines of the answer account for as 2 + 1 + 2 + 1 + 1 + 1. -k15
    // takes x as its value, and the 15 attached to it is no value. The file name does not end the
    // scan here as it would on a real command line. -k2 comes last with nothing after it, so it
    // counts one word but is still recognised.
    const outcome o = settle({"--check-options", "-k15", "x", "--paf", "-ofile", "out", "file.fa", "--chains", "-k2"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out,
              "-k\t2\tseeding\n--paf\t1\tmapping and output\n-o\t2\tmapping and output\n?\t1\t\n?\t1\t\n"
              "-k2\t1\tseeding\n");
}

// Options alone, without a command line: read and checked as with -i; a word
// that no option takes is refused, a value missing at the end is missing.
TEST(Settings, OptionsAloneAreCheckedAsACommandLineWithIndexOnly) {
    // Unlike settle it adds no program name, since the words are options from the first one on,
    // and the reference name is passed separately.
    const auto alone = [](const args &a) {
        outcome o;
        std::ostringstream out, err;
        o.status = read_option_settings(a, "ref.fa", o.s, out, err);
        o.out = out.str();
        o.err = err.str();
        return o;
    };
    const outcome good = alone({"-c", "kmers", "-k", "15"});
    EXPECT_EQ(good.status, -1);
    EXPECT_EQ(good.s.seeding.k, 15);
    // Set although -i is not among the words.
    EXPECT_TRUE(good.s.only_seeding);
    EXPECT_EQ(good.s.filename, "ref.fa");
    // -S takes no value, so x is left over. On a command line it would be taken for the reference;
    // here there are no positionals, and the single error line comes without the usage text.
    EXPECT_EQ(alone({"-S", "x"}).err, "kelvane: error: 'x' is not an option\n");
    EXPECT_EQ(alone({"-S", "x"}).status, 2);
    EXPECT_EQ(alone({"-k"}).err, "kelvane: error: option -k needs a value\n");
    const outcome bad = alone({"-c", "minstrobes", "-n", "3"});
    EXPECT_EQ(bad.status, 1);
    // The same failed range check must read the same in both ways of calling, so the expected text
    // comes from the command line with -i and the reference added.
    EXPECT_EQ(bad.err, settle({"-c", "minstrobes", "-n", "3", "-i", "ref.fa"}).err);
}

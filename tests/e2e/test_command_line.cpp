// The command line of the programs: usage text, exit statuses, diagnostics.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using lines = std::vector<std::string>;

// Runs the built programs as child processes and compares exit status, standard output and
// standard error with expected text. expected_usage holds the usage text as a list of lines and
// programs pairs an executable with whether it has multistrobes, so one loop can test the builds
// against the right variant. The statuses keep three outcomes apart: 0 for help, version and good
// runs, 2 for a malformed command line (usage text plus an error line), and 1 for a well-formed
// one that fails later. The tests share these constants but no mutable state, so their order does
// not matter.
const std::string reference = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string reads = std::string(KELVANE_EXAMPLES) + "/lambda_longreads.fq.gz";

// The usage text line by line; multistrobes adds -b and names the protocol.
lines expected_usage(bool multistrobes) {
    // The text begins with an empty line, which puts the banner at index 1, where VersionOption
    // reads it. The version is a literal here but KELVANE_VERSION there, so a version change must
    // update this line too.
    lines u = {
        "",
        "Kelvane VERSION 0.0.2",
        "",
        "Kelvane [options] <references.fasta> <queries.fast[a/q]>",
        "options:",
        "\t-n INT number of strobes [2]",
        "\t-k INT strobe length, limited to 32 [20]",
        "\t-k2 INT strobe length of second strobe for altstrobes only [2k]",
    };
    // The comparison is by position, so this line has to go in now, between -k2 and -v.
    if (multistrobes) u.push_back("\t-b INT minimum strobe length for multistrobes");
    // Adjacent literals join into one line, so a comma decides where a line ends. Trailing blanks
    // are part of the compared text.
    const lines rest = {
        "\t-v INT strobe w_min offset [k+1]",
        "\t-w INT strobe w_max offset [70]",
        "\t-f INT strobe_fraction [60]",
        "\t-t INT number of threads [3]",
        "\t-o name of output tsv-file [output.tsv]",
        multistrobes ? "\t-c Choice of protocol to use; kmers, minstrobes, hybridstrobes, randstrobes, "
                       "altstrobes, multistrobes [randstrobes]. "
                     : "\t-c Choice of protocol to use; kmers, minstrobes, hybridstrobes, randstrobes, "
                       "altstrobes [randstrobes]. ",
        "\t-C UINT Mask (do not process) strobemer hits with count larger than C [1000]",
        "\t-L UINT Print at most L NAMs per query [1000]. Will print the NAMs with highest score S = "
        "n_strobemer_hits * query_span. ",
        "\t-S Sort output NAMs for each query based on score. Default is to sort first by ref ID, "
        "then by query coordinate, then by reference coordinate. ",
        "\t-s Split output into one file per thread and forward/reverse complement mappings. ",
        "\t   This option is used to generate format compatible with Exalto long-read RNA aligner "
        "and requires ",
        "\t   option -o to be specified as a folder path to Exalto output directory, e.g., -o "
        "/my/path/to/Exalto_output/ ",
        "\t-i Perform only indexing (seeding) without computing NAMs or aligning sequences (for "
        "benchmarking only)",
    };
    u.insert(u.end(), rest.begin(), rest.end());
    return u;
}

// The flag selects the usage variant and tells tests which behaviour to expect of the executable.
struct program {
    std::string path;
    bool multistrobes;
};

std::vector<program> programs() {
    return {{kelvane_bin(), true}, {kelvane_nomulti_bin(), false}, {kelvane_serial_bin(), false}};
}

TEST(CommandLine, UsageTextOfEachBuild) {
    for (const program &p : programs()) {
        const lines usage = expected_usage(p.multistrobes);
        // Eight opening lines and thirteen in rest make 21, and -b makes 22. This catches a lost
        // or extra comma in the table before any program runs.
        ASSERT_EQ(usage.size(), p.multistrobes ? 22u : 21u);
        // The first list names its type because the element type is deduced from it; the others
        // convert to it. The last case shows that -h wins over a complete, valid command line.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{}, {"-h"}, {"-k", "24", "-h", reference, reads}}) {
            SCOPED_TRACE(p.path + " " + testing::PrintToString(args));
            const run_result r = run_program(p.path, args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            // back() on an empty string is undefined, so the test must stop here if nothing was
            // printed.
            ASSERT_FALSE(r.err.empty());
            EXPECT_EQ(r.err.back(), '\n');
            EXPECT_EQ(split_lines(r.err), usage);
        }
    }
}

// --help: the whole help on standard output, exit 0: every option of the
// usage text and those it leaves out, every protocol, a line per exit status.
TEST(CommandLine, HelpListsEveryOptionProtocolAndExitStatus) {
    // The mixed protocols are absent from the usage text, so they are spelled out here.
    const std::vector<std::string> protocols = {"kmers", "minstrobes", "mixedminstrobes", "hybridstrobes",
                                                "mixedhybridstrobes", "randstrobes", "mixedrandstrobes",
                                                "altstrobes", "multistrobes"};
    for (const program &p : programs()) {
        std::vector<std::string> options = {"-u", "-d", "-b", "--paf", "--chain", "--secondary", "--progress", "--parts", "--max-memory", "--version", "-h", "--help"};
        // Cuts the name out of a usage line: in "\t-k2 INT" the blank is at 4, so three characters
        // from index 1 give "-k2". Continuation lines start with a tab and blanks and are skipped.
        // The full text is used for each build, so -b must be listed even where multistrobes is
        // not built in.
        for (const std::string &line : expected_usage(true))
            if (line.rfind("\t-", 0) == 0) options.push_back(line.substr(1, line.find(' ') - 1));
        for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"-k", "24", "--help", reference, reads}}) {
            SCOPED_TRACE(p.path + " " + testing::PrintToString(args));
            const run_result r = run_program(p.path, args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ(r.out.back(), '\n');
            const lines help = split_lines(r.out);
            // one option or protocol begins a line of its list: two blanks, the name, a blank
            const auto listed = [&](const std::string &name) {
                // The blank after the name keeps "-k" from also counting the "-k2" line. Callers
                // want exactly one, so a duplicate entry fails as a missing one does.
                return std::count_if(help.begin(), help.end(), [&](const std::string &l) {
                    return l.rfind("  " + name + " ", 0) == 0;
                });
            };
            for (const std::string &opt : options) EXPECT_EQ(listed(opt), 1) << opt;
            for (const std::string &c : protocols) EXPECT_EQ(listed(c), 1) << c;
            const auto multi = std::find_if(help.begin(), help.end(), [](const std::string &l) { return l.rfind("  multistrobes ", 0) == 0; });
            ASSERT_LT(multi + 1, help.end());
            // Compares two truths: the note on the line after the entry must be absent exactly
            // when the build has the protocol.
            EXPECT_EQ(multi[1].find("not in this build") == std::string::npos, p.multistrobes) << multi[1];
            const auto status = std::find(help.begin(), help.end(), "Exit status:");
            ASSERT_NE(status, help.end());
            // The search starts at the heading, so a similar line earlier in the help cannot stand
            // in for a status line.
            for (const std::string code : {"0", "1", "2"})
                EXPECT_NE(std::find_if(status, help.end(), [&](const std::string &l) { return l.rfind("  " + code + "  ", 0) == 0; }),
                          help.end()) << code;
            for (const std::string &l : help) EXPECT_LE(l.size(), 80u) << l;
        }
    }
}

// A malformed command line: the usage text, then one error line; exit 2.
TEST(CommandLine, BadCommandLineExitsTwo) {
    struct row {
        std::vector<std::string> args;
        bool multistrobes_only;  // rejected by the build without multistrobes alone
    };
    // "-hx" shows that a leading h does not hide an unknown letter after it. A lone reference is
    // too few files without -i, and -i alone has no file.
    const std::vector<row> rows = {
        {{"-x", reference, reads}, false},
        {{"-hx", reference, reads}, false},
        {{"-i"}, false},
        {{reference}, false},
        {{"-b", "5", "-c", "kmers", reference, reads}, true},
    };
    for (const program &p : programs()) {
        const lines usage = expected_usage(p.multistrobes);
        for (const row &r : rows) {
            // The full build accepts this row, so there is no error to expect from it.
            if (r.multistrobes_only && p.multistrobes) continue;
            SCOPED_TRACE(p.path + " " + testing::PrintToString(r.args));
            const run_result res = run_program(p.path, r.args);
            EXPECT_EQ(res.status, 2);
            EXPECT_EQ(res.out, "");
            lines err = split_lines(res.err);
            // Guards back() and pop_back() below. With the final error line removed, the remainder
            // must equal the usage text exactly.
            ASSERT_EQ(err.size(), usage.size() + 1);
            EXPECT_NE(err.back().find("error"), std::string::npos) << err.back();
            err.pop_back();
            EXPECT_EQ(err, usage);
        }
    }
}

// One version string, from the build: --version and the usage banner.
TEST(CommandLine, VersionOption) {
    for (const program &p : programs()) {
        // The last case has no files, so --version must be answered before the file count is
        // checked.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--version"}, {"-k", "24", "--version", reference, reads},
              {"--paf", "--version"}}) {
            SCOPED_TRACE(p.path + " " + testing::PrintToString(args));
            const run_result r = run_program(p.path, args);
            EXPECT_EQ(r.status, 0);
            // The macro must expand to a string literal, since it is joined to its neighbours at
            // compile time.
            EXPECT_EQ(r.out, "kelvane " KELVANE_VERSION "\n");
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(split_lines(run_program(p.path, {"-h"}).err).at(1), "Kelvane VERSION " KELVANE_VERSION);
    }
}

// Options beginning with "--" are whole words: none is read by its first
// letter, and a misspelt one is a malformed command line.
TEST(CommandLine, LongOptionsAreWholeWords) {
    const lines usage = expected_usage(true);
    // Covers an attached value, a shortened name, a lengthened name, bare dashes and words
    // starting with a short option's letter.
    for (const std::string opt : {"--kmers", "--paf=1", "--progres", "--versions", "--", "--s"}) {
        SCOPED_TRACE(opt);
        const run_result r = run_program(kelvane_bin(), {opt, reference, reads});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        lines err = split_lines(r.err);
        ASSERT_EQ(err.size(), usage.size() + 1);
        EXPECT_EQ(err.back(), "kelvane: error: unrecognised option '" + opt + "'");
    }
    // a long option takes no value: the next argument is the reference file
    const run_result r = run_program(kelvane_bin(), {"--progress", "--paf", "-i", reference});
    // Had --paf taken -i as its value, a lone reference would remain and the status would be 2.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Total time generating index: "), std::string::npos);
}

TEST(CommandLine, MultistrobeOptionOnlyInTheFullBuild) {
    const run_result full = run_program(kelvane_bin(), {"-b", "5", "-c", "multistrobes", "-i", reference});
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_NE(full.out.find("k_boundary: 5\n"), std::string::npos);

    // The protocol name gets past command-line parsing in this build, hence status 1 and no usage
    // text.
    const run_result nomulti = run_program(kelvane_nomulti_bin(), {"-c", "multistrobes", "-i", reference});
    EXPECT_EQ(nomulti.status, 1);
    EXPECT_EQ(nomulti.out.find("Minimum length of strobes"), std::string::npos);
    EXPECT_EQ(nomulti.out.find("k_boundary"), std::string::npos);
    EXPECT_EQ(nomulti.err.rfind("kelvane: multistrobesnot implemented : ", 0), 0u) << nomulti.err;
}

TEST(CommandLine, FailedCheckAfterTheEcho) {
    for (const program &p : programs()) {
        SCOPED_TRACE(p.path);
        // 7 is the largest length the check k > 7 rejects. Its other effect is w_min, which
        // defaults to k+1 and so is echoed as 8.
        const run_result r = run_program(p.path, {"-k", "7", reference, reads});
        EXPECT_EQ(r.status, 1);
        const lines echo = {"Using",  "choice: randstrobes", "n: 2",      "k: 7",
                            "-s: 0",  "w_min: 8",            "w_max: 70", "t: 3",
                            "C: 1000", "L: 1000"};
        // Comparing the whole output also shows that nothing is printed after the echo.
        EXPECT_EQ(split_lines(r.out), echo);
        EXPECT_EQ(r.err,
                  "kelvane: check failed (k > 7): You should really not use too small strobe size!\n");
    }
}

// Unusable reference files end the run before the index is built.
TEST(CommandLine, BadReferenceFileExitsOne) {
    const std::string dir = make_temp_dir();
    const std::string absent = dir + "/absent.fa";
    const std::string headless = dir + "/headless.fa";
    // Sequence before the first header makes the file unusable, although the record after it is
    // well formed.
    write_file(headless, "ACGT\n>a\nACGT\n");
    for (const std::string &ref : {absent, headless}) {
        // Indexing takes one file and mapping takes two, so both forms of the command line are
        // tried.
        for (const bool index_only : {true, false}) {
            SCOPED_TRACE(ref + (index_only ? " -i" : ""));
            std::vector<std::string> args;
            if (index_only) args.push_back("-i");
            args.push_back(ref);
            if (!index_only) args.push_back(reads);
            const run_result r = run_program(kelvane_bin(), args, dir);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("L: 1000\n"), std::string::npos) << "the echo comes first";
            EXPECT_EQ(r.out.find("Total time generating index"), std::string::npos);
            const lines err = split_lines(r.err);
            // One line means no usage text is added for a bad file, and the assertion guards
            // err[0].
            ASSERT_EQ(err.size(), 1u) << r.err;
            EXPECT_NE(err[0].find(ref), std::string::npos) << err[0];
            // No -o is given, so the default name output.tsv is the one to look for.
            EXPECT_FALSE(std::filesystem::exists(dir + "/output.tsv")) << "no output file is written";
        }
    }
    // A failed ASSERT returns from the test early and leaves the directory behind for inspection.
    std::filesystem::remove_all(dir);
}

}  // namespace

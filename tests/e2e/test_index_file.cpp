// The index file end to end: -d writes it, an index file in place of the
// reference maps exactly as the FASTA file does, damaged files are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/index_file.hpp"
#include "process.hpp"

namespace {

const std::string lambda = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string reads = std::string(KELVANE_EXAMPLES) + "/lambda_longreads.fq.gz";

std::string genome() {
    std::string seq;
    for (const std::string &line : split_lines(read_file(lambda)))
        if (!line.empty() && line[0] != '>') seq += line;
    return seq;
}

// Several references: a header with a description, one without a sequence,
// an accession carried twice (the own-accession rule takes the last), soft
// masking and an N, so that the names, the lengths and the rules all matter.
std::string write_reference(const std::string &dir) {
    std::string g = genome();
    for (size_t i = 30000; i < 30400; ++i) g[i] = static_cast<char>(std::tolower(g[i]));
    g[31000] = 'N';
    const std::string fasta = ">chrA first part\n" + g.substr(0, 16000) + "\n>empty\n>chrB\n" +
                              g.substr(16000, 14000) + "\n>chrA\n" + g.substr(30000, 8000) + "\n>chrC x\n" +
                              g.substr(38000) + "\n";
    write_file(dir + "/ref.fa", fasta);
    return dir + "/ref.fa";
}

// The example reads, plus reads named like references (whose own reference
// is skipped) copied from each part of the genome.
std::string write_queries(const std::string &dir) {
    const std::string g = genome();
    std::string fasta;
    const std::vector<std::pair<std::string, size_t>> named = {
        {"chrA", 1000}, {"chrA", 31000}, {"chrB", 17000}, {"other", 40000}};
    for (const auto &[name, at] : named) fasta += ">" + name + "\n" + g.substr(at, 900) + "\n";
    write_file(dir + "/named.fa", fasta);
    return dir + "/named.fa";
}

struct protocol {
    std::vector<std::string> options;
    bool multistrobes_only = false;
};

const std::vector<protocol> protocols = {
    {{"-c", "kmers", "-k", "17"}},
    {{"-c", "randstrobes"}},
    {{"-c", "randstrobes", "-n", "3", "-k", "15", "-v", "16", "-w", "40"}},
    {{"-c", "randstrobes", "-n", "4", "-k", "12", "-w", "30"}},
    {{"-c", "minstrobes"}},
    {{"-c", "mixedminstrobes", "-f", "40"}},
    {{"-c", "hybridstrobes"}},
    {{"-c", "hybridstrobes", "-n", "3", "-k", "15", "-w", "50"}},
    {{"-c", "mixedhybridstrobes", "-n", "3", "-k", "15"}},
    {{"-c", "mixedrandstrobes"}},
    {{"-c", "mixedrandstrobes", "-n", "3", "-k", "15", "-f", "80"}},
    {{"-c", "altstrobes", "-k", "10", "-k2", "20"}},
    {{"-c", "multistrobes", "-k", "20", "-b", "8"}, true},
    {{"-c", "randstrobes", "--syncmer", "16"}},
    {{"-c", "kmers", "-k", "15", "--syncmer", "11"}},
    {{"-c", "altstrobes", "-k", "10", "-k2", "20", "--syncmer", "6"}},
    {{"-c", "multistrobes", "-k", "20", "-b", "8", "--syncmer", "14"}, true},
};

// Mapping options that change which NAMs are written and how.
const std::vector<std::vector<std::string>> mapping_options = {
    {},
    {"-t", "1", "-C", "5", "-L", "3", "-S"},
    {"-t", "2", "-u"},
    {"--paf", "-C", "40"},  // PAF shows the reference lengths too
};

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The settings echo: the lines from "Using" to "L: ".
std::vector<std::string> echo_of(const std::string &out) {
    std::vector<std::string> echo;
    bool inside = false;
    for (const std::string &line : split_lines(out)) {
        if (line == "Using") inside = true;
        if (inside) echo.push_back(line);
        if (inside && line.rfind("L: ", 0) == 0) break;
    }
    return echo;
}

bool is_temporary_left(const std::string &dir) {
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(".kelvane-", 0) == 0) return true;
    return false;
}

}  // namespace

// For every protocol and several mapping options, the records written with
// the index file equal those written from the FASTA file, byte for byte; the
// echo shows the stored settings.
TEST(IndexFile, RoundTripGivesIdenticalRecordsForEveryProtocol) {
    const std::string dir = make_temp_dir();
    const std::string ref = write_reference(dir);
    const std::string named = write_queries(dir);
    for (const std::string &program : {kelvane_bin(), kelvane_nomulti_bin()}) {
        const bool full = program == kelvane_bin();
        for (const protocol &p : protocols) {
            // the other build differs only in multistrobes: one protocol there
            if (!full && p.options != protocols[1].options) continue;
            SCOPED_TRACE(program + " " + testing::PrintToString(p.options));
            const std::string kvi = dir + "/ref.kvi";
            const run_result built = run_program(program, cat(cat({"-d", kvi}, p.options), {ref}));
            ASSERT_EQ(built.status, 0) << built.err;
            EXPECT_EQ(built.err, "");
            for (const auto &m : mapping_options) {
                for (const std::string &queries : {reads, named}) {
                    SCOPED_TRACE(testing::PrintToString(m) + " " + queries);
                    const run_result a =
                        run_program(program, cat(cat(p.options, m), {"-o", dir + "/a.tsv", ref, queries}));
                    const run_result b = run_program(program, cat(m, {"-o", dir + "/b.tsv", kvi, queries}));
                    ASSERT_EQ(a.status, 0) << a.err;
                    ASSERT_EQ(b.status, 0) << b.err;
                    EXPECT_EQ(read_file(dir + "/a.tsv"), read_file(dir + "/b.tsv"));
                    EXPECT_EQ(echo_of(a.out), echo_of(b.out));
                }
            }
            std::filesystem::remove(kvi);
        }
    }
    std::filesystem::remove_all(dir);
}

// -d with a query file builds, writes and maps in one run; split output (-s)
// and the serial build agree with the FASTA runs too.
TEST(IndexFile, BuildAndMapInOneRunAndSplitOutput) {
    const std::string dir = make_temp_dir();
    const std::string ref = write_reference(dir);
    const std::string kvi = dir + "/ref.kvi";
    const run_result both = run_program(kelvane_bin(), {"-d", kvi, "-o", dir + "/both.tsv", ref, reads});
    ASSERT_EQ(both.status, 0) << both.err;
    const run_result plain = run_program(kelvane_bin(), {"-o", dir + "/plain.tsv", ref, reads});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(read_file(dir + "/both.tsv"), read_file(dir + "/plain.tsv"));
    // records on standard output, and the messages apart from them
    const run_result piped = run_program(kelvane_bin(), {"-o", "-", kvi, reads});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, read_file(dir + "/plain.tsv"));
    EXPECT_NE(piped.err.find("Total time loading index: "), std::string::npos);
    const run_result serial = run_program(kelvane_serial_bin(), {"-o", dir + "/serial.tsv", kvi, reads});
    ASSERT_EQ(serial.status, 0) << serial.err;
    EXPECT_EQ(read_file(dir + "/serial.tsv"), read_file(dir + "/plain.tsv"));

    for (const char *sub : {"fa", "kvi"}) std::filesystem::create_directory(dir + "/" + std::string(sub));
    ASSERT_EQ(run_program(kelvane_bin(), {"-t", "2", "-s", "-o", dir + "/fa", ref, reads}).status, 0);
    ASSERT_EQ(run_program(kelvane_bin(), {"-t", "2", "-s", "-o", dir + "/kvi", kvi, reads}).status, 0);
    for (const char *f : {"seeds_batch_0.txt", "seeds_batch_1.txt", "seeds_batch_0_rc.txt",
                                 "seeds_batch_1_rc.txt"})
        EXPECT_EQ(read_file(dir + "/fa/" + std::string(f)), read_file(dir + "/kvi/" + std::string(f))) << f;
    std::filesystem::remove_all(dir);
}

// -i with an index file loads it and stops; the size lines match the build's.
TEST(IndexFile, LoadOnlyReportsTheSizes) {
    const std::string dir = make_temp_dir();
    const std::string kvi = dir + "/lambda.kvi";
    const run_result built = run_program(kelvane_bin(), {"-d", kvi, lambda});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out.find("Mapping chunk"), std::string::npos) << "no query file: nothing is mapped";
    EXPECT_NE(built.out.find("Total time writing index file: "), std::string::npos);
    const run_result loaded = run_program(kelvane_bin(), {"-i", kvi});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err, "");
    for (const std::string line : {"Total size of flat mers-vector : ", "Total size of hash table index : "}) {
        const size_t a = built.out.find(line), b = loaded.out.find(line);
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        EXPECT_EQ(built.out.substr(a, built.out.find('\n', a) - a), loaded.out.substr(b, loaded.out.find('\n', b) - b));
    }
    EXPECT_NE(loaded.out.find("Total time loading index: "), std::string::npos);
    EXPECT_EQ(loaded.out.find("Total time generating mers"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// Seeding options given with an index file must be the stored ones: a
// different value is one error line naming the option; the same value (or
// an odd -n that the protocol lowers to the stored one) is accepted.
TEST(IndexFile, SeedingOptionsMustMatchTheStoredOnes) {
    const std::string dir = make_temp_dir();
    const std::string kvi = dir + "/alt.kvi";
    ASSERT_EQ(run_program(kelvane_bin(), {"-d", kvi, "-c", "altstrobes", "-k", "12", lambda}).status, 0);
    struct row {
        std::vector<std::string> options;
        std::string option;  // empty: accepted
    };
    const std::vector<row> rows = {
        {{"-c", "randstrobes"}, "-c"},  {{"-k", "13"}, "-k"},     {{"-n", "4"}, "-n"},
        {{"-k2", "30"}, "-k2"},         {{"-v", "20"}, "-v"},     {{"-w", "60"}, "-w"},
        {{"-f", "50"}, "-f"},           {{"-b", "6"}, "-b"},      {{"-c", "altstrobes", "-k", "12"}, ""},
        {{"-n", "3", "-k2", "24"}, ""}, {{"-C", "3", "-L", "2"}, ""}, {{"--syncmer", "8"}, "--syncmer"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.options));
        const run_result res = run_program(kelvane_bin(), cat(r.options, {"-o", dir + "/o.tsv", kvi, reads}));
        if (r.option.empty()) {
            EXPECT_EQ(res.status, 0) << res.err;
            continue;
        }
        EXPECT_EQ(res.status, 1);
        const auto err = split_lines(res.err);
        ASSERT_EQ(err.size(), 1u) << res.err;
        EXPECT_EQ(err[0].rfind("kelvane: error: option " + r.option + ": ", 0), 0u) << err[0];
        EXPECT_NE(err[0].find(kvi), std::string::npos) << err[0];
    }
    // the echo shows the stored values, and no notice about defaults
    const run_result res = run_program(kelvane_bin(), {"-i", kvi});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(echo_of(res.out),
              (std::vector<std::string>{"Using", "choice: altstrobes", "n: 2", "k: 12", "k2: 24", "-s: 0",
                                        "w_min: 13", "w_max: 70", "t: 3", "C: 1000", "L: 1000"}));
    EXPECT_EQ(res.out.find("not specified"), std::string::npos) << res.out;
    std::filesystem::remove_all(dir);
}

// A damaged index file is one error line naming it and exit 1, before any
// output file is created.
TEST(IndexFile, DamagedFilesAreRefused) {
    const std::string dir = make_temp_dir();
    const std::string good_path = dir + "/good.kvi";
    ASSERT_EQ(run_program(kelvane_bin(), {"-d", good_path, lambda}).status, 0);
    const std::string good = read_file(good_path);
    ASSERT_GT(good.size(), 8192u);
    const auto flipped = [&](size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x20);
        return s;
    };
    // the version before this program's and the one after it: both versions named
    std::string older = good, newer = good;
    older[8] = static_cast<char>(index_file_version - 1);
    newer[8] = static_cast<char>(index_file_version + 1);
    const auto versions = [](uint32_t file) {
        return "format version " + std::to_string(file) + "; this program reads version " +
               std::to_string(index_file_version);
    };
    std::string noise = good.substr(0, 8);
    for (size_t i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
    struct row {
        std::string name;
        std::string content;
        std::string says;  // part of the message
    };
    const std::vector<row> rows = {
        {"cut inside the magic", good.substr(0, 5), "truncated"},
        {"cut inside the header", good.substr(0, 40), "truncated"},
        {"cut inside the metadata", good.substr(0, 100), "truncated"},
        {"cut inside the seeds", good.substr(0, good.size() / 2), "truncated"},
        {"last byte missing", good.substr(0, good.size() - 1), "truncated"},
        {"bytes appended", good + "xyz", "after its end"},
        {"older version", older, versions(index_file_version - 1)},
        {"newer version", newer, versions(index_file_version + 1)},
        {"header byte flipped", flipped(20), "header checksum"},
        {"settings byte flipped", flipped(70), "metadata checksum"},
        {"name byte flipped", flipped(125), "metadata checksum"},
        {"record byte flipped", flipped(good.size() / 2), "checksum of array"},
        {"byte flipped near the end", flipped(good.size() - 1000), "cannot be used"},
        {"magic then random bytes", noise, "cannot be used"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir + "/bad.kvi";
        write_file(path, r.content);
        for (const bool load_only : {true, false}) {
            std::vector<std::string> args = {"-o", dir + "/out.tsv"};
            if (load_only) args.push_back("-i");
            args.push_back(path);
            if (!load_only) args.push_back(reads);
            const run_result res = run_program(kelvane_bin(), args);
            EXPECT_EQ(res.status, 1) << res.out;
            const auto err = split_lines(res.err);
            ASSERT_EQ(err.size(), 1u) << res.err;
            EXPECT_EQ(err[0].rfind("kelvane: error: index file '" + path + "'", 0), 0u) << err[0];
            EXPECT_NE(err[0].find(r.says), std::string::npos) << err[0];
            EXPECT_FALSE(std::filesystem::exists(dir + "/out.tsv"));
        }
    }
    std::filesystem::remove_all(dir);
}

// Where the index file goes: never onto an input, never a directory, a
// missing directory is reported before the index is built, and nothing is
// left behind; an existing file is replaced whole and a link stays a link.
TEST(IndexFile, WhereTheIndexFileIsWritten) {
    const std::string dir = make_temp_dir();
    const std::string ref = dir + "/ref.fa";
    write_file(ref, read_file(lambda));
    const std::string ref_before = read_file(ref);
    const std::string link_to_ref = dir + "/ref_link.fa";
    ASSERT_EQ(symlink(ref.c_str(), link_to_ref.c_str()), 0);
    struct row {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<row> rows = {
        {{"-d", ref, ref}, "is the reference file"},
        {{"-d", link_to_ref, ref}, "is the reference file"},
        {{"-d", reads, ref, reads}, "is the query file"},
        {{"-d", dir + "/o.tsv", "-o", dir + "/o.tsv", ref, reads}, "is also the output file"},
        {{"-d", dir, ref}, "is a directory"},
        {{"-d", dir + "/missing/x.kvi", ref}, "No such file or directory"},
        {{"-d", "", ref}, "option -d"},
        {{"-d", "-", ref}, "standard output"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const run_result res = run_program(kelvane_bin(), r.args, dir);
        EXPECT_NE(res.status, 0);
        const auto err = split_lines(res.err);
        ASSERT_EQ(err.size(), 1u) << res.err;
        EXPECT_NE(err.back().find(r.says), std::string::npos) << err.back();
        EXPECT_EQ(res.out.find("Total time generating mers"), std::string::npos) << "refused before the build";
        EXPECT_EQ(read_file(ref), ref_before);
        EXPECT_FALSE(is_temporary_left(dir));
    }
    // an index file as the reference of -d
    const std::string kvi = dir + "/ref.kvi";
    ASSERT_EQ(run_program(kelvane_bin(), {"-d", kvi, ref}).status, 0);
    const run_result again = run_program(kelvane_bin(), {"-d", dir + "/copy.kvi", kvi});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already an index file"), std::string::npos) << again.err;

    // replacing a file keeps its permission bits; a link is written through
    const std::string old = dir + "/old.kvi";
    write_file(old, "old");
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    const std::string link = dir + "/link.kvi";
    ASSERT_EQ(symlink(old.c_str(), link.c_str()), 0);
    ASSERT_EQ(run_program(kelvane_bin(), {"-d", link, ref}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(old), read_file(kvi));
    struct stat st {};
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(is_temporary_left(dir));
    std::filesystem::remove_all(dir);
}

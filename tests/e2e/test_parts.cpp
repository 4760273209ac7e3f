// A reference mapped in parts (--parts, --max-memory): every output form
// byte for byte that of one run on the whole reference, for several part and
// thread counts; the temporary files gone after an interrupt.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "process.hpp"

namespace fs = std::filesystem;

namespace {

// Seven references of 2 to 9 kb, some holding copies of one 300-base repeat
// (so that with a small -C a hash's count in one part is below the cutoff
// while its count over the whole reference is above it, and with -u a seed
// unique in its part occurs in another), and queries taken from them with 3 %
// substitutions, half reverse-complemented; query 3 carries the accession of
// reference chr2 (the own-accession rule).
struct fixture {
    std::string reference;
    std::string queries;
    uint64_t bases = 0;
};

const fixture &small_genome() {
    static const fixture f = [] {
        std::mt19937 rng(5);
        const auto base = [&] { return "ACGT"[rng() % 4]; };
        const auto random_seq = [&](size_t n) {
            std::string s(n, 'A');
            for (char &c : s) c = base();
            return s;
        };
        const std::string repeat = random_seq(300);
        std::vector<std::string> seqs;
        fixture out;
        for (int i = 0; i < 7; ++i) {
            std::string s = random_seq(2000 + rng() % 7000);
            const unsigned copies = i == 0 ? 0 : 1 + rng() % 4;
            for (unsigned c = 0; c < copies; ++c) s.replace(rng() % (s.size() - 300), 300, repeat);
            out.reference += ">chr" + std::to_string(i) + " extra\n" + s + "\n";
            out.bases += s.size();
            seqs.push_back(s);
        }
        for (int q = 0; q < 60; ++q) {
            const std::string &s = seqs[rng() % seqs.size()];
            const size_t len = 200 + rng() % 600;
            std::string r = s.substr(rng() % (s.size() - len), len);
            for (char &c : r)
                if (rng() % 100 < 3) c = base();
            if (rng() % 2) {
                std::string rc(r.rbegin(), r.rend());
                for (char &c : rc) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
                r = rc;
            }
            const std::string name = q == 3 ? std::string("chr2") : std::string("q").append(std::to_string(q));
            out.queries.append(">").append(name).append("\n").append(r).append("\n");
        }
        return out;
    }();
    return f;
}

struct output_form {
    std::string name;
    std::vector<std::string> options;
    bool split = false;
};

void PrintTo(const output_form &f, std::ostream *os) { *os << f.name; }

const std::vector<output_form> &forms() {
    static const std::vector<output_form> rows = {
        {"text", {}},
        {"text_small_C", {"-C", "2"}},
        {"paf_small_C", {"--paf", "-C", "3"}},
        {"unique", {"-u"}},
        {"cut_by_score", {"-L", "2", "-S"}},
        {"cut_in_coordinate_order", {"-L", "1", "-C", "4"}},
        {"chains", {"--chain"}},
        {"chains_small_C", {"--chain", "-C", "2"}},
        {"split", {"-C", "2"}, true},
        {"split_unique", {"-u"}, true},
    };
    return rows;
}

// The files of a run: the output file, or the files of the split directory.
std::map<std::string, std::string> run_files(const std::string &out) {
    std::map<std::string, std::string> files;
    if (fs::is_directory(out)) {
        for (const auto &e : fs::directory_iterator(out)) files[e.path().filename().string()] = read_file(e.path().string());
    } else {
        files["out"] = read_file(out);
    }
    return files;
}

// What standard output holds besides the timing and size lines of the index
// build: the chunk lines and -u's notice lines.
std::vector<std::string> mapping_lines(const std::string &text) {
    std::vector<std::string> lines;
    for (const std::string &line : split_lines(text))
        if (line.rfind("Mapping chunk of ", 0) == 0 || line.rfind("ENTER FIND NAMS UNIQUE", 0) == 0)
            lines.push_back(line);
    return lines;
}

struct one_run {
    run_result result;
    std::map<std::string, std::string> files;
};

one_run run_form(const std::string &dir, const std::string &name, const output_form &form, int threads,
                 const std::vector<std::string> &extra) {
    const std::string out = dir + "/" + name;
    if (form.split) fs::create_directory(out);
    std::vector<std::string> args = {"-t", std::to_string(threads), "-o", out};
    if (form.split) args.insert(args.begin(), "-s");
    args.insert(args.end(), form.options.begin(), form.options.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir + "/ref.fa");
    args.push_back(dir + "/q.fa");
    one_run r;
    r.result = run_program(kelvane_bin(), args);
    r.files = run_files(out);
    return r;
}

std::string prepared_dir() {
    const std::string dir = make_temp_dir();
    write_file(dir + "/ref.fa", small_genome().reference);
    write_file(dir + "/q.fa", small_genome().queries);
    return dir;
}

class PartsGiveTheRecordsOfOneRun : public testing::TestWithParam<output_form> {};

}  // namespace

TEST_P(PartsGiveTheRecordsOfOneRun, ForEveryPartAndThreadCount) {
    const output_form &form = GetParam();
    const std::string dir = prepared_dir();
    for (const int threads : {1, 3}) {
        const one_run whole = run_form(dir, "whole_t" + std::to_string(threads), form, threads, {});
        ASSERT_EQ(whole.result.status, 0) << whole.result.err;
        ASSERT_FALSE(whole.files.begin()->second.empty());
        for (const int parts : {1, 2, 3, 4}) {
            SCOPED_TRACE("--parts " + std::to_string(parts) + " -t " + std::to_string(threads));
            const one_run r = run_form(dir, "parts" + std::to_string(parts) + "_t" + std::to_string(threads), form,
                                       threads, {"--parts", std::to_string(parts)});
            ASSERT_EQ(r.result.status, 0) << r.result.err;
            EXPECT_EQ(r.files, whole.files);
            EXPECT_EQ(mapping_lines(r.result.out), mapping_lines(whole.result.out));
            EXPECT_NE(r.result.out.find("Total time mapping: "), std::string::npos);
            // the note of the parts, and the own-accession note of every run
            const std::string note = "kelvane: note: the reference is mapped in " + std::to_string(parts) + " parts";
            if (parts == 1) {
                EXPECT_EQ(r.result.err, whole.result.err);
                EXPECT_EQ(without_times(r.result.out), without_times(whole.result.out));
            } else {
                EXPECT_EQ(r.result.err.rfind(note + " (--parts " + std::to_string(parts) + ")", 0), 0u) << r.result.err;
                EXPECT_EQ(r.result.err.substr(r.result.err.find('\n') + 1), whole.result.err);
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Forms, PartsGiveTheRecordsOfOneRun, testing::ValuesIn(forms()),
                         [](const testing::TestParamInfo<output_form> &info) { return info.param.name; });

// A query file of more than one chunk (500,000 records) is read again by
// every pass instead of being kept: the same records and chunk lines as one
// run, with the count limit and without.
TEST(Parts, QueriesOfSeveralChunks) {
    const std::string dir = prepared_dir();
    std::string many;
    many.reserve(30 * 500100);
    const std::string &q = small_genome().queries;
    // the small genome's queries, cut to 40 bases each, again and again
    std::vector<std::string> seqs;
    for (const std::string &line : split_lines(q))
        if (!line.empty() && line[0] != '>') seqs.push_back(line.substr(0, 40));
    for (size_t i = 0; i < 500003; ++i) many.append(">r").append(std::to_string(i)).append("\n").append(seqs[i % seqs.size()]).append("\n");
    write_file(dir + "/q.fa", many);
    for (const output_form &form : {output_form{"text", {"-C", "2"}}, output_form{"paf", {"--paf", "-C", "-1"}}}) {
        SCOPED_TRACE(form.name);
        const one_run whole = run_form(dir, "whole_" + form.name, form, 3, {});
        ASSERT_EQ(whole.result.status, 0) << whole.result.err;
        const one_run parted = run_form(dir, "parts_" + form.name, form, 3, {"--parts", "3"});
        ASSERT_EQ(parted.result.status, 0) << parted.result.err;
        EXPECT_EQ(parted.files, whole.files);
        EXPECT_EQ(mapping_lines(parted.result.out), mapping_lines(whole.result.out));
        EXPECT_EQ(mapping_lines(parted.result.out),
                  (std::vector<std::string>{"Mapping chunk of 500000 query sequences... ",
                                            "Mapping chunk of 3 query sequences... "}));
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// --max-memory: a budget the whole index does not fit but half of it does
// runs in parts; one the whole fits in runs as one part, with no note.
TEST(Parts, MemoryBudgetPicksTheFewestPartsThatFit) {
    const std::string dir = prepared_dir();
    const output_form form{"text", {"-C", "2"}};
    const one_run whole = run_form(dir, "whole", form, 1, {});
    ASSERT_EQ(whole.result.status, 0) << whole.result.err;
    // one thread: 320M of working memory, the reference, 13 bytes a base of
    // index (the default protocol's build)
    const uint64_t fixed = (uint64_t{320} << 20) + small_genome().bases + 7 * 64;
    const uint64_t tight = fixed + 13 * (small_genome().bases * 3 / 4);
    const one_run parted = run_form(dir, "tight", form, 1, {"--max-memory", std::to_string(tight)});
    ASSERT_EQ(parted.result.status, 0) << parted.result.err;
    EXPECT_EQ(parted.files, whole.files);
    EXPECT_EQ(parted.result.err.rfind("kelvane: note: the reference is mapped in 2 parts (--max-memory ", 0), 0u)
        << parted.result.err;
    const one_run roomy = run_form(dir, "roomy", form, 1, {"--max-memory", "4G"});
    ASSERT_EQ(roomy.result.status, 0) << roomy.result.err;
    EXPECT_EQ(roomy.files, whole.files);
    EXPECT_EQ(roomy.result.err, whole.result.err);
    EXPECT_EQ(without_times(roomy.result.out), without_times(whole.result.out));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// An interrupt while the parts' lists are spilled: the signal's status, the
// temporary files removed (TMPDIR), nothing under the output's name.
TEST(Parts, InterruptWhileSpillingLeavesNoFile) {
    const std::string dir = prepared_dir();
    // enough queries that the passes last while the test looks
    std::string many;
    for (int i = 0; i < 400; ++i) many += small_genome().queries;
    write_file(dir + "/many.fa", many);
    fs::create_directory(dir + "/tmp");
    const char *old = std::getenv("TMPDIR");
    const std::string kept = old ? old : "";
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    const int pid = start_program(kelvane_bin(), {"--parts", "3", "-t", "1", "-o", dir + "/out.tsv", dir + "/ref.fa",
                                                  dir + "/many.fa"});
    if (old) setenv("TMPDIR", kept.c_str(), 1);
    else unsetenv("TMPDIR");
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = !fs::is_empty(dir + "/tmp");
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen) << "no temporary file appeared";
    kill(pid, SIGINT);
    int wstatus = 0;
    ASSERT_TRUE(wait_or_kill(pid, 60, wstatus));
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the run ended before the interrupt";
    EXPECT_EQ(WTERMSIG(wstatus), SIGINT);
    EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
    EXPECT_FALSE(fs::exists(dir + "/out.tsv"));
    for (const auto &e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A full disk (writes stop: the file size limit) while a part's index (with a
// count limit) or its lists (without) are kept: after the note of the parts,
// one error line naming the temporary file, exit 1, the temporary files
// removed, nothing under the output's name.
TEST(Parts, FullDiskWhileSpillingLeavesNoFile) {
    for (const std::vector<std::string> &limit : {std::vector<std::string>{}, std::vector<std::string>{"-C", "-1"}}) {
        SCOPED_TRACE(limit.empty() ? "index kept" : "lists kept");
        const std::string dir = prepared_dir();
        std::string many;
        for (int i = 0; i < 50; ++i) many += small_genome().queries;
        write_file(dir + "/q.fa", many);
        fs::create_directory(dir + "/tmp");
        std::vector<std::string> args = {"-c", "export TMPDIR='" + dir + "/tmp'; trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"",
                                         kelvane_bin(), "--parts", "2", "-o", dir + "/out.tsv"};
        args.insert(args.end(), limit.begin(), limit.end());
        args.push_back(dir + "/ref.fa");
        args.push_back(dir + "/q.fa");
        const run_result r = run_program("/bin/sh", args);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> lines = split_lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0].rfind("kelvane: note: the reference is mapped in 2 parts", 0), 0u) << r.err;
        EXPECT_EQ(lines[1].rfind("kelvane: error: cannot write temporary file '" + dir + "/tmp/", 0), 0u) << r.err;
        EXPECT_NE(lines[1].find("of the reference parts: File too large"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
        EXPECT_FALSE(fs::exists(dir + "/out.tsv"));
        for (const auto &e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

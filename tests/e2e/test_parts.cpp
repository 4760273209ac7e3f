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
#include <set>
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
        {"syncmers", {"--syncmer", "16"}},
        {"syncmers_chains", {"--chain", "--syncmer", "12", "-C", "3"}},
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
                 const std::vector<std::string> &extra, const std::string &reference = "ref.fa") {
    const std::string out = dir + "/" + name;
    if (form.split) fs::create_directory(out);
    std::vector<std::string> args = {"-t", std::to_string(threads), "-o", out};
    if (form.split) args.insert(args.begin(), "-s");
    args.insert(args.end(), form.options.begin(), form.options.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir + "/" + reference);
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
    // one thread: 26M of working memory, the reference, 13 bytes a base of
    // index (the default protocol's build); the queries' offsets in the
    // spills are far below the slack of a quarter of the index
    const uint64_t fixed = (uint64_t{26} << 20) + small_genome().bases + 7 * 64;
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

// --parts with --max-memory: the finished indexes of parts are held in
// memory, and mapped in one pass, as far as the budget leaves room beside the
// run's estimated peak; the other parts are kept in the temporary file (with
// a count limit) or built in turn (without), each in a pass of its own. From
// no room to room for every part, the records are those of one run.
TEST(Parts, PartsHeldTogetherWhereTheBudgetLeavesRoom) {
    const std::string dir = prepared_dir();
    // one thread: 26M of working memory, the reference, the query file, and
    // 13 bytes a base for the largest part's build (below the whole's)
    const uint64_t fixed = (uint64_t{26} << 20) + small_genome().bases + 7 * 64 + small_genome().queries.size();
    const uint64_t whole_build = 13 * small_genome().bases;
    for (const output_form &form : {output_form{"small_C", {"-C", "2"}}, output_form{"no_limit", {"-C", "-1"}},
                                    output_form{"unique", {"-u"}}, output_form{"chains", {"--chain", "-C", "3"}}}) {
        SCOPED_TRACE(form.name);
        const one_run whole = run_form(dir, "whole_" + form.name, form, 1, {});
        ASSERT_EQ(whole.result.status, 0) << whole.result.err;
        std::set<size_t> pass_counts;
        for (const uint64_t extra : {uint64_t{0}, uint64_t{100} << 10, uint64_t{200} << 10, uint64_t{300} << 10,
                                     uint64_t{450} << 10, uint64_t{700} << 10, uint64_t{1} << 30}) {
            const std::string budget = std::to_string(extra == 0 ? 1 : fixed + whole_build / 4 + extra);
            SCOPED_TRACE("--max-memory " + budget);
            const one_run r = run_form(dir, "held_" + form.name + budget, form, 1,
                                       {"--parts", "4", "--progress", "--max-memory", budget});
            ASSERT_EQ(r.result.status, 0) << r.result.err;
            EXPECT_EQ(r.files, whole.files);
            EXPECT_EQ(mapping_lines(r.result.out), mapping_lines(whole.result.out));
            size_t passes = 0;
            for (const std::string &line : split_lines(r.result.err)) passes += line.rfind("kelvane: part", 0) == 0;
            pass_counts.insert(passes);
        }
        // none held, some, and all
        EXPECT_EQ(*pass_counts.begin(), 1u);
        EXPECT_EQ(*pass_counts.rbegin(), 4u);
        EXPECT_GE(pass_counts.size(), 3u);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// An interrupt while the parts' lists are spilled: the signal's status,
// nothing left in TMPDIR, nothing under the output's name.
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
    // The temporary files have no name: the run holds one open in TMPDIR.
    const auto holds_temporary = [&] {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const fs::path to = fs::read_symlink(e.path(), ec);
            if (!ec && to.string().rfind(dir + "/tmp/", 0) == 0) return true;
        }
        return false;
    };
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = holds_temporary();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen) << "no temporary file was opened";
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
// count limit, and no room in the budget to hold it) or its lists (without)
// are kept: after the note of the parts, one error line naming the temporary
// files' folder, exit 1, the temporary files removed, nothing under the
// output's name.
TEST(Parts, FullDiskWhileSpillingLeavesNoFile) {
    for (const std::vector<std::string> &limit :
         {std::vector<std::string>{"--max-memory", "1"}, std::vector<std::string>{"-C", "-1"}}) {
        SCOPED_TRACE(limit.size() == 2 && limit[0] == "--max-memory" ? "index kept" : "lists kept");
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
        EXPECT_EQ(lines[1].rfind("kelvane: error: cannot write ", 0), 0u) << r.err;
        EXPECT_NE(lines[1].find(" of the reference parts"), std::string::npos) << r.err;
        EXPECT_NE(lines[1].find("'" + dir + "/tmp"), std::string::npos) << "the folder named: " << r.err;
        EXPECT_NE(lines[1].find(": File too large"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
        EXPECT_FALSE(fs::exists(dir + "/out.tsv"));
        for (const auto &e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

// Many parts under a low limit of open files: the lists of all parts go to
// one file, so a part costs no descriptor (nor a write buffer) of its own.
// Without a count limit (-C -1) no part's index is kept between passes.
TEST(Parts, ManyPartsWithFewDescriptors) {
    const std::string dir = make_temp_dir();
    std::mt19937 rng(9);
    std::string ref, queries;
    std::vector<std::string> seqs;
    for (int i = 0; i < 150; ++i) {
        std::string s(700, 'A');
        for (char &c : s) c = "ACGT"[rng() % 4];
        ref += ">s" + std::to_string(i) + "\n" + s + "\n";
        seqs.push_back(s);
    }
    for (int q = 0; q < 40; ++q) queries += ">q" + std::to_string(q) + "\n" + seqs[rng() % seqs.size()].substr(rng() % 400, 250) + "\n";
    write_file(dir + "/ref.fa", ref);
    write_file(dir + "/q.fa", queries);
    const run_result whole = run_program(kelvane_bin(), {"-C", "-1", "-o", dir + "/whole.tsv", dir + "/ref.fa", dir + "/q.fa"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const run_result parted = run_program(
        "/bin/sh", {"-c", "ulimit -n 40; exec \"$0\" \"$@\"", kelvane_bin(), "--parts", "150", "-C", "-1", "-o",
                    dir + "/parts.tsv", dir + "/ref.fa", dir + "/q.fa"});
    ASSERT_EQ(parted.status, 0) << parted.err;
    EXPECT_EQ(read_file(dir + "/parts.tsv"), read_file(dir + "/whole.tsv"));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// ---------------------------------------------------------------------------
// Index files of parts (-d with --parts), --part and --merge

namespace {

// The options of a form that change the NAM lists (-C, -u), which the index
// file stores the counts for and the part results are made with.
std::vector<std::string> list_options(const output_form &form) {
    std::vector<std::string> out;
    for (size_t i = 0; i < form.options.size(); ++i) {
        if (form.options[i] == "-C") out.insert(out.end(), {"-C", form.options[i + 1]});
        if (form.options[i] == "-u") out.push_back("-u");
        // a seeding setting: the index file stores it
        if (form.options[i] == "--syncmer") out.insert(out.end(), {"--syncmer", form.options[i + 1]});
    }
    return out;
}

// Writes dir/name with -d and --parts; its standard error.
std::string build_part_index(const std::string &dir, const std::string &name, int parts,
                             const std::vector<std::string> &options, int threads = 3) {
    std::vector<std::string> args = {"-t", std::to_string(threads), "--parts", std::to_string(parts), "-d", dir + "/" + name};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir + "/ref.fa");
    const run_result r = run_program(kelvane_bin(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.err;
}

class PartIndexFilesGiveTheRecordsOfOneRun : public testing::TestWithParam<output_form> {};

}  // namespace

// (a) a run on the index file of parts, and (b) --part for every part then
// --merge, write the records (and -u's lines) of one run on the whole FASTA
// reference, for 2, 3 and 4 parts.
TEST_P(PartIndexFilesGiveTheRecordsOfOneRun, FromTheFileAndThroughPartResults) {
    const output_form &form = GetParam();
    const std::string dir = prepared_dir();
    const one_run whole = run_form(dir, "whole", form, 3, {});
    ASSERT_EQ(whole.result.status, 0) << whole.result.err;
    ASSERT_FALSE(whole.files.begin()->second.empty());
    for (const int parts : {2, 3, 4}) {
        SCOPED_TRACE("--parts " + std::to_string(parts));
        const std::string kvi = "p" + std::to_string(parts) + ".kvi";
        build_part_index(dir, kvi, parts, list_options(form));

        const one_run from_file = run_form(dir, "file" + std::to_string(parts), form, 3, {}, kvi);
        ASSERT_EQ(from_file.result.status, 0) << from_file.result.err;
        EXPECT_EQ(from_file.files, whole.files);
        EXPECT_EQ(mapping_lines(from_file.result.out), mapping_lines(whole.result.out));
        const std::string note = "kelvane: note: index file '" + dir + "/" + kvi + "' holds " + std::to_string(parts) +
                                 " parts, mapped one at a time";
        EXPECT_EQ(from_file.result.err.rfind(note, 0), 0u) << from_file.result.err;
        EXPECT_EQ(from_file.result.err.substr(from_file.result.err.find('\n') + 1), whole.result.err);

        std::vector<std::string> merges;
        for (int p = 1; p <= parts; ++p) {
            const std::string nams = dir + "/" + std::to_string(parts) + "_" + std::to_string(p) + ".nams";
            std::vector<std::string> args = {"-t", p % 2 ? "1" : "3", "--part", std::to_string(p), "-o", nams};
            const std::vector<std::string> lists = list_options(form);
            args.insert(args.end(), lists.begin(), lists.end());
            args.push_back(dir + "/" + kvi);
            args.push_back(dir + "/q.fa");
            const run_result r = run_program(kelvane_bin(), args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // any order
            merges.insert(p % 2 ? merges.end() : merges.begin(), {"--merge", nams});
        }
        const one_run merged = run_form(dir, "merged" + std::to_string(parts), form, 3, merges, kvi);
        ASSERT_EQ(merged.result.status, 0) << merged.result.err;
        EXPECT_EQ(merged.files, whole.files);
        EXPECT_EQ(mapping_lines(merged.result.out), mapping_lines(whole.result.out));
        EXPECT_EQ(merged.result.err, whole.result.err);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Forms, PartIndexFilesGiveTheRecordsOfOneRun, testing::ValuesIn(forms()),
                         [](const testing::TestParamInfo<output_form> &info) { return info.param.name; });

// The stored counts serve every -C at or above the stored cutoff; below it
// (and -u, or a file stored with -C -1) they are counted again from the
// parts, with one note: the records are those of one run in every case.
TEST(PartIndexFiles, StoredCountsGiveTheRecordsOfCountingAgain) {
    const std::string dir = prepared_dir();
    build_part_index(dir, "c1.kvi", 3, {"-C", "1"});
    build_part_index(dir, "c1000.kvi", 3, {});
    build_part_index(dir, "unlimited.kvi", 3, {"-C", "-1"});
    build_part_index(dir, "unique.kvi", 3, {"-u"});
    struct row {
        std::vector<std::string> options;
        std::string kvi;
        std::string again;  // the note's beginning when counted again, else empty
    };
    const std::vector<row> rows = {
        {{"-C", "1"}, "c1.kvi", ""},
        {{"-C", "2"}, "c1.kvi", ""},
        {{"-C", "3"}, "c1.kvi", ""},
        {{"-C", "-1"}, "c1.kvi", ""},
        {{"-u"}, "c1.kvi", ""},
        {{"-u"}, "unique.kvi", ""},
        {{"-C", "2"}, "unique.kvi", ""},
        {{"-C", "2"}, "c1000.kvi", "kelvane: note: -C 2 needs the counts of the whole reference above 2; index file '"},
        {{"-C", "1"}, "c1000.kvi", "kelvane: note: -C 1 needs the counts"},
        {{"-u"}, "c1000.kvi", "kelvane: note: -u needs the counts of the whole reference above 1"},
        {{"-C", "3"}, "unlimited.kvi", "kelvane: note: -C 3 needs the counts"},
        {{"-C", "1000"}, "c1000.kvi", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.kvi + " " + testing::PrintToString(r.options));
        const output_form form{"text", r.options};
        const one_run whole = run_form(dir, "whole", form, 3, {});
        ASSERT_EQ(whole.result.status, 0) << whole.result.err;
        const one_run from_file = run_form(dir, "file", form, 3, {}, r.kvi);
        ASSERT_EQ(from_file.result.status, 0) << from_file.result.err;
        EXPECT_EQ(from_file.files, whole.files);
        const std::vector<std::string> lines = split_lines(from_file.result.err);
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("kelvane: note: index file '", 0), 0u) << from_file.result.err;
        if (r.again.empty()) {
            EXPECT_EQ(from_file.result.err.find("counted again"), std::string::npos) << from_file.result.err;
        } else {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1].rfind(r.again, 0), 0u) << from_file.result.err;
            EXPECT_NE(lines[1].find("they are counted again from its parts"), std::string::npos) << lines[1];
        }
        // --part counts again as the run does, and the merge gives the same records
        std::vector<std::string> merges;
        for (int p = 1; p <= 3; ++p) {
            const std::string nams = dir + "/" + std::to_string(p) + ".nams";
            std::vector<std::string> args = {"--part", std::to_string(p), "-o", nams};
            args.insert(args.end(), r.options.begin(), r.options.end());
            args.insert(args.end(), {dir + "/" + r.kvi, dir + "/q.fa"});
            const run_result part = run_program(kelvane_bin(), args);
            ASSERT_EQ(part.status, 0) << part.err;
            EXPECT_EQ(part.err.find("counted again") != std::string::npos, !r.again.empty()) << part.err;
            merges.insert(merges.end(), {"--merge", nams});
        }
        const one_run merged = run_form(dir, "merged", form, 3, merges, r.kvi);
        ASSERT_EQ(merged.result.status, 0) << merged.result.err;
        EXPECT_EQ(merged.files, whole.files);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// The index file of parts: the same bytes for every thread count and with
// queries mapped in the same run (whose records are one run's); one part
// (--parts 1) writes the index file of one run; -i loads every part.
TEST(PartIndexFiles, WrittenTheSameWayEveryTime) {
    const std::string dir = prepared_dir();
    build_part_index(dir, "t1.kvi", 3, {"-C", "2"}, 1);
    build_part_index(dir, "t3.kvi", 3, {"-C", "2"}, 3);
    EXPECT_EQ(read_file(dir + "/t1.kvi"), read_file(dir + "/t3.kvi"));
    EXPECT_EQ(read_file(dir + "/t1.kvi").substr(0, 8), std::string("\x89KLVPRT\n"));

    const output_form form{"text", {"-C", "2"}};
    const one_run whole = run_form(dir, "whole", form, 3, {});
    const one_run with_queries = run_form(dir, "with_queries", form, 3, {"--parts", "3", "-d", dir + "/mapped.kvi"});
    ASSERT_EQ(with_queries.result.status, 0) << with_queries.result.err;
    EXPECT_EQ(with_queries.files, whole.files);
    EXPECT_EQ(read_file(dir + "/mapped.kvi"), read_file(dir + "/t1.kvi"));

    const run_result plain = run_program(kelvane_bin(), {"-C", "2", "-d", dir + "/plain.kvi", dir + "/ref.fa"});
    const run_result one = run_program(kelvane_bin(), {"-C", "2", "--parts", "1", "-d", dir + "/one.kvi", dir + "/ref.fa"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(read_file(dir + "/one.kvi"), read_file(dir + "/plain.kvi"));

    const run_result checked = run_program(kelvane_bin(), {"-i", dir + "/t1.kvi"});
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("Part 3 of 3:"), std::string::npos) << checked.out;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A full disk while the index file of parts is written (the file size
// limit): after the note, one error line naming the file, exit 1, nothing
// under its name and no temporary file left.
TEST(PartIndexFiles, FullDiskWhileWritingLeavesNoFile) {
    const std::string dir = prepared_dir();
    const run_result r = run_program("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\"", kelvane_bin(),
                                                 "--parts", "3", "-C", "2", "-d", dir + "/p.kvi", dir + "/ref.fa"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = split_lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0].rfind("kelvane: note: index file '" + dir + "/p.kvi' is written in 3 parts", 0), 0u) << r.err;
    EXPECT_EQ(lines[1], "kelvane: error: cannot write index file '" + dir + "/p.kvi': File too large");
    EXPECT_FALSE(fs::exists(dir + "/p.kvi"));
    for (const auto &e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// -d with --parts N writes N parts also for fewer sequences (the last ones
// empty), so that a grid over the parts is known before the file exists;
// the empty parts map and merge as the others.
TEST(PartIndexFiles, AsManyPartsAsAskedForFewerSequences) {
    const std::string dir = prepared_dir();
    const std::string reference = small_genome().reference;
    write_file(dir + "/ref.fa", reference.substr(0, reference.find("\n>") + 1));  // chr0 alone
    const output_form form{"text", {"-C", "2"}};
    const one_run whole = run_form(dir, "whole", form, 3, {});
    ASSERT_EQ(whole.result.status, 0) << whole.result.err;
    build_part_index(dir, "p3.kvi", 3, {"-C", "2"});
    std::vector<std::string> merges;
    for (int p = 1; p <= 3; ++p) {
        const std::string nams = dir + "/" + std::to_string(p) + ".nams";
        const run_result r = run_program(kelvane_bin(), {"--part", std::to_string(p), "-C", "2", "-o", nams,
                                                         dir + "/p3.kvi", dir + "/q.fa"});
        ASSERT_EQ(r.status, 0) << r.err;
        merges.insert(merges.end(), {"--merge", nams});
    }
    EXPECT_EQ(run_form(dir, "merged", form, 3, merges, "p3.kvi").files, whole.files);
    EXPECT_EQ(run_form(dir, "file", form, 3, {}, "p3.kvi").files, whole.files);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

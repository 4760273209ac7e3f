// The query mapping run end to end: output files, threads, chunks, errors.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "process.hpp"

namespace {

// Each test runs a real binary on files in a new temporary directory, then judges it by exit
// status, standard output, standard error and the files it wrote. The text output is the common
// ground: a query gives two records, a plain "> name" header and one ending in " Reverse", with
// the NAM lines of that strand below. The helpers above the tests cut such text into records,
// count headers by strand and pick out the chunk messages. Where a test compares sorted records,
// order is left open; where it compares whole files, input order is part of the contract.
const std::string reference = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string reads = std::string(KELVANE_EXAMPLES) + "/lambda_longreads.fq.gz";
constexpr int example_reads = 300;

// The records of an output file (a header line and its NAM lines), sorted,
// so that files written by different thread counts compare as multisets.
std::vector<std::string> records(const std::string &text) {
    // Sorting the records drops their order but keeps duplicates, so a lost or doubled record
    // still shows. The lines inside a record keep their order.
    std::vector<std::string> recs;
    for (const std::string &line : split_lines(text)) {
        // A line that comes before the first header opens a record of its own, because back() on
        // an empty vector is undefined.
        if (line.rfind("> ", 0) == 0 || recs.empty())
            recs.push_back(line + "\n");
        else
            recs.back() += line + "\n";
    }
    std::sort(recs.begin(), recs.end());
    return recs;
}

// Counts the headers of one strand; since a query gives one header per strand, the result is a
// number of queries, whether or not they have NAM lines.
int count_headers(const std::string &text, bool reverse) {
    int n = 0;
    for (const std::string &line : split_lines(text)) {
        if (line.rfind("> ", 0) != 0) continue;
        // " Reverse" is 8 characters long. The size test comes first because size() - 8 would wrap
        // around on a short header such as "> r1".
        const bool is_rev = line.size() >= 8 && line.compare(line.size() - 8, 8, " Reverse") == 0;
        if (is_rev == reverse) ++n;
    }
    return n;
}

// Keeps the chunk messages in the order printed, so a test can check both their number and their
// sizes.
std::vector<std::string> chunk_lines(const std::string &out) {
    std::vector<std::string> found;
    for (const std::string &line : split_lines(out))
        if (line.rfind("Mapping chunk of ", 0) == 0) found.push_back(line);
    return found;
}

std::string tiny_fasta(int n) {
    std::string s;
    // A record is 8 bytes, so 10 per record is enough to avoid regrowing the string: 1200000
    // records fill 9.6 MB of 12 MB reserved.
    s.reserve(static_cast<size_t>(n) * 10);
    for (int i = 0; i < n; ++i) s += ">r\nACGT\n";
    return s;
}

}  // namespace

TEST(MappingRun, ExampleWritesForwardAndReverseRecordPerQuery) {
    const std::string dir = make_temp_dir();
    const run_result r = run_program(kelvane_bin(), {"-o", dir + "/out.tsv", reference, reads});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(dir + "/out.tsv");
    // Equal counts on both strands mean that a query without a NAM must still write both of its
    // headers.
    EXPECT_EQ(count_headers(text, false), example_reads);
    EXPECT_EQ(count_headers(text, true), example_reads);
    EXPECT_NE(text.find("  gi|9626243|ref|NC_001416.1| "), std::string::npos);
    const auto lines = split_lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("Total time mapping: ", 0), 0u);
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(chunk_lines(r.out), std::vector<std::string>{"Mapping chunk of 300 query sequences... "});
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// Three builds and several thread counts must agree on the set of records. Order is not compared
// here, since records() sorts.
TEST(MappingRun, ThreadCountsAndSerialBuildGiveTheSameRecords) {
    const std::string dir = make_temp_dir();
    std::map<std::string, std::vector<std::string>> outputs;
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"t1", {kelvane_bin(), "-t", "1"}},
        {"t3", {kelvane_bin(), "-t", "3"}},
        {"t8", {kelvane_bin(), "-t", "8"}},
        {"nomulti", {kelvane_nomulti_bin(), "-t", "2"}},
        {"serial", {kelvane_serial_bin(), "-t", "3"}},
    };
    for (const auto &[name, cmd] : runs) {
        // The first element of a command is the program and the rest are its options, so the copy
        // starts at the second.
        std::vector<std::string> args(cmd.begin() + 1, cmd.end());
        args.insert(args.end(), {"-o", dir + "/" + name + ".tsv", reference, reads});
        const run_result r = run_program(cmd[0], args);
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        outputs[name] = records(read_file(dir + "/" + name + ".tsv"));
    }
    // 300 queries on two strands give 600 records. Without this check, runs that all wrote nothing
    // would compare as equal.
    ASSERT_EQ(outputs["t1"].size(), 2u * example_reads);
    for (const auto &[name, recs] : outputs) EXPECT_EQ(recs, outputs["t1"]) << name;
}

// With -s the strand is told by the file name instead of the header, so the counts of the "_rc"
// files and of the others are summed apart and must each reach 300.
TEST(MappingRun, SplitOutputFilesPerThread) {
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> files;
        std::string program;
    };
    // The expected names depend on the thread count: one thread uses the number -1, while two
    // threads are numbered from 0.
    const row rows[] = {
        {{"-t", "1"}, {"seeds_batch_-1.txt", "seeds_batch_-1_rc.txt"}, kelvane_bin()},
        {{"-t", "2"},
         {"seeds_batch_0.txt", "seeds_batch_1.txt", "seeds_batch_0_rc.txt", "seeds_batch_1_rc.txt"},
         kelvane_bin()},
        // without thread support every record goes to thread 0's pair
        {{"-t", "2"}, {"seeds_batch_0.txt", "seeds_batch_0_rc.txt"}, kelvane_serial_bin()},
    };
    const std::string single_dir = make_temp_dir();
    ASSERT_EQ(run_program(kelvane_bin(), {"-t", "1", "-o", single_dir + "/all.tsv", reference, reads}).status, 0);
    const std::string single = read_file(single_dir + "/all.tsv");
    for (const row &r : rows) {
        const std::string dir = make_temp_dir();
        std::vector<std::string> args = r.args;
        // Together with -s, the argument of -o is an existing directory and not a file name.
        args.insert(args.end(), {"-s", "-o", dir, reference, reads});
        const run_result res = run_program(r.program, args);
        ASSERT_EQ(res.status, 0) << res.err;
        int fw = 0, rc = 0;
        std::string fw_text, rc_text;
        for (const std::string &f : r.files) {
            ASSERT_TRUE(std::filesystem::exists(dir + "/" + f)) << f;
            const std::string text = read_file(dir + "/" + f);
            // Reverse records in an "_rc" file have the plain header, which is why the sums below
            // count plain headers for both kinds of file.
            EXPECT_EQ(count_headers(text, true), 0) << f << " carries no Reverse header";
            (f.find("_rc") != std::string::npos ? rc : fw) += count_headers(text, false);
            (f.find("_rc") != std::string::npos ? rc_text : fw_text) += text;
        }
        EXPECT_EQ(fw, example_reads);
        EXPECT_EQ(rc, example_reads);
        // forward files hold the forward records of the single-file output
        std::vector<std::string> single_fw;
        // The newline in the searched text ties the match to the end of the header line.
        for (const std::string &rec : records(single))
            if (rec.find(" Reverse\n") == std::string::npos) single_fw.push_back(rec);
        // Both sides are sorted, so it does not matter in which order the files of the threads
        // were joined.
        EXPECT_EQ(records(fw_text), single_fw);
    }
}

// The rows sit on the edges of the chunk rule: an empty file still reports one chunk of 0, exactly
// 500000 records give no empty chunk after the full one, and 1200000 split into 500000 + 500000 +
// 200000.
TEST(MappingRun, ChunksOfAtMost500000Records) {
    const std::string dir = make_temp_dir();
    struct row { int records; std::vector<std::string> lines; };
    const row rows[] = {
        {0, {"Mapping chunk of 0 query sequences... "}},
        {500000, {"Mapping chunk of 500000 query sequences... "}},
        {1200000,
         {"Mapping chunk of 500000 query sequences... ", "Mapping chunk of 500000 query sequences... ",
          "Mapping chunk of 200000 query sequences... "}},
    };
    for (const row &r : rows) {
        const std::string q = dir + "/q" + std::to_string(r.records) + ".fa";
        write_file(q, tiny_fasta(r.records));
        const run_result res = run_program(kelvane_bin(), {"-o", dir + "/out.tsv", reference, q});
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(chunk_lines(res.out), r.lines) << r.records << " records";
        // The rows share one output path, so this also needs a run to replace the old file:
        // appending would give 1700000 in the last row. Queries of 4 bases still get their
        // headers.
        EXPECT_EQ(count_headers(read_file(dir + "/out.tsv"), true), r.records);
    }
}

TEST(MappingRun, GzipAndPlainQueriesAndOptionsLS) {
    const std::string dir = make_temp_dir();
    // a query copied out of the reference, forward and as FASTA
    const std::string genome = [] {
        std::string g;
        for (const std::string &line : split_lines(read_file(reference)))
            if (line.rfind(">", 0) != 0) g += line;
        return g;
    }();
    // The first header has words after the name, which the output must cut at the space. The
    // second query is lower case and must map like upper case.
    const std::string fasta = ">copy from 1001\n" + genome.substr(1000, 400) + "\n>lower\n" +
                              [&] { std::string s = genome.substr(20000, 300); for (char &c : s) c = static_cast<char>(std::tolower(c)); return s; }() + "\n";
    write_file(dir + "/q.fa", fasta);
    write_gzip_file(dir + "/q.fa.gz", fasta);
    ASSERT_EQ(run_program(kelvane_bin(), {"-t", "1", "-o", dir + "/plain.tsv", reference, dir + "/q.fa"}).status, 0);
    ASSERT_EQ(run_program(kelvane_bin(), {"-t", "1", "-o", dir + "/gz.tsv", reference, dir + "/q.fa.gz"}).status, 0);
    const std::string plain = read_file(dir + "/plain.tsv");
    EXPECT_EQ(plain, read_file(dir + "/gz.tsv"));
    // Output positions count from 1: the piece taken at offset 1000 is reported at 1001, and the
    // one from 20000 at 20001. The trailing 1 is the start in the query.
    EXPECT_EQ(plain.rfind("> copy\n  gi|9626243|ref|NC_001416.1| 1001 1 ", 0), 0u) << plain;
    EXPECT_NE(plain.find("> lower\n  gi|9626243|ref|NC_001416.1| 20001 1 "), std::string::npos) << plain;

    // With -L 0 no NAM line is left, yet both headers of both queries remain.
    ASSERT_EQ(run_program(kelvane_bin(), {"-t", "1", "-L", "0", "-o", dir + "/l0.tsv", reference, dir + "/q.fa"}).status, 0);
    EXPECT_EQ(read_file(dir + "/l0.tsv"), "> copy\n> copy Reverse\n> lower\n> lower Reverse\n");
}

TEST(MappingRun, FailuresAreReportedWithStatusOne) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/q.fa", ">a\nACGTACGTACGTACGTACGTACGTAAAAAAAAAAAAAAACCCCCCCCC\n");
    // a FASTQ file whose third record has a short quality string
    write_file(dir + "/badq.fq", "@r1\nACGT\n+\nIIII\n@r2\nACGT\n+\nIIII\n@r3\nACGTACGT\n+\nIII\n");
    // a gzip file cut short: the records before the cut are still written
    std::string many;
    // Many small records, so that a cut in the compressed data falls after some complete ones and
    // before the last.
    for (int i = 0; i < 2000; ++i) many += ">q" + std::to_string(i) + "\nACGTTGCAACGTTGCAAGGTCCATGACTGA\n";
    write_gzip_file(dir + "/full.fa.gz", many);
    const std::string gz = read_file(dir + "/full.fa.gz");
    write_file(dir + "/cut.fa.gz", gz.substr(0, gz.size() / 2));
    mkdir((dir + "/ro").c_str(), 0555);

    struct row {
        std::string name;
        std::vector<std::string> args;
        std::string in_err;
        // Tells whether the failure comes after the index was built. Bad paths must be found
        // before that work starts, while bad query data and a full device show up later.
        bool index_built;
    };
    const row rows[] = {
        {"missing query", {"-o", dir + "/o1.tsv", reference, dir + "/none.fa"}, dir + "/none.fa", false},
        {"output in missing directory", {"-o", dir + "/no/such/out.tsv", reference, dir + "/q.fa"}, dir + "/no/such/out.tsv", false},
        {"split directory missing", {"-s", "-t", "2", "-o", dir + "/nodir", reference, dir + "/q.fa"}, dir + "/nodir/seeds_batch_0.txt", false},
        {"quality length", {"-o", dir + "/o2.tsv", reference, dir + "/badq.fq"}, "record 3", true},
        {"truncated gzip", {"-o", dir + "/o3.tsv", reference, dir + "/cut.fa.gz"}, "record ", true},
        {"full device", {"-o", "/dev/full", reference, dir + "/q.fa"}, "/dev/full", true},
    };
    for (const row &r : rows) {
        const run_result res = run_program(kelvane_bin(), r.args);
        EXPECT_EQ(res.status, 1) << r.name;
        EXPECT_NE(res.err.find(r.in_err), std::string::npos) << r.name << ": " << res.err;
        EXPECT_EQ(res.out.find("Total time generating mers") != std::string::npos, r.index_built) << r.name;
        // One newline means one error line: the message must not be repeated by several threads or
        // followed by others.
        EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << r.name << ": " << res.err;
    }
    // the two good records before the bad one were written
    EXPECT_EQ(count_headers(read_file(dir + "/o2.tsv"), true), 2);
    // Where the cut falls depends on the compressed bytes, so the number of records written is
    // measured and only its bounds are fixed.
    const int written = count_headers(read_file(dir + "/o3.tsv"), true);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 2000);
    // The same cut file is run again to tie the message to the output: if 900 queries were
    // written, the error must name record 901.
    const run_result cut = run_program(kelvane_bin(), {"-o", dir + "/o4.tsv", reference, dir + "/cut.fa.gz"});
    EXPECT_NE(cut.err.find("record " + std::to_string(written + 1) + ":"), std::string::npos) << cut.err;
}

// The query file does not exist, so exit status 0 shows that -i stops before opening it.
TEST(MappingRun, IndexOnlyNeverTouchesQueryOrOutput) {
    const std::string dir = make_temp_dir();
    const run_result r = run_program(kelvane_bin(), {"-i", "-o", dir + "/out.tsv", reference, dir + "/none.fq"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.tsv"));
    EXPECT_EQ(r.out.find("Mapping chunk"), std::string::npos);
}

// Stricter than comparing sorted records: the files must match byte for byte, so records finished
// out of order by several threads have to be written in input order.
TEST(MappingRun, SingleFileOutputIsTheSameForEveryThreadCount) {
    const std::string dir = make_temp_dir();
    std::string first;
    for (const char *t : {"1", "2", "5"}) {
        const std::string out = dir + "/t" + t + ".tsv";
        ASSERT_EQ(run_program(kelvane_bin(), {"-t", t, "-o", out, reference, reads}).status, 0);
        const std::string text = read_file(out);
        if (first.empty()) first = text;
        EXPECT_EQ(text, first) << "-t " << t << " writes the records in input order";
    }
    EXPECT_EQ(split_lines(first)[0], "> r1");
}

// Short queries are mapped several at a time by each thread: the records
// still come in input order for every thread count, each split file holds
// its thread's block of the static schedule in order, the own-accession rule
// and -u's notice line hold per query.
TEST(MappingRun, ShortQueriesMappedTogetherKeepTheirRecordsAndOrder) {
    std::string genome;
    for (const std::string &line : split_lines(read_file(reference)))
        if (line.rfind(">", 0) != 0) genome += line;
    // 301 queries: 150 b pieces of both strands, a few shorter and longer
    // ones and an empty one; query 7 carries the reference's accession
    std::string fasta;
    for (int i = 0; i < 301; ++i) {
        // The cases do not overlap: queries 3, 53, 103 and so on are empty, 1, 11, 21 have 40
        // bases, 2, 27, 52 have 5000, and the others 150.
        const size_t len = i % 50 == 3 ? 0 : i % 10 == 1 ? 40 : i % 25 == 2 ? 5000 : 150;
        // The modulus leaves room for len bases after the start, so the piece is not cut short at
        // the end of the genome. Query 7 starts at 7 * 157 = 1099.
        std::string q = genome.substr(static_cast<size_t>(i) * 157 % (genome.size() - len), len);
        if (i % 2) std::reverse(q.begin(), q.end());
        fasta += (i == 7 ? std::string(">gi|9626243|ref|NC_001416.1|") : ">q" + std::to_string(i)) + "\n" + q + "\n";
    }
    const std::string dir = make_temp_dir();
    write_file(dir + "/q.fa", fasta);
    std::string single;
    for (const char *t : {"1", "4"}) {
        const run_result r = run_program(kelvane_bin(), {"-t", t, "-o", dir + "/t.tsv", reference, dir + "/q.fa"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = read_file(dir + "/t.tsv");
        if (single.empty()) single = text;
        EXPECT_EQ(text, single) << "-t " << t;
    }
    const std::vector<std::string> recs = [&] {
        std::vector<std::string> v;
        // Unlike records(), this keeps file order, so query i has its forward record at 2 * i and
        // its reverse one at 2 * i + 1. Query 7 is thus at 14 and query 8 at 16.
        for (const std::string &line : split_lines(single)) {
            if (line.rfind("> ", 0) == 0) v.push_back("");
            v.back() += line + "\n";
        }
        return v;
    }();
    ASSERT_EQ(recs.size(), 602u);
    EXPECT_EQ(recs[14], "> gi|9626243|ref|NC_001416.1|\n") << "no NAM on the query's own reference";
    EXPECT_NE(recs[16].find("\n  gi|"), std::string::npos) << "the neighbours of that query do map";

    // -s -t 3: blocks of 101, 100 and 100 queries
    ASSERT_EQ(run_program(kelvane_bin(), {"-t", "3", "-s", "-o", dir, reference, dir + "/q.fa"}).status, 0);
    // Block t runs from starts[t] up to but not including starts[t + 1]. 301 queries over 3
    // threads leave a remainder of one, which goes to thread 0.
    const size_t starts[] = {0, 101, 201, 301};
    for (size_t t = 0; t < 3; ++t) {
        std::string fw, rc;
        for (size_t i = starts[t]; i < starts[t + 1]; ++i) {
            fw += recs[2 * i];
            std::string r = recs[2 * i + 1];
            // Removes the 8 characters of " Reverse" but keeps the newline, turning "> q5 Reverse"
            // into the header used in the "_rc" file.
            rc += r.erase(r.find(" Reverse\n"), 8);
        }
        EXPECT_EQ(read_file(dir + "/seeds_batch_" + std::to_string(t) + ".txt"), fw) << "thread " << t;
        EXPECT_EQ(read_file(dir + "/seeds_batch_" + std::to_string(t) + "_rc.txt"), rc) << "thread " << t;
    }

    const run_result u = run_program(kelvane_bin(), {"-t", "3", "-u", "-o", dir + "/u.tsv", reference, dir + "/q.fa"});
    ASSERT_EQ(u.status, 0) << u.err;
    size_t enter = 0;
    // The comparison adds 0 or 1, and the space at the end belongs to the line. 602 includes the
    // empty queries and the one with the reference's accession.
    for (const std::string &line : split_lines(u.out)) enter += line == "ENTER FIND NAMS UNIQUE ";
    EXPECT_EQ(enter, 602u) << "one line per query and strand";
}

TEST(MappingRun, KilledRunLeavesNoFileUnderTheFinalName) {
    const std::string dir = make_temp_dir();
    // enough long queries to keep the run busy for a while
    std::string genome;
    for (const std::string &line : split_lines(read_file(reference)))
        if (line.rfind(">", 0) != 0) genome += line;
    std::string queries;
    // The largest start is 19999, so each piece has its full 5000 bases, about 100 MB in total.
    for (int i = 0; i < 20000; ++i) queries += ">q" + std::to_string(i) + "\n" + genome.substr(static_cast<size_t>(i) % 40000, 5000) + "\n";
    write_file(dir + "/q.fa", queries);
    // The output name is already taken, so the test can tell an untouched file from one that was
    // emptied or partly written.
    write_file(dir + "/old.tsv", "an earlier result\n");
    const std::string out = dir + "/old.tsv";
    const pid_t pid = start_program(kelvane_bin(), {"-t", "1", "-o", out, reference, dir + "/q.fa"});
    // the temporary file of a run is the one file of the directory whose name begins ".kelvane-"
    const auto temporary_exists = [&] {
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind(".kelvane-", 0) == 0) return true;
        return false;
    };
    // wait until mapping has begun, then kill it
    for (int i = 0; i < 200 && !temporary_exists(); ++i) usleep(20000);
    usleep(200000);
    // SIGKILL cannot be caught, so no handler of the program can tidy up.
    kill(pid, SIGKILL);
    // Waits for the process to be gone before the directory is examined; otherwise it could still
    // be changing files.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(read_file(out), "an earlier result\n") << "the final name keeps its old content";
    EXPECT_TRUE(temporary_exists()) << "a killed run cannot clean up";
}

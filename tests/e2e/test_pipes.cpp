// Pipes: "-" as the query file reads standard input, plain or gzip; "-o -"
// writes the records, and only them, to standard output.
#include <gtest/gtest.h>

#include <filesystem>

#include "process.hpp"

namespace {

const std::string reference = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string reads = std::string(KELVANE_EXAMPLES) + "/lambda_longreads.fq.gz";

}  // namespace

TEST(Pipes, QueriesFromStandardInputPlainOrGzip) {
    const std::string dir = make_temp_dir();
    const run_result from_file = run_program(kelvane_bin(), {"-o", dir + "/file.tsv", reference, reads});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const std::string expected = read_file(dir + "/file.tsv");
    ASSERT_FALSE(expected.empty());
    // the example is gzip; the same records in plain text
    {
        const run_result r = run_program("/bin/sh", {"-c", "gzip -dc \"$0\" > \"$1\"", reads, dir + "/plain.fq"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const std::string &input : {reads, dir + "/plain.fq"}) {
        for (const std::string &program : {kelvane_bin(), kelvane_serial_bin()}) {
            SCOPED_TRACE(input + " " + program);
            const run_result r = run_program(program, {"-o", dir + "/stdin.tsv", reference, "-"}, "", input);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(dir + "/stdin.tsv"), expected);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/-"));
    std::filesystem::remove_all(dir);
}

TEST(Pipes, BadStandardInputIsOneErrorLine) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/text.txt", "not a sequence file\n");
    write_file(dir + "/cut.fq", "@r1\nACGT\n+\nII\n");
    struct row {
        std::string input, says;
    };
    for (const row &r : {row{dir + "/text.txt", "query file '-' is not FASTA or FASTQ"},
                         row{dir + "/cut.fq", "query file '-' record 1"}}) {
        SCOPED_TRACE(r.input);
        const run_result res = run_program(kelvane_bin(), {"-o", dir + "/out.tsv", reference, "-"}, "", r.input);
        EXPECT_EQ(res.status, 1);
        ASSERT_EQ(split_lines(res.err).size(), 1u) << res.err;
        EXPECT_EQ(res.err.rfind("kelvane: error: " + r.says, 0), 0u) << res.err;
    }
    // empty standard input: no records, as for an empty file
    const run_result empty = run_program(kelvane_bin(), {"-o", dir + "/empty.tsv", reference, "-"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(read_file(dir + "/empty.tsv"), "");
    std::filesystem::remove_all(dir);
}

// The records alone on standard output, the messages on standard error,
// for both formats and the options that print notices.
TEST(Pipes, RecordsToStandardOutput) {
    const std::string dir = make_temp_dir();
    const std::vector<std::vector<std::string>> settings = {
        {}, {"--paf"}, {"-t", "1", "-u"}, {"--paf", "-c", "altstrobes", "-S"}};
    for (const std::vector<std::string> &opts : settings) {
        for (const std::string &program : {kelvane_bin(), kelvane_serial_bin()}) {
            SCOPED_TRACE(program + " " + testing::PrintToString(opts));
            std::vector<std::string> to_file = opts, to_stdout = opts;
            to_file.insert(to_file.end(), {"-o", dir + "/out.txt", reference, reads});
            to_stdout.insert(to_stdout.end(), {"-o", "-", reference, reads});
            const run_result f = run_program(program, to_file, dir);
            const run_result p = run_program(program, to_stdout, dir);
            ASSERT_EQ(f.status, 0) << f.err;
            ASSERT_EQ(p.status, 0) << p.err;
            ASSERT_FALSE(f.out.empty());
            EXPECT_EQ(p.out, read_file(dir + "/out.txt"));
            EXPECT_EQ(without_times(p.err), without_times(f.out));
            EXPECT_FALSE(std::filesystem::exists(dir + "/-"));
        }
    }
    std::filesystem::remove_all(dir);
}

// A real pipeline on both ends, with progress: standard output still holds
// only the records.
TEST(Pipes, PipelineWithProgress) {
    const std::string dir = make_temp_dir();
    ASSERT_EQ(run_program(kelvane_bin(), {"--paf", "-o", dir + "/file.paf", reference, reads}).status, 0);
    const run_result r = run_program(
        "/bin/sh",
        {"-c", "gzip -dc \"$1\" | \"$0\" --progress --paf -o - \"$2\" - | cat > \"$3\"", kelvane_bin(), reads,
         reference, dir + "/pipe.paf"},
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir + "/pipe.paf"), read_file(dir + "/file.paf"));
    EXPECT_NE(r.err.find("Using\n"), std::string::npos);
    EXPECT_NE(r.err.find("kelvane: index ready: "), std::string::npos);
    EXPECT_NE(r.err.find("\rkelvane: mapped 300 reads, 101,714 bases in "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir + "/-"));
    std::filesystem::remove_all(dir);
}

namespace {

// The reads of the last progress line ("kelvane: mapped 1,234 reads, ..."),
// or -1 without one.
long reads_mapped(const std::string &err) {
    const size_t at = err.rfind("kelvane: mapped ");
    if (at == std::string::npos) return -1;
    long n = 0;
    for (size_t i = at + 16; i < err.size() && err[i] != ' '; ++i)
        if (err[i] != ',') n = n * 10 + (err[i] - '0');
    return n;
}

// Reads cut out of the lambda genome: every one has NAMs, so the records
// are long enough to fill the write buffers many times over.
std::string genome_reads(int n) {
    std::string g;
    for (const std::string &line : split_lines(read_file(reference)))
        if (line.rfind(">", 0) != 0) g += line;
    std::string s;
    for (int i = 0; i < n; ++i)
        s += ">q" + std::to_string(i) + "\n" + g.substr(static_cast<size_t>(i) * 7 % (g.size() - 200), 150) + "\n";
    return s;
}

}  // namespace

// A write that fails (a reader that has gone while SIGPIPE is ignored, a
// full device) stops the mapping there, not at the end of the chunk of
// 500,000 records: far fewer reads than the file holds are mapped.
TEST(Pipes, StopsAtTheFirstFailedWrite) {
    const std::string dir = make_temp_dir();
    constexpr long total = 50000;
    write_file(dir + "/q.fa", genome_reads(total));
    {
        SCOPED_TRACE("-o - into a closed pipe");
        const run_result r = run_program(
            "/bin/sh",
            {"-c", "trap '' PIPE; (\"$0\" --progress -t 2 -o - \"$1\" \"$2\" 2>\"$3\"; echo $? >\"$4\") | head -c 1 >/dev/null",
             kelvane_bin(), reference, dir + "/q.fa", dir + "/err.txt", dir + "/status.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string err = read_file(dir + "/err.txt");
        EXPECT_EQ(read_file(dir + "/status.txt"), "1\n");
        EXPECT_NE(err.find("\nkelvane: error: cannot write output file '-': Broken pipe\n"), std::string::npos) << err;
        const long mapped = reads_mapped(err);
        EXPECT_GE(mapped, 0) << err;
        EXPECT_LT(mapped, total / 2) << err;
    }
    {
        SCOPED_TRACE("-s with a file on a full device");
        std::filesystem::create_directory(dir + "/split");
        // the forward file: the reads are of the forward strand, so it gets the NAM lines
        std::filesystem::create_symlink("/dev/full", dir + "/split/seeds_batch_-1.txt");
        const run_result r =
            run_program(kelvane_bin(), {"--progress", "-s", "-t", "1", "-o", dir + "/split", reference, dir + "/q.fa"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("\nkelvane: error: cannot write output file '" + dir + "/split/seeds_batch_-1.txt'"),
                  std::string::npos)
            << r.err;
        const long mapped = reads_mapped(r.err);
        EXPECT_GE(mapped, 0) << r.err;
        EXPECT_LT(mapped, total / 2) << r.err;
    }
    std::filesystem::remove_all(dir);
}

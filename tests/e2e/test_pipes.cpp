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

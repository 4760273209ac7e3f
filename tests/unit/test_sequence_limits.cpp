// Sequences too long for 32-bit positions are refused, shown with a small
// limit in place of 2^32; and the query reader's test of a file's first byte.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "io/query_reader.hpp"
#include "io/references.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Gives each test a temporary directory of its own, removed with its files afterwards, so tests
// can use the same file names.
class Limits : public testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "kelvane-limits-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes content under name and returns the full path. The gzip flag alone decides on
    // compression, not the extension. Both branches close the file before the return, so a reader
    // opened next sees all of it.
    std::string file(const std::string &name, const std::string &content, bool gzip = false) {
        const std::string path = (dir / name).string();
        if (gzip) {
            gzFile f = gzopen(path.c_str(), "wb");
            gzwrite(f, content.data(), static_cast<unsigned>(content.size()));
            gzclose(f);
        } else {
            std::ofstream(path, std::ios::binary) << content;
        }
        return path;
    }

    fs::path dir;
};

// Reads every record of path; error receives the open or reader error.
std::vector<query_record> read_all(const std::string &path, uint64_t max_length, std::string &error) {
    error.clear();
    std::vector<query_record> all, chunk;
    query_reader_ptr r = open_query_reader(path, error, max_length);
    // The file could not be opened or was refused at its start: error already holds the reason and
    // no record is returned.
    if (!r) return all;
    while (read_query_chunk(*r, 2, chunk)) all.insert(all.end(), chunk.begin(), chunk.end());
    // The loop ends in the same way at the end of the file and at a bad record; this call tells
    // them apart. Records read before the bad one stay in the result.
    error = query_reader_error(*r);
    return all;
}

TEST_F(Limits, ReferenceSequenceLongerThanTheLimitIsRefused) {
    const std::string ten(10, 'A'), eleven(11, 'C');
    struct row {
        const char *what;
        std::string text;
        std::vector<std::string> error_has;  // empty: accepted
    };
    // The limit counts bases of a record, not characters of a line: ten bases and a '\r' are 11
    // characters and pass, while lines of 5 and 6 bases add up to 11 and fail. The name in the
    // message is the accession, so ">a x" is reported as ('a'). An overlong header is reported by
    // its line, as is text before any header.
    const std::vector<row> rows = {
        {"exactly the limit", ">a\n"s + ten + "\n", {}},
        {"the limit and a carriage return", ">a\n"s + ten + "\r\n", {}},
        {"one more on one line", ">a x\n"s + eleven + "\n", {"record 1", "('a')", "longer than 10"}},
        {"one more over two lines", ">a\nAAAAA\nAAAAAA\n", {"record 1", "('a')"}},
        {"the second record", ">a\n"s + ten + "\n>b\n" + eleven + "\n", {"record 2", "('b')"}},
        {"a line far longer, without a line end", ">a\n"s + std::string(3000000, 'G'), {"record 1", "('a')"}},
        {"a header line longer than the limit", ">"s + std::string(11, 'h') + "\nAC\n", {"line 1", "header"}},
        {"text without line ends before any header", std::string(3000000, 'x'), {"line 1"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = file("ref.fa", r.text);
        references seqs;
        idx_to_acc accs;
        acc_to_idx idx;
        // The last argument is the limit, 10 bases here, so a few characters are enough to reach
        // it.
        const std::string error = read_references(seqs, accs, idx, path, 10);
        if (r.error_has.empty()) {
            EXPECT_EQ(error, "");
            // Each accepted row holds one record with the ten A's; the check is fatal because
            // at(0) would throw without it.
            ASSERT_EQ(seqs.size(), 1u);
            EXPECT_EQ(seqs.at(0), ten);
            continue;
        }
        EXPECT_NE(error.find("'"s + path + "'"), std::string::npos) << error;
        // The parts are searched for one by one, so the wording between them may change without
        // breaking the test.
        for (const std::string &part : r.error_has) EXPECT_NE(error.find(part), std::string::npos) << part << " in: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST_F(Limits, QueryRecordLongerThanTheLimitIsRejected) {
    const std::string ten(10, 'A'), eleven(11, 'C');
    struct row {
        const char *what;
        std::string text;
        bool gzip;
        size_t records;       // records read before the rejection (or in all)
        std::string error_has;  // empty: the whole file is read
    };
    // In the third row 6 and 5 bases on two lines make 11, one over the limit, and no record comes
    // before it, so 0 are read.
    const std::vector<row> rows = {
        {"FASTA at the limit", ">r1\n"s + ten + "\n>r2\nAC\n", false, 2, ""},
        {"FASTA one over, second record", ">r1\n"s + ten + "\n>r2\n" + eleven + "\n>r3\nAC\n", false, 1, "record 2:"},
        {"FASTA one over, over two lines", ">r1\nACGTAC\nACGTA\n", true, 0, "record 1:"},
        // the length is refused before the quality string is looked at
        {"FASTQ one over", "@r1\n"s + ten + "\n+\n" + std::string(10, 'I') + "\n@r2\n" + eleven + "\n+\nIII\n", false, 1,
         "record 2:"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The FASTQ row is also written to q.fa: the reader has to tell the format by the content,
        // not by the name.
        const std::string path = file(r.gzip ? "q.fa.gz" : "q.fa", r.text, r.gzip);
        std::string error;
        const std::vector<query_record> recs = read_all(path, 10, error);
        // A rejection must not lose the good records before it: with r2 too long, r1 is still
        // returned, although chunks of two are asked for.
        EXPECT_EQ(recs.size(), r.records);
        if (r.error_has.empty()) {
            EXPECT_EQ(error, "");
        } else {
            // The record number follows the quoted path directly, counted from 1.
            EXPECT_NE(error.find("'"s + path + "' " + r.error_has), std::string::npos) << error;
            // Every rejected row has a record of exactly 11 bases, so one text serves them all.
            EXPECT_NE(error.find("11 bases"), std::string::npos) << error;
        }
    }
}

// Blank lines may come first; anything else that is not a record start is
// refused when the file is opened.
TEST_F(Limits, QueryFileMustStartWithARecord) {
    struct row {
        const char *what;
        std::string text;
        bool gzip;
        bool accepted;
        // Records in the whole file; not looked at for a refused row.
        size_t records;
    };
    // The row with the NUL byte passes its length, 7, because a string built from the bare literal
    // would end at the NUL and be empty, which is an accepted file.
    const std::vector<row> rows = {
        {"empty", "", false, true, 0},
        {"blank only", " \n\t\r\n\n", false, true, 0},
        {"blank lines, then FASTA", "\n\n  \n>a\nAC\n", false, true, 1},
        {"Windows blank line, then FASTQ", "\r\n@a\nAC\n+\nII\n", false, true, 1},
        {"compressed, blank line first", "\n>a\nAC\n>b\nGT\n", true, true, 2},
        {"text before a header", "a>b\nAC\n", false, false, 0},
        {"a NUL byte first", std::string("\0>a\nAC\n", 7), false, false, 0},
        {"compressed text", "x\n>a\nAC\n", true, false, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = file(r.gzip ? "q.gz" : "q.txt", r.text, r.gzip);
        std::string error;
        // No limit is passed, so the default one applies; only the start of the file matters here.
        query_reader_ptr reader = open_query_reader(path, error);
        if (!r.accepted) {
            // The refusal comes from opening, before any record is asked for.
            EXPECT_EQ(reader, nullptr);
            EXPECT_NE(error.find("'"s + path + "' is not FASTA or FASTQ"), std::string::npos) << error;
            continue;
        }
        ASSERT_NE(reader, nullptr) << error;
        std::vector<query_record> chunk;
        // The first call must return true even for an empty or blank file, with an empty chunk.
        // Ten is more than any row holds, so this one chunk has all the records.
        ASSERT_TRUE(read_query_chunk(*reader, 10, chunk));
        EXPECT_EQ(chunk.size(), r.records);
        EXPECT_EQ(query_reader_error(*reader), "");
    }
}

}  // namespace

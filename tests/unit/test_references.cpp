// Reading the reference FASTA file into the three maps, and split_string.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <zlib.h>

#include "io/references.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh directory for the fixtures of one test, removed afterwards.
class References : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the template has to be a mutable string and
        // not a literal.
        std::string templ = (fs::temp_directory_path() / "kelvane-refs-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        // Set only after mkdtemp succeeded: a fatal failure in SetUp skips the test body but still
        // runs TearDown, which then finds an empty path here.
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes content to a file of the fixture directory; returns its path.
    std::string plain(const std::string &name, const std::string &content) {
        const std::string path = (dir / name).string();
        // The unnamed stream is flushed and closed at the end of this statement, so the file is
        // complete when its path is returned. Binary mode keeps "\r\n" as written.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The compressed counterpart of plain(). An existing file of that name is overwritten, and the
    // data is complete on disk only after gzclose, which writes the rest of the stream and its
    // trailer.
    std::string gzip(const std::string &name, const std::string &content) {
        const std::string path = (dir / name).string();
        gzFile f = gzopen(path.c_str(), "wb");
        gzwrite(f, content.data(), static_cast<unsigned>(content.size()));
        gzclose(f);
        return path;
    }

    fs::path dir;
};

// The three maps in a comparable, ordered form.
struct loaded {
    // Empty when the read succeeded, else the message of read_references.
    std::string error;
    // By record index; a record without any bases has no entry here, though it has one in accs.
    std::map<uint32_t, std::string> seqs;
    std::map<uint32_t, std::string> accs;
    // Holds fewer entries than accs when accessions repeat, as the last index replaces the earlier
    // ones.
    std::map<std::string, uint32_t> idx;
};

// Reads path into new, empty maps, so nothing carries over from one call to the next. The maps are
// copied after a failed read too, which lets a test check what an error leaves in them.
loaded load(const std::string &path) {
    references seqs;
    idx_to_acc accs;
    acc_to_idx idx;
    loaded l;
    l.error = read_references(seqs, accs, idx, path);
    l.seqs = {seqs.begin(), seqs.end()};
    l.accs = {accs.begin(), accs.end()};
    l.idx = {idx.begin(), idx.end()};
    return l;
}

TEST_F(References, FileLayouts) {
    struct row {
        const char *what;
        std::string text;
        std::map<uint32_t, std::string> seqs;
        std::map<uint32_t, std::string> accs;
        std::map<std::string, uint32_t> idx;
    };
    // The index counts headers, not sequences: in ">a\n>b\nAC\n" a takes 0 without a sequence and
    // b takes 1, so seqs holds key 1 alone. With d, e, f, d the accession d maps to 3, while accs
    // keeps it under both 0 and 3.
    const std::vector<row> rows = {
        {"accession up to the first blank", ">chr1 first chromosome\nACGT\nTTGA\n>chr2\nGG\n",
         {{0, "ACGTTTGA"}, {1, "GG"}}, {{0, "chr1"}, {1, "chr2"}}, {{"chr1", 0}, {"chr2", 1}}},
        {"empty line inside, case and other characters kept", ">r\nACGT\n\nacgt\nNnRy-*.\n",
         {{0, "ACGTacgtNnRy-*."}}, {{0, "r"}}, {{"r", 0}}},
        {"two headers in a row", ">a\n>b\nAC\n", {{1, "AC"}}, {{0, "a"}, {1, "b"}}, {{"a", 0}, {"b", 1}}},
        {"ends with a header", ">a\nAC\n>b\n", {{0, "AC"}}, {{0, "a"}, {1, "b"}}, {{"a", 0}, {"b", 1}}},
        {"header only", ">a x\n>b\n", {}, {{0, "a"}, {1, "b"}}, {{"a", 0}, {"b", 1}}},
        {"duplicate accessions: the last index wins", ">d\nA\n>e\nC\n>f\nG\n>d again\nT\n",
         {{0, "A"}, {1, "C"}, {2, "G"}, {3, "T"}}, {{0, "d"}, {1, "e"}, {2, "f"}, {3, "d"}},
         {{"d", 3}, {"e", 1}, {"f", 2}}},
        {"a tab ends the accession", ">chr1\tdesc here\nA\n", {{0, "A"}}, {{0, "chr1"}}, {{"chr1", 0}}},
        {"a lone > is the empty accession", ">\nAC\n", {{0, "AC"}}, {{0, ""}}, {{"", 0}}},
        {"last line without a line end", ">a\nAC\nGT", {{0, "ACGT"}}, {{0, "a"}}, {{"a", 0}}},
        {"empty lines before the first header", "\n\n>a\nAC\n", {{0, "AC"}}, {{0, "a"}}, {{"a", 0}}},
        {"an empty file", "", {}, {}, {}},
        {"Windows line ends", ">chr1\r\nAC\r\nGT\r\n\r\n>chr2 two\r\nTT\r\n",
         {{0, "ACGT"}, {1, "TT"}}, {{0, "chr1"}, {1, "chr2"}}, {{"chr1", 0}, {"chr2", 1}}},
        {"only one carriage return is removed", ">a\r\r\nAC\r\r\n", {{0, "AC\r"}}, {{0, "a\r"}}, {{"a\r", 0}}},
        {"a carriage return inside a line stays", ">a\rb\nA\rC\n", {{0, "A\rC"}}, {{0, "a\rb"}}, {{"a\rb", 0}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Both forms hold the same text and must give the same maps. The two file names are reused
        // by every row, each write replacing the content of the row before.
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(compressed ? "gzip" : "plain");
            const std::string path = compressed ? gzip("ref.fa.gz", r.text) : plain("ref.fa", r.text);
            const loaded l = load(path);
            EXPECT_EQ(l.error, "");
            EXPECT_EQ(l.seqs, r.seqs);
            EXPECT_EQ(l.accs, r.accs);
            EXPECT_EQ(l.idx, r.idx);
        }
    }
}

// Lines far longer than any read buffer are joined intact.
TEST_F(References, LongLines) {
    // Different letters and unequal lengths make a lost, repeated or swapped piece show in the
    // comparison with a + c, 270001 bases in all.
    const std::string a(200000, 'A'), c(70001, 'C');
    const std::string acc(100000, 'h');
    std::string text = ">";
    // The blank that ends the accession comes only after 100000 characters of the header line, and
    // the " x" behind it must not end up in the accession.
    text.append(acc).append(" x\n").append(a).append("\n").append(c).append("\n>b\nG\n");
    const loaded l = load(plain("long.fa", text));
    EXPECT_EQ(l.error, "");
    // Fatal, because at() below would throw on a missing record.
    ASSERT_EQ(l.seqs.size(), 2u);
    EXPECT_EQ(l.seqs.at(0), a + c);
    EXPECT_EQ(l.seqs.at(1), "G");
    EXPECT_EQ(l.accs.at(0), acc);
}

// White space before the first record that fills more than a read block:
// looking past it for the format keeps it, so that a FASTA file counts its
// blank lines as lines, and a FASTQ file is still told by its '@'.
TEST_F(References, WhiteSpaceLongerThanABlock) {
    const std::string blank((1 << 20) + 5, '\n');
    const std::string line = std::to_string(blank.size() + 1);
    struct row {
        const char *what;
        std::string text;
        std::map<uint32_t, std::string> seqs;
        std::map<uint32_t, std::string> accs;
        // A part of the expected message; empty when the read must succeed.
        std::string error;
    };
    const std::vector<row> rows = {
        {"FASTA", blank + ">a\nAC\n", {{0, "AC"}}, {{0, "a"}}, ""},
        {"FASTQ", blank + "@a\nAC\n+\nII\n", {{0, "AC"}}, {{0, "a"}}, ""},
        {"text after it is on its own line", blank + "x\n>a\n", {}, {}, "is not FASTA: line " + line + " is text"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(compressed ? "gzip" : "plain");
            const loaded l = load(compressed ? gzip("ws.fa.gz", r.text) : plain("ws.fa", r.text));
            // Searching for an empty string succeeds in any message, so a row that expects no
            // error needs the exact comparison.
            if (r.error.empty())
                EXPECT_EQ(l.error, "");
            else
                EXPECT_NE(l.error.find(r.error), std::string::npos) << l.error;
            // Checked for the refused row as well: its text comes before any header, so both maps
            // must still be empty.
            EXPECT_EQ(l.seqs, r.seqs);
            EXPECT_EQ(l.accs, r.accs);
        }
    }
}

TEST_F(References, ErrorsNameTheFile) {
    struct row {
        const char *what;
        std::string path;
    };
    // Declared outside the block because the table below needs the path after the block's own
    // strings are gone.
    std::string cut_gzip;
    {
        // A gzip file cut short must not pass as a shorter reference.
        const std::string full = gzip("whole.fa.gz", ">a\n" + std::string(100000, 'A') + "\n");
        std::ifstream in(full, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Dropping the second half also drops the trailer with the checksum and length, so the
        // stream has a valid start and no end.
        cut_gzip = plain("cut.fa.gz", bytes.substr(0, bytes.size() / 2));
    }
    // The fixtures are written while the table is built; absent.fa is the one path without a file.
    // In blank.fa the line with a single space counts as text, whereas the wholly empty lines in
    // FileLayouts are accepted before a header.
    const std::vector<row> rows = {
        {"missing file", (dir / "absent.fa").string()},
        {"sequence before the first header", plain("lead.fa", "ACGT\n>a\nAC\n")},
        {"sequence and no header at all", plain("nohead.fa", "ACGT\n")},
        {"blank text before the first header", plain("blank.fa", "\n \n>a\nAC\n")},
        {"compressed sequence before the first header", gzip("lead.fa.gz", "ACGT\r\n>a\r\nAC\r\n")},
        {"truncated gzip", cut_gzip},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const loaded l = load(r.path);
        EXPECT_NE(l.error, "");
        // The path has to appear in full for errors of opening, decompressing and parsing alike.
        EXPECT_NE(l.error.find(r.path), std::string::npos) << l.error;
        EXPECT_EQ(l.error.find('\n'), std::string::npos) << "one line";
    }
}

TEST(SplitString, BeforeTheFirstDelimiter) {
    struct row {
        std::string str, delimiter, expected;
    };
    // Without the delimiter the whole string comes back, and with it at the front the result is
    // empty. A longer delimiter must match as a whole, so "ab-cd" is not cut at "--". A tab stays
    // when the delimiter is a blank, although the reference reader ends an accession at a tab.
    const std::vector<row> rows = {
        {"chr1 first chromosome", " ", "chr1"},
        {"chr1", " ", "chr1"},
        {"", " ", ""},
        {" lead", " ", ""},
        {"a\tb c", " ", "a\tb"},
        {"ab--cd--ef", "--", "ab"},
        {"ab-cd", "--", "ab-cd"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(split_string(r.str, r.delimiter), r.expected) << r.str << " / " << r.delimiter;
    }
}

}  // namespace

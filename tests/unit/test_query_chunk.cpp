// The packed chunks that mapping reads: the same names, sequences, chunk
// boundaries and errors as the records read whole, for small and large
// records, records read ahead and records taken over without a copy.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/query_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// One pass over a file, flattened: names[i] and seqs[i] belong to the same record, while
// chunk_sizes keeps where the chunks were cut, so two readers can be compared on content and
// boundaries separately.
struct read_result {
    std::vector<size_t> chunk_sizes;
    std::vector<std::string> names, seqs;
    std::string error;
};

// Reads through the overload that fills a vector of records. The result serves as the expected
// value for read_packed, so both loops must gather the same things in the same order.
read_result read_whole(const std::string &path, size_t per_chunk) {
    read_result out;
    std::string error;
    query_reader_ptr r = open_query_reader(path, error);
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning void;
    // the check below then returns an empty result.
    EXPECT_NE(r, nullptr) << error;
    if (!r) return out;
    std::vector<query_record> chunk;
    while (read_query_chunk(*r, per_chunk, chunk)) {
        out.chunk_sizes.push_back(chunk.size());
        for (const query_record &rec : chunk) {
            out.names.push_back(rec.name);
            out.seqs.push_back(rec.seq);
        }
    }
    // Asked for only after the loop, because a false return ends it both at the end of input and
    // at a rejected record.
    out.error = query_reader_error(*r);
    return out;
}

read_result read_packed(const std::string &path, size_t per_chunk) {
    read_result out;
    std::string error;
    query_reader_ptr r = open_query_reader(path, error);
    EXPECT_NE(r, nullptr) << error;
    if (!r) return out;
    query_chunk chunk;
    while (read_query_chunk(*r, per_chunk, chunk)) {
        out.chunk_sizes.push_back(chunk.size());
        // Starts non-empty and is reused for the records of a chunk, so an unpack that appended,
        // or left the string alone for an empty sequence, would show as a mismatch.
        std::string seq = "left over";
        for (size_t i = 0; i < chunk.size(); ++i) {
            out.names.emplace_back(chunk[i].name);
            unpack_sequence(chunk[i], seq);
            out.seqs.push_back(seq);
        }
    }
    out.error = query_reader_error(*r);
    return out;
}

// A sequence of n bases, not periodic, so that a misplaced piece shows.
std::string bases(size_t n, unsigned seed) {
    std::string s(n, 'A');
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps, so the text is the same on each run for a given seed. The
        // letter comes from bits 16 and up, as the low bits of such a generator repeat quickly.
        // About one letter in five is an N.
        seed = seed * 1103515245u + 12345u;
        s[i] = "ACGTN"[(seed >> 16) % 5];
    }
    return s;
}

// FASTA lines of 80 characters.
std::string wrapped(const std::string &seq) {
    std::string out;
    // substr stops at the end of the string, so 161 bases give lines of 80, 80 and 1; an empty
    // sequence gives no line at all.
    for (size_t i = 0; i < seq.size(); i += 80) out += seq.substr(i, 80) + "\n";
    return out;
}

TEST(QueryChunk, PackedChunksHoldWhatTheWholeRecordsHold) {
    // beyond the size that shares blocks (an eighth of 4 MB), packed or not:
    // single-line records kept as they stand are taken over, wrapped ones
    // copied
    std::string big = bases(600000, 7), big2 = bases(1500000, 11);
    // Setting bit 0x20 turns an ASCII capital into its lower-case letter, 'A' 0x41 into 'a' 0x61.
    for (size_t i = 0; i < big2.size(); ++i) big2[i] = static_cast<char>(big2[i] | 0x20);
    std::string many;
    // Lengths run from 2000 to 4999, about 10.5 million bases in total, each record with its own
    // seed so that swapped records differ.
    for (int i = 0; i < 3000; ++i) many += ">m" + std::to_string(i) + " comment " + std::to_string(i) + "\n" + wrapped(bases(2000 + static_cast<size_t>(i), static_cast<unsigned>(i)));
    struct row {
        const char *what;
        std::string text;
    };
    const std::vector<row> rows = {
        {"small FASTA with comments and an empty sequence", ">a x y\nACGT\nacgtNN\n>b\n\n>c\tz\nG\n"},
        {"FASTQ, qualities dropped", "@a c\nACGT\n+\nIIII\n@b\nGG\n+b\n!!\n@c\nT\n+\n#\n"},
        {"large records on one line", ">s\nAC\n>big1\n" + big + "\n>t\nGT\n>big2\n" + big2 + "\n>u\nA\n"},
        {"large records wrapped", ">big1\n" + wrapped(big) + ">s\nAC\n>big2\n" + wrapped(big2)},
        {"thousands of records, several shared blocks", many},
        {"a rejected record after good ones", ">a\nAC\n>b\nGT\n@c\nAC\n+\nI\n>d\nA\n"},
    };
    std::string templ = (fs::temp_directory_path() / "kelvane-chunk-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // buffer, and templ names the new directory afterwards.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path dir = templ;
    for (const row &r : rows) {
        const std::string path = (dir / "q.fa").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before either reader opens it. Each row overwrites the one before.
        std::ofstream(path, std::ios::binary) << r.text;
        // The small values cut inside the short rows; 500000 is far above the 3000 records of the
        // longest row.
        for (const size_t per_chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{500000}}) {
            SCOPED_TRACE(std::string(r.what) + ", chunks of " + std::to_string(per_chunk));
            const read_result whole = read_whole(path, per_chunk), packed = read_packed(path, per_chunk);
            EXPECT_EQ(packed.chunk_sizes, whole.chunk_sizes);
            EXPECT_EQ(packed.names, whole.names);
            // A plain comparison keeps a failure short; EXPECT_EQ would print sequences of up to
            // 1.5 million characters.
            EXPECT_TRUE(packed.seqs == whole.seqs);
            EXPECT_EQ(packed.error, whole.error);
            // Without this, two readers that both returned nothing would agree and pass.
            EXPECT_FALSE(whole.names.empty());
        }
    }
    fs::remove_all(dir);
}

std::string unpacked(const query_chunk &chunk, size_t i) {
    std::string out;
    unpack_sequence(chunk[i], out);
    return out;
}

// Every byte comes back, whether the sequence was packed or kept as it
// stands; plain bases with few runs of other bytes are packed.
TEST(QueryChunk, SequencesComeBackByteForByte) {
    const std::string acgt = bases(1000, 3);
    std::string plain = acgt;
    for (char &c : plain)
        if (c == 'N') c = 'A';
    std::string nul_bytes = plain;
    // Bytes 5 and 6 are adjacent and 999 is the last; the row below appends a U, making 1001
    // bytes.
    nul_bytes[5] = '\0';
    nul_bytes[6] = '\x01';
    nul_bytes[999] = '\x03';
    std::string with_runs = plain;
    // Three separate stretches in 1000 bases: one n at the start, 60 Ns inside and two Rs at the
    // end.
    for (size_t i = 100; i < 160; ++i) with_runs[i] = 'N';
    with_runs[0] = 'n';
    with_runs[998] = 'R';
    with_runs[999] = 'R';
    std::string lower = plain;
    for (char &c : lower) c = static_cast<char>(c | 0x20);
    std::string mixed_case = plain;
    // Changes 334 of the 1000 letters, each standing alone between capitals, so the exceptions
    // form many short runs instead of one long one.
    for (size_t i = 0; i < mixed_case.size(); i += 3) mixed_case[i] = static_cast<char>(mixed_case[i] | 0x20);
    struct row {
        const char *what;
        std::string seq;
        bool packed;
    };
    const std::vector<row> rows = {
        {"empty", "", false},
        {"short", "ACG", false},
        {"plain bases, length not a multiple of 4", plain.substr(0, 997), true},
        {"plain bases", plain, true},
        {"every fifth an N", acgt, false},
        {"a few runs, at both ends", with_runs, true},
        {"bytes 0, 1 and 3, U", nul_bytes + "U", true},
        {"lower case", lower, false},
        {"a third lower case", mixed_case, false},
        {"all N", std::string(5000, 'N'), true},
        {"protein", "MKVLAAGIVGLLLAQPSERTWHYDFC", false},
    };
    query_chunk chunk;
    for (const row &r : rows) {
        // add_to_chunk takes a modifiable string and may empty it, so it gets a copy and the row
        // keeps the expected text.
        std::string seq = r.seq;
        add_to_chunk(chunk, r.what, seq);
    }
    ASSERT_EQ(chunk.size(), rows.size());
    std::string out = "left over";
    // Reading starts only after all rows are added, so this also checks that later additions leave
    // earlier records intact.
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(chunk[i].name, rows[i].what);
        // The size counts the sequence's characters, whether or not it is packed.
        EXPECT_EQ(chunk[i].size, rows[i].seq.size());
        EXPECT_EQ(chunk[i].packed, rows[i].packed);
        unpack_sequence(chunk[i], out);
        EXPECT_TRUE(out == rows[i].seq);
    }
}

TEST(QueryChunk, ClearedChunkIsEmptyAndReusable) {
    query_chunk chunk;
    std::string seq = "ACGT";
    add_to_chunk(chunk, "r1", seq);
    // large and kept as it stands: taken over, without a copy
    std::string large;
    // Exactly the 175000 * 4 characters appended below, so the buffer isn't reallocated while it
    // grows.
    large.reserve(700000);
    for (int i = 0; i < 175000; ++i) large += "acgt";
    // Taken before the call, which leaves large empty.
    const std::string copy = large;
    add_to_chunk(chunk, "r2", large);
    EXPECT_TRUE(large.empty());
    ASSERT_EQ(chunk.size(), 2u);
    EXPECT_EQ(chunk[0].name, "r1");
    EXPECT_EQ(unpacked(chunk, 0), "ACGT");
    EXPECT_TRUE(unpacked(chunk, 1) == copy);
    clear_chunk(chunk);
    EXPECT_EQ(chunk.size(), 0u);
    std::string again = "TT";
    // Shorter than the old first record and without a name, so anything left of "r1" or "ACGT"
    // after clearing would show at index 0.
    add_to_chunk(chunk, "", again);
    ASSERT_EQ(chunk.size(), 1u);
    EXPECT_EQ(chunk[0].name, "");
    EXPECT_EQ(unpacked(chunk, 0), "TT");
}

}  // namespace

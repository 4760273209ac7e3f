// The packed chunks that mapping reads: the same names, sequences, chunk
// boundaries and errors as the records read whole, for small and large
// records, records read ahead and records taken over without a copy.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "query_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct read_result {
    std::vector<size_t> chunk_sizes;
    std::vector<std::string> names, seqs;
    std::string error;
};

read_result read_whole(const std::string &path, size_t per_chunk) {
    read_result out;
    std::string error;
    query_reader_ptr r = open_query_reader(path, error);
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
        for (size_t i = 0; i < chunk.size(); ++i) {
            out.names.emplace_back(chunk[i].name);
            out.seqs.emplace_back(chunk[i].seq);
        }
    }
    out.error = query_reader_error(*r);
    return out;
}

// A sequence of n bases, not periodic, so that a misplaced piece shows.
std::string bases(size_t n, unsigned seed) {
    std::string s(n, 'A');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = "ACGTN"[(seed >> 16) % 5];
    }
    return s;
}

// FASTA lines of 80 characters.
std::string wrapped(const std::string &seq) {
    std::string out;
    for (size_t i = 0; i < seq.size(); i += 80) out += seq.substr(i, 80) + "\n";
    return out;
}

TEST(QueryChunk, PackedChunksHoldWhatTheWholeRecordsHold) {
    // beyond the size that shares blocks (an eighth of 4 MB): single-line
    // records are taken over, wrapped ones copied
    const std::string big = bases(600000, 7), big2 = bases(1500000, 11);
    std::string many;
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
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path dir = templ;
    for (const row &r : rows) {
        const std::string path = (dir / "q.fa").string();
        std::ofstream(path, std::ios::binary) << r.text;
        for (const size_t per_chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{500000}}) {
            SCOPED_TRACE(std::string(r.what) + ", chunks of " + std::to_string(per_chunk));
            const read_result whole = read_whole(path, per_chunk), packed = read_packed(path, per_chunk);
            EXPECT_EQ(packed.chunk_sizes, whole.chunk_sizes);
            EXPECT_EQ(packed.names, whole.names);
            EXPECT_TRUE(packed.seqs == whole.seqs);
            EXPECT_EQ(packed.error, whole.error);
            EXPECT_FALSE(whole.names.empty());
        }
    }
    fs::remove_all(dir);
}

TEST(QueryChunk, ClearedChunkIsEmptyAndReusable) {
    query_chunk chunk;
    std::string seq = "ACGT";
    add_to_chunk(chunk, "r1", seq);
    std::string large(700000, 'G');
    add_to_chunk(chunk, "r2", large);
    ASSERT_EQ(chunk.size(), 2u);
    EXPECT_EQ(chunk[0].name, "r1");
    EXPECT_EQ(chunk[0].seq, "ACGT");
    EXPECT_EQ(chunk[1].seq, std::string(700000, 'G'));
    clear_chunk(chunk);
    EXPECT_EQ(chunk.size(), 0u);
    std::string again = "TT";
    add_to_chunk(chunk, "", again);
    ASSERT_EQ(chunk.size(), 1u);
    EXPECT_EQ(chunk[0].name, "");
    EXPECT_EQ(chunk[0].seq, "TT");
}

}  // namespace

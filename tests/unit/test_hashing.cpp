// Nucleotide code, packing, the k-mer hash and the hash lists.
#include <gtest/gtest.h>

#include "index.hpp"

namespace {
// Valid only for codes 0 to 3: a code of 4 would set a bit of the base before it. ACGT gives
// 0b00011011 = 27, so ACGTACGT gives 27 * 256 + 27 = 6939.
uint64_t pack(const std::string &s) {
    uint64_t x = 0;
    for (const char c : s) x = ((x << 2) | seq_nt4_table[static_cast<unsigned char>(c)]) & kmer_mask(static_cast<int>(s.size()));
    return x;
}
}  // namespace

TEST(Hashing, WorkedExamples) {
    struct row { std::string kmer; uint64_t packed; uint64_t hashed; };
    const row rows[] = {
        {"ACGTACGT", 6939, 45203},
        {"CCCCCCCC", 21845, 61784},
        {"GATTACAGATTACAGATTAC", 614486264049ULL, 1096602466006ULL},
    };
    for (const row &r : rows) {
        const int L = static_cast<int>(r.kmer.size());
        EXPECT_EQ(pack(r.kmer), r.packed) << r.kmer;
        EXPECT_EQ(kmer_hash(r.packed, kmer_mask(L)), r.hashed) << r.kmer;
        EXPECT_EQ(make_string_to_hashvalue(r.kmer, L, 0), r.hashed) << r.kmer;
    }
    // A run of T packs to all ones, which must hash to 0 at each of these lengths.
    for (int L = 1; L <= 10; ++L) EXPECT_EQ(make_string_to_hashvalue(std::string(L, 'T'), L, 0), 0u) << L;
}

TEST(Hashing, NucleotideCode) {
    // The counter is an int because a byte-sized one would wrap at 255 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        uint8_t want = 4;
        if (c == 'A' || c == 'a' || b == 0) want = 0;
        if (c == 'C' || c == 'c' || b == 1) want = 1;
        if (c == 'G' || c == 'g' || b == 2) want = 2;
        if (c == 'T' || c == 't' || c == 'U' || c == 'u' || b == 3) want = 3;
        EXPECT_EQ(seq_nt4_table[static_cast<size_t>(b)], want) << b;
    }
}

TEST(Hashing, MaskAndBijectionAtFullWidth) {
    EXPECT_EQ(kmer_mask(8), 0xFFFFu);
    // 31 bases fill 62 bits. From 32 on, a plain shift by 2 * k would be undefined, so the mask
    // has to saturate at all ones.
    EXPECT_EQ(kmer_mask(31), (uint64_t{1} << 62) - 1);
    EXPECT_EQ(kmer_mask(32), ~uint64_t{0});
    EXPECT_EQ(kmer_mask(40), ~uint64_t{0});
    // distinct 32-mers keep distinct hashes
    EXPECT_NE(make_string_to_hashvalue(std::string(32, 'A'), 32, 0),
              make_string_to_hashvalue("C" + std::string(31, 'A'), 32, 0));
}

TEST(Hashing, HashListSkipsInvalidCharacters) {
    std::vector<uint64_t> H;
    std::vector<uint32_t> P;
    const std::string seq = "ACGTNACGTACGTA";
    make_string_to_hashvalues2(seq, H, P, 4, kmer_mask(4));
    // k-mers start at 0 (ACGT), then 5.. 10 after the N at 4
    const std::vector<uint32_t> want_pos = {0, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(P, want_pos);
    ASSERT_EQ(H.size(), P.size());
    for (size_t j = 0; j < P.size(); ++j)
        EXPECT_EQ(H[j], make_string_to_hashvalue(seq, 4, static_cast<int>(P[j])));
    // The eight characters from position 1 are CGTNACGT. A result of 0 is also the hash of a run
    // of T, so 0 alone does not mark a k-mer as invalid.
    EXPECT_EQ(make_string_to_hashvalue(seq, 8, 1), 0u) << "substring over the N";
}

TEST(Hashing, LowerCaseUAndRawCodesHashAsUpperCase) {
    std::vector<uint64_t> a, b, c;
    std::vector<uint32_t> pa, pb, pc;
    make_string_to_hashvalues2("ACGTTGCA", a, pa, 8, kmer_mask(8));
    make_string_to_hashvalues2("acguugca", b, pb, 8, kmer_mask(8));
    // The explicit length is needed because the literal starts with a NUL byte and would otherwise
    // make an empty string.
    make_string_to_hashvalues2(std::string("\0\1\2\3\3\2\1\0", 8), c, pc, 8, kmer_mask(8));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

TEST(KmerSeeds, PackedValuesAtEveryValidKmer) {
    std::string seq = "acgtacgtac";
    const mers_vector seeds = seq_to_kmers(8, seq, 7);
    ASSERT_EQ(seeds.size(), 3u);
    // 6939 is the packed ACGTACGT; its hash would be 45203, so these seeds carry the value without
    // hashing.
    EXPECT_EQ(seeds[0].seed_hash, 6939u);
    for (uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(seeds[j].seq_index, 7u);
        EXPECT_EQ(seeds[j].strobe1_pos, j);
        EXPECT_EQ(seeds[j].strobe2_pos, j);
        EXPECT_EQ(seeds[j].strobe3_pos, j);
    }
    EXPECT_EQ(seq, "ACGTACGTAC") << "uppercased in place";
}

TEST(KmerSeeds, ShortRunsAndInvalidCharacters) {
    std::string empty;
    EXPECT_TRUE(seq_to_kmers(8, empty, 0).empty());
    // The N's leave runs of 7, 7 and 3 bases, each too short for an 8-mer.
    std::string short_runs = "ACGTACGNACGTACGNACG";
    EXPECT_TRUE(seq_to_kmers(8, short_runs, 0).empty());
    // Starts 0 to 2 end before the N and 11 to 13 lie after it; a k-mer from 3 to 10 would cover
    // it.
    std::string with_n = "AAAAAAAAAANAAAAAAAAAA";  // N at 10
    for (const seed &s : seq_to_kmers(8, with_n, 0))
        EXPECT_FALSE(s.strobe1_pos >= 3 && s.strobe1_pos <= 10) << s.strobe1_pos;
}

// Minstrobes and mixed minstrobes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "index.hpp"
#include "seeding_test_support.hpp"

using namespace seeding_test;

namespace {
constexpr uint64_t S = window_sentinel;

// The minstrobe protocols written out per anchor: strobe_fraction < 0 means
// the pure protocol. A window of sentinels has no position at anchor 0 and,
// later, the position the rescan leaves (one before the window, at most N - 1).
mers_vector reference_minstrobes(const std::string &seq, int k, int w_min, int w_max, int strobe_fraction,
                                 uint32_t index) {
    mers_vector out;
    if (static_cast<int64_t>(seq.size()) < w_max) return out;
    const kmer_lists l = hash_lists(seq, k);
    const int64_t N = static_cast<int64_t>(l.H.size());
    for (int64_t i = 0; i + w_min < N; ++i) {
        const uint64_t h = l.H[static_cast<size_t>(i)];
        if (strobe_fraction < 0 || h % 100 < static_cast<uint64_t>(strobe_fraction)) {
            auto [m, q] = sentinel_min(l.H, i + w_min, i + w_max);
            if (!q && i > 0) q = std::min<int64_t>(i - 1 + w_min, N - 1);
            if (!q) continue;
            out.push_back({h / 2 + m / 3, index, l.P[static_cast<size_t>(i)], l.P[static_cast<size_t>(*q)],
                           l.P[static_cast<size_t>(*q)]});
        } else if (i + k < N) {
            out.push_back(kmer_chain(l, 2, k, static_cast<size_t>(i), index));
        }
    }
    return out;
}

mers_vector minstrobes(std::string seq, int k, int w_min, int w_max) {
    return seq_to_minstrobes2(2, k, w_min, w_max, seq, 7);
}

mers_vector mixed(std::string seq, int k, int w_min, int w_max, int fraction) {
    return seq_to_mixedminstrobes2(2, k, w_min, w_max, fraction, seq, 7);
}
}  // namespace

TEST(Minstrobes, WorkedExample) {
    std::mt19937_64 rng(1);
    const std::string seq = random_bases(rng, 119);  // N = 100 at k = 20
    const kmer_lists l = hash_lists(seq, 20);
    ASSERT_EQ(l.H.size(), 100u);
    const mers_vector seeds = minstrobes(seq, 20, 21, 70);
    ASSERT_EQ(seeds.size(), 79u);
    for (uint32_t i = 0; i < 79; ++i) {
        // anchor 0 looks at 21..69, anchor 30 at 51..99, anchor 78 at 99 alone
        const auto [m, q] = sentinel_min(l.H, i + 21, std::min<int64_t>(i + 70, 100));
        ASSERT_TRUE(q);
        const seed want{l.H[i] / 2 + m / 3, 7, i, static_cast<uint32_t>(*q), static_cast<uint32_t>(*q)};
        EXPECT_EQ(seeds[i], want) << "anchor " << i;
    }
    EXPECT_EQ(seeds[78].strobe2_pos, 99u);
    EXPECT_EQ(seeds[78].strobe3_pos, 99u);
}

// TTTTTTTT is the only 8-mer hashing to 0, the smallest value; placed at
// list indices 12, 22 and 40 in a background without T.
TEST(Minstrobes, LeftmostMinimumOnTies) {
    std::mt19937_64 rng(2);
    std::string seq = random_bases(rng, 120, "ACG");
    for (const size_t at : {12, 22, 40}) seq.replace(at, 8, "TTTTTTTT");
    const mers_vector seeds = minstrobes(seq, 8, 9, 30);
    // window of anchor i: [i + 9, i + 30)
    for (uint32_t i = 0; i <= 31; ++i) {
        const uint32_t want = i <= 3 ? 12 : i <= 13 ? 22 : 40;  // fill tie; equal newcomer 40 ignored
        ASSERT_LT(i, seeds.size());
        EXPECT_EQ(seeds[i].strobe2_pos, want) << "anchor " << i;
        EXPECT_EQ(seeds[i].strobe3_pos, want) << "anchor " << i;
    }
    EXPECT_NE(seeds[32].strobe2_pos, 40u);
}

// A 32-mer whose hash is all ones fills the only slot of anchor 0 with a
// value equal to the sentinel: anchor 0 has no second strobe, anchor 1 does.
TEST(Minstrobes, AnchorWithoutMinimumPositionGivesNoSeed) {
    const std::string x = kmer32_hashing_to(S);
    ASSERT_EQ(make_string_to_hashvalue(x, 32, 0), S);
    const std::string seq = "CAGTC" + x + "G";  // N = 7; index 5 is x
    const kmer_lists l = hash_lists(seq, 32);
    ASSERT_EQ(l.H.size(), 7u);
    ASSERT_NE(l.H[6], S);
    const seed want{l.H[1] / 2 + l.H[6] / 3, 7, 1, 6, 6};
    EXPECT_EQ(minstrobes(seq, 32, 5, 6), mers_vector{want});
    EXPECT_EQ(mixed(seq, 32, 5, 6, 100), mers_vector{want});
}

TEST(Minstrobes, LengthGuard) {
    std::string before;
    for (int j = 0; j < 69; ++j) before += "acgt"[j % 4];
    std::string short_seq = before;
    EXPECT_TRUE(seq_to_minstrobes2(2, 20, 21, 70, short_seq, 0).empty());
    EXPECT_EQ(short_seq, before);
    std::string seq = before + "a";
    EXPECT_FALSE(seq_to_mixedminstrobes2(2, 20, 21, 70, 60, seq, 0).empty());
    EXPECT_EQ(seq, upper(before + "a"));
}

TEST(MixedMinstrobes, FractionsHundredAndZero) {
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 10; ++trial) {
        const std::string seq = varied_sequence(rng, 150 + rng() % 200);
        EXPECT_EQ(mixed(seq, 20, 21, 70, 100), minstrobes(seq, 20, 21, 70)) << seq;
        const kmer_lists l = hash_lists(seq, 20);
        const mers_vector kmer_seeds = mixed(seq, 20, 21, 70, 0);
        const size_t N = l.H.size();
        ASSERT_EQ(kmer_seeds.size(), N > 21 ? N - 21 : 0) << seq;
        for (size_t i = 0; i < kmer_seeds.size(); ++i) {
            const seed want{l.H[i] / 2 + l.H[i + 20] / 3, 7, l.P[i], l.P[i + 20], l.P[i + 20]};
            EXPECT_EQ(kmer_seeds[i], want) << "anchor " << i;
        }
    }
}

// With k > w_min the last anchors' k-mer seeds lack their second k-mer: they
// give no seed, while the minstrobes after them still do.
TEST(MixedMinstrobes, MissingSecondKmerSkipsOnlyThatAnchor) {
    std::mt19937_64 rng(4);
    const std::string seq = random_bases(rng, 120);
    const kmer_lists l = hash_lists(seq, 30);  // N = 91
    EXPECT_EQ(mixed(seq, 30, 2, 12, 0).size(), l.H.size() - 30);
    const mers_vector half = mixed(seq, 30, 2, 12, 50);
    EXPECT_EQ(half, reference_minstrobes(seq, 30, 2, 12, 50, 7));
    EXPECT_TRUE(std::any_of(half.begin(), half.end(), [&](const seed &s) { return s.strobe1_pos + 30 >= l.H.size(); }));
}

TEST(Minstrobes, MatchReferenceOnRandomSequences) {
    struct params { int k, w_min, w_max; };
    const params sets[] = {{8, 9, 30}, {10, 0, 4}, {12, 5, 6}, {16, 2, 11}, {20, 21, 70}, {32, 3, 40}};
    std::mt19937_64 rng(5);
    for (const params &p : sets) {
        for (int trial = 0; trial < 60; ++trial) {
            const std::string seq = varied_sequence(rng, rng() % 260);
            SCOPED_TRACE(testing::Message() << "k " << p.k << " w " << p.w_min << ".." << p.w_max << " seq " << seq);
            EXPECT_EQ(minstrobes(seq, p.k, p.w_min, p.w_max), reference_minstrobes(seq, p.k, p.w_min, p.w_max, -1, 7));
            EXPECT_EQ(minstrobes(seq, p.k, p.w_min, p.w_max), minstrobes(upper(seq), p.k, p.w_min, p.w_max));
            for (const int f : {0, 37, 60, 100})
                EXPECT_EQ(mixed(seq, p.k, p.w_min, p.w_max, f), reference_minstrobes(seq, p.k, p.w_min, p.w_max, f, 7))
                    << "fraction " << f;
        }
    }
}

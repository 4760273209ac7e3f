// Multistrobes: two strobes of variable lengths adding up to 2k, and the end
// of the sequence.
#ifdef KELVANE_MULTISTROBES

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "index.hpp"
#include "seeding_test_support.hpp"

using namespace seeding_test;

namespace {

// Hash of the L characters at p, or 0 when one is invalid; packed from scratch.
uint64_t slow_substring_hash(const std::string &seq, int64_t p, int64_t L) {
    const uint64_t mask = kmer_mask(static_cast<int>(L));
    uint64_t x = 0;
    for (int64_t q = p; q < p + L; ++q) {
        const uint8_t c = seq_nt4_table[static_cast<unsigned char>(seq[static_cast<size_t>(q)])];
        if (c > 3) return 0;
        x = ((x << 2) | c) & mask;
    }
    return kmer_hash(x, mask);
}

mers_vector slow_multistrobes2(int k, int kb, int w_min, int w_max, std::string &seq, uint32_t index) {
    mers_vector out;
    if (w_max < 0 || static_cast<uint64_t>(w_max) > seq.size()) return out;
    seq = upper(std::move(seq));
    const kmer_lists l = slow_hash_lists(seq, kb);
    const int64_t N = static_cast<int64_t>(l.H.size());
    const int64_t len = static_cast<int64_t>(seq.size());
    const uint64_t M = 2 * static_cast<uint64_t>(k - kb);
    for (int64_t i = 0; i < N; ++i) {
        const int64_t L1 = kb + static_cast<int64_t>(l.H[i] % M), L2 = 2 * k - L1;
        const int64_t a = i + w_min - k + L1;
        int64_t b = i + w_max - k + L1;
        if (b > N - 1) {
            if (a + 1 >= N) break;
            b = N - 1;
        }
        if (l.P[i] + L1 > len) continue;  // the first strobe would run past the end
        const uint64_t m = slow_substring_hash(seq, l.P[i], L1);
        std::optional<int64_t> g;
        for (int64_t j = a; j <= b; ++j) {
            if (j < 0 || l.P[j] + L2 > len) continue;  // the second strobe would run past the end
            if (!g || (m ^ l.H[j]) < (m ^ l.H[*g])) g = j;
        }
        if (!g) continue;
        const uint64_t w = slow_substring_hash(seq, l.P[*g], L2);
        const uint32_t end = static_cast<uint32_t>(l.P[*g] + L2 - kb);
        out.push_back({m / 2 + w / 3, index, l.P[i], end, end});
    }
    return out;
}

}  // namespace

TEST(Multistrobes, StrobeLengthsFollowTheAnchorHashModuloThirty) {
    // k = 20, k_boundary = 5: 30 options. Remainder 0 gives strobes of 5 and 35
    // characters (window i + 6 .. i + 55), remainder 29 gives 34 and 6
    // (window i + 35 .. i + 84).
    std::mt19937_64 rng(31);
    std::string seq = random_bases(rng, 4000);
    const std::string orig = seq;
    const kmer_lists l = slow_hash_lists(seq, 5);
    const mers_vector seeds = seq_to_multistrobes2(2, 20, 5, 21, 70, seq, 6);
    int seen0 = 0, seen29 = 0;
    for (size_t i = 0; i + 84 < l.H.size(); ++i) {
        const uint64_t rem = l.H[i] % 30;
        if (rem != 0 && rem != 29) continue;
        const size_t L1 = rem == 0 ? 5 : 34, L2 = 40 - L1;
        const uint64_t m = slow_substring_hash(orig, static_cast<int64_t>(i), static_cast<int64_t>(L1));
        const size_t g = argmin_xor(l.H, i + L1 + 1, i + L1 + 50, m);
        const uint64_t w = slow_substring_hash(orig, static_cast<int64_t>(g), static_cast<int64_t>(L2));
        const uint32_t end = static_cast<uint32_t>(g + L2 - 5);
        ASSERT_EQ(seeds[i], (seed{m / 2 + w / 3, 6, uint32_t(i), end, end})) << "anchor " << i;
        // the seed ends where its second strobe ends; the strobes cover 2k
        EXPECT_EQ(seeds[i].strobe3_pos + 5, g + L2);
        EXPECT_EQ(L1 + L2, 40u);
        (rem == 0 ? seen0 : seen29)++;
    }
    EXPECT_GT(seen0, 0);
    EXPECT_GT(seen29, 0);
}

TEST(Multistrobes, SecondStrobesNeverRunPastTheEnd) {
    // Defaults on a sequence without Ns: an anchor i needs at least 41
    // characters (strobes of 2k plus the gap of w_min - k). Anchors after that
    // have no candidate left and give no seed, until the stop rule ends the scan.
    std::mt19937_64 rng(32);
    for (const size_t len : {size_t(70), size_t(100), size_t(1000)}) {
        std::string seq = random_bases(rng, len);
        const mers_vector seeds = seq_to_multistrobes2(2, 20, 5, 21, 70, seq, 0);
        ASSERT_EQ(seeds.size(), len - 40) << "length " << len;
        for (size_t i = 0; i < seeds.size(); ++i) {
            EXPECT_EQ(seeds[i].strobe1_pos, i);
            EXPECT_LE(seeds[i].strobe3_pos + 5, len);
        }
    }
}

TEST(Multistrobes, MatchesTheReference) {
    struct params { int k, kb, w_min, w_max; };
    const params settings[] = {
        {20, 5, 21, 70},  // the defaults
        {12, 6, 6, 20},   // w_min = k - k_boundary, the smallest the settings allow
        {10, 8, 2, 9},
        {32, 5, 27, 40},  // strobes longer than 32 characters
        {9, 5, 4, 4},     // w_min = w_max
        {20, 5, 0, 10},   // below the settings' w_min: first strobes can run past the end
    };
    std::mt19937_64 rng(33);
    for (const params p : settings) {
        for (const size_t len : {size_t(0), size_t(p.w_max), size_t(60), size_t(200), size_t(1200)}) {
            const std::string base = messy_sequence(rng, len, 10, 140);
            std::string got_seq = base, want_seq = base;
            const mers_vector got = seq_to_multistrobes2(2, p.k, p.kb, p.w_min, p.w_max, got_seq, 2);
            ASSERT_EQ(got, slow_multistrobes2(p.k, p.kb, p.w_min, p.w_max, want_seq, 2))
                << "k " << p.k << " kb " << p.kb << " w " << p.w_min << ".." << p.w_max << " len " << len;
            ASSERT_EQ(got_seq, want_seq);
            for (const seed &s : got) EXPECT_LE(s.strobe3_pos + static_cast<uint32_t>(p.kb), len);
        }
    }
}

TEST(Multistrobes, LengthGuardLeavesShortSequencesUntouched) {
    std::string s(69, 'g');
    EXPECT_TRUE(seq_to_multistrobes2(2, 20, 5, 21, 70, s, 0).empty());
    EXPECT_EQ(s, std::string(69, 'g'));
}

// The library reports to its caller instead of ending the process.
TEST(Multistrobes, OrdersOtherThanTwoAreRefusedToTheCaller) {
    std::string s = "ACGTACGTACGT";
    try {
        seq_to_multistrobes(4, 20, 5, 21, 70, s, 0);
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Multistrobes are just implemeted for order 2.");
    }
    EXPECT_EQ(s, "ACGTACGTACGT");
}

#endif  // KELVANE_MULTISTROBES

// Altstrobes: short and long strobes, their candidate ranges, the remembered
// strobe and the alternation kept across anchors.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "index.hpp"
#include "seeding_test_support.hpp"

using namespace seeding_test;

namespace {

// The order of the two appends in slow_lists fixes the layout of P: k-mer j has its start at P[j],
// k2-mer j at P[H.size() + j]. The reference functions index P with a plain list index, so an
// index below H.size() reads a k-mer start, whichever list it was found in.
struct alt_lists {
    std::vector<uint64_t> H, H2;
    std::vector<uint32_t> P;  // k-mer coordinates, then k2-mer coordinates
};

// Both hash lists of seq, from scratch.
alt_lists slow_lists(const std::string &seq, int k, int k2) {
    alt_lists l;
    append_slow_hash_list(seq, k, l.H, l.P);
    append_slow_hash_list(seq, k2, l.H2, l.P);
    return l;
}

// index counts entries of the hash list that was searched, not bases. The default, index 0 and
// hash 0, is what a search returns when it finds nothing and no strobe has been chosen before.
struct strobe {
    int64_t index = 0;
    uint64_t hash = 0;
};

// The smallest r XOR hash over the indices of [a, b] present in the list,
// lowest index on ties; `rem` when there is none.
strobe slow_choose(const std::vector<uint64_t> &list, int64_t a, int64_t b, uint64_t r, strobe rem) {
    bool found = false;
    strobe best;
    for (int64_t j = a; j <= b; ++j) {
        // Clips the range to the list. With 5 entries, [3, 9] looks at 3 and 4, while [7, 9] has
        // no candidate and yields rem.
        if (j < 0 || j >= static_cast<int64_t>(list.size())) continue;
        if (!found || (r ^ list[j]) < (r ^ best.hash)) best = {j, list[j]};
        found = true;
    }
    return found ? best : rem;
}

// A sequence shorter than guard is refused and keeps its letters; one of exactly guard characters
// passes and is put in upper case in place. The tests compare the sequence afterwards as well as
// the seeds.
bool slow_prepare(int64_t guard, std::string &seq) {
    if (guard < 0 || static_cast<uint64_t>(guard) > seq.size()) return false;
    seq = upper(std::move(seq));
    return true;
}

// The parity of the anchor's k-mer hash sets the order: even takes a k-mer and then a k2-mer, odd
// the reverse. A k2-mer gives two coordinates, its start and the one k entries on, so each seed
// has three.
mers_vector slow_altstrobes2(int k, int k2, int w_min, int w_max, std::string &seq, uint32_t index) {
    mers_vector out;
    if (!slow_prepare(w_max, seq)) return out;
    const alt_lists l = slow_lists(seq, k, k2);
    const int64_t N = static_cast<int64_t>(l.H.size()), N2 = static_cast<int64_t>(l.H2.size());
    const int64_t NP = static_cast<int64_t>(l.P.size());
    // Half the difference of the lengths, rounded down: 10 for 20 and 40, 2 for 10 and 15.
    const int64_t c = (k2 - k) / 2;
    strobe rem;
    for (int64_t i = 0; i < N; ++i) {
        // Near the end the window is cut at N - 1. With N = 100 and w_max = 70, anchors 0 to 29
        // have a full window.
        const bool full = i + w_max <= N - 1;
        if (l.H[i] % 2 == 0) {
            // This ends the whole scan, not just this anchor. For N = 100, w_min = 21 and c = 10
            // it fires at the first even anchor from 68 on; the odd rule below does so from 78 on.
            if (!full && i + w_min + c + 1 >= N) break;
            // The cut end N - 1 belongs to the k-mer list, even though H2 is searched; slow_choose
            // drops the indices past the end of H2.
            const strobe d = slow_choose(l.H2, i + w_min + c, full ? i + w_max + c : N - 1, l.H[i], rem);
            // The third coordinate must lie inside P. The test stands before rem is updated, so a
            // strobe given up here is not remembered for later anchors.
            if (d.index + k >= NP) continue;
            rem = d;
            out.push_back({l.H[i] / 2 + d.hash / 3, index, l.P[i], l.P[d.index], l.P[d.index + k]});
        } else {
            if (!full && i + w_min + 1 >= N) break;
            // An odd anchor needs the k2-mer at its own index for its key. Where there is none the
            // anchor is skipped and the scan goes on, since later even anchors can still give
            // seeds.
            if (i >= N2 || i + k >= NP) continue;
            const uint64_t f = l.H2[i];
            const strobe d = slow_choose(l.H, i + w_min - c, full ? i + w_max - c : N - 1, f, rem);
            rem = d;
            out.push_back({f / 2 + d.hash / 3, index, l.P[i], l.P[i + k], l.P[d.index]});
        }
    }
    return out;
}

mers_vector slow_altstrobes(int n, int k, int k2, int w_min, int w_max, std::string &seq,
                            uint32_t index) {
    mers_vector out;
    if (!slow_prepare(static_cast<int64_t>(n - 1) * w_max, seq)) return out;
    const alt_lists l = slow_lists(seq, k, k2);
    const int64_t N = static_cast<int64_t>(l.H.size()), N2 = static_cast<int64_t>(l.H2.size());
    const int64_t c = (k2 - k) / 2;
    // rem and flag live outside the anchor loop. A search with no candidate therefore repeats the
    // last strobe, which may come from the previous anchor and from the other list.
    strobe rem;
    bool flag = true;
    for (int64_t i = 0; i < N; ++i) {
        // The skip comes before the strobe loop, so such an anchor leaves flag and rem as they
        // were.
        if (l.H[i] % 2 == 1 && i >= N2) continue;
        std::vector<int64_t> idx(static_cast<size_t>(n), i);
        std::vector<uint64_t> hs(static_cast<size_t>(n), l.H[i]);
        uint64_t r = l.H[i];
        // An odd anchor starts with a long strobe, so its k2-mer hash replaces the k-mer hash both
        // as search key and in the sum.
        if (l.H[i] % 2 == 1) r = hs[0] = l.H2[i];
        int64_t b = i;
        for (int s = 1; s < n; ++s) {
            if (flag) {
                rem = slow_choose(l.H, b + w_min + c, b + w_max - c, r, rem);
                // The next window is counted from the end of this one, not from the strobe chosen
                // in it. A short step moves b by w_max - c and a long one by w_max + c, so a pair
                // moves it by 2 * w_max.
                b += w_max - c;
            } else {
                rem = slow_choose(l.H2, b + w_min - c, b + w_max + c, r, rem);
                b += w_max + c;
            }
            idx[s] = rem.index;
            hs[s] = rem.hash;
            // The key gathers the hashes chosen so far, so each strobe depends on all those before
            // it in the same seed.
            r ^= rem.hash;
            flag = !flag;
        }
        uint64_t hash = 0;
        for (int s = 0; s < n; ++s) hash += hs[s] / static_cast<uint64_t>(n + s);
        // Strobes between the second and the last enter the hash but have no coordinate in the
        // seed. With n = 2 both coordinates are those of strobe 1.
        out.push_back({hash, index, l.P[i], l.P[idx[1]], l.P[idx[n - 1]]});
    }
    return out;
}

}  // namespace

TEST(Altstrobes, TwoStrobeCandidateRangesWithCTen) {
    // k = 20, k2 = 40, w_min = 21, w_max = 70: c = 10. An even anchor searches
    // k2-mers i + 31 .. i + 80, an odd one k-mers i + 11 .. i + 60.
    std::mt19937_64 rng(21);
    std::string seq = random_bases(rng, 1200);
    const alt_lists l = slow_lists(seq, 20, 40);
    const mers_vector seeds = seq_to_altstrobes2(2, 20, 40, 21, 70, seq, 4);
    const size_t N = l.H.size();
    // 1200 bases without N hold 1181 20-mers and 1161 40-mers. With nothing left out, list index
    // and coordinate are equal, which the expected seeds below rely on.
    ASSERT_EQ(l.H2.size(), N - 20);
    // Makes seeds[i] valid in the loop, which ends at anchor 1080.
    ASSERT_GE(seeds.size(), N - 70);
    int even = 0, odd = 0;
    for (size_t i = 0; i + 80 <= l.H2.size() - 1; ++i) {  // both ranges inside their lists
        const seed &s = seeds[i];
        ASSERT_EQ(s.strobe1_pos, i);
        if (l.H[i] % 2 == 0) {
            const size_t d = argmin_xor(l.H2, i + 31, i + 80, l.H[i]);
            EXPECT_EQ(s, (seed{l.H[i] / 2 + l.H2[d] / 3, 4, uint32_t(i), uint32_t(d), uint32_t(d + 20)}));
            ++even;
        } else {
            const size_t d = argmin_xor(l.H, i + 11, i + 60, l.H2[i]);
            EXPECT_EQ(s, (seed{l.H2[i] / 2 + l.H[d] / 3, 4, uint32_t(i), uint32_t(i + 20), uint32_t(d)}));
            ++odd;
        }
    }
    // Guards against an empty proof: both kinds of anchor must have been checked often.
    EXPECT_GT(even, 100);
    EXPECT_GT(odd, 100);
}

TEST(Altstrobes, FourStrobesAlternateShortAndLongAcrossAnchors) {
    // Anchor 0: short, long, short; the flag, flipped three times, makes
    // anchor 1 start long. Windows follow the end of the previous window.
    std::mt19937_64 rng(22);
    std::string seq = random_bases(rng, 800);
    const alt_lists l = slow_lists(seq, 20, 40);
    const mers_vector seeds = seq_to_altstrobes(4, 20, 40, 21, 70, seq, 0);
    ASSERT_GE(seeds.size(), 2u);
    const auto first_key = [&](size_t i) { return l.H[i] % 2 ? l.H2[i] : l.H[i]; };

    uint64_t r = first_key(0);
    const size_t a1 = argmin_xor(l.H, 31, 60, r);        // short: b + 31 .. b + 60, b = 0
    const uint64_t h1 = l.H[a1];
    const size_t a2 = argmin_xor(l.H2, 71, 140, r ^ h1);  // long: b = 60
    const uint64_t h2 = l.H2[a2];
    const size_t a3 = argmin_xor(l.H, 171, 200, r ^ h1 ^ h2);  // short: b = 140
    const uint64_t h3 = l.H[a3];
    // a2 shows up through h2 alone, as the seed has no field for the third of four strobes.
    EXPECT_EQ(seeds[0], (seed{r / 4 + h1 / 5 + h2 / 6 + h3 / 7, 0, 0, uint32_t(a1), uint32_t(a3)}));

    r = first_key(1);
    const size_t b1 = argmin_xor(l.H2, 12, 81, r);  // long: b + 11 .. b + 80, b = 1
    const uint64_t g1 = l.H2[b1];
    const size_t b2 = argmin_xor(l.H, 112, 141, r ^ g1);  // short: b = 81
    const uint64_t g2 = l.H[b2];
    const size_t b3 = argmin_xor(l.H2, 152, 221, r ^ g1 ^ g2);  // long: b = 141
    const uint64_t g3 = l.H2[b3];
    EXPECT_EQ(seeds[1], (seed{r / 4 + g1 / 5 + g2 / 6 + g3 / 7, 0, 1, uint32_t(b1), uint32_t(b3)}));
}

TEST(Altstrobes, GenericGivesASeedAtEveryAnchorButOddOnesWithoutALongStrobe) {
    std::mt19937_64 rng(23);
    const std::string base = random_bases(rng, 700);
    {
        std::string seq = base;  // k2 = k: both lists are equal, nothing is skipped
        // 700 bases give 689 12-mers. Late anchors whose windows lie past the list still give
        // seeds, from the remembered strobe.
        const size_t N = slow_lists(seq, 12, 12).H.size();
        const mers_vector seeds = seq_to_altstrobes(4, 12, 12, 13, 50, seq, 0);
        ASSERT_EQ(seeds.size(), N);
        for (size_t i = 0; i < N; ++i) EXPECT_EQ(seeds[i].strobe1_pos, i);
    }
    std::string seq = base;
    const alt_lists l = slow_lists(seq, 20, 40);
    const mers_vector seeds = seq_to_altstrobes(4, 20, 40, 21, 70, seq, 0);
    std::vector<uint32_t> want_anchors;
    for (size_t i = 0; i < l.H.size(); ++i)
        if (l.H[i] % 2 == 0 || i < l.H2.size()) want_anchors.push_back(static_cast<uint32_t>(i));
    ASSERT_LT(want_anchors.size(), l.H.size());  // some odd anchor among the last 20
    std::vector<uint32_t> got_anchors;
    for (const seed &s : seeds) got_anchors.push_back(s.strobe1_pos);
    EXPECT_EQ(got_anchors, want_anchors);
}

TEST(Altstrobes, OddAnchorWithoutALongStrobeIsSkippedAndTheScanGoesOn) {
    // Runs of 12 valid characters give k-mers (k = 8) but no k2-mers (k2 = 16),
    // so the tail of the k-mer list has no k2-mer partners.
    std::mt19937_64 rng(24);
    // The 120 bases give 113 8-mers and 105 16-mers, and each run of 12 adds five 8-mers and no
    // 16-mer: N = 153 and N2 = 105.
    std::string seq = random_bases(rng, 120);
    for (int r = 0; r < 8; ++r) {
        seq += 'N';
        seq += random_bases(rng, 12);
    }
    const std::string base = seq;
    const alt_lists l = slow_lists(seq, 8, 16);
    const size_t N = l.H.size(), N2 = l.H2.size();
    ASSERT_GT(N - N2, 10u);
    const mers_vector seeds = seq_to_altstrobes2(2, 8, 16, 4, 10, seq, 0);
    bool skipped = false, seed_after_skip = false;
    // With w_min = 4 and c = 4 an even anchor ends the scan once i + 9 >= N, and an odd one once i
    // + 5 >= N, so this bound stays clear of both.
    for (size_t i = N2; i + 9 < N; ++i) {  // before the end rule can fire
        bool present = false;
        // Compares coordinates, as the N characters shift them away from list indices: k-mer 113
        // starts at base 121.
        for (const seed &s : seeds) present = present || s.strobe1_pos == l.P[i];
        if (l.H[i] % 2) {
            EXPECT_FALSE(present) << "odd anchor " << i;
            skipped = true;
        } else {
            EXPECT_TRUE(present) << "even anchor " << i;
            seed_after_skip = seed_after_skip || skipped;
        }
    }
    EXPECT_TRUE(skipped);
    EXPECT_TRUE(seed_after_skip);
    std::string again = base;
    EXPECT_EQ(seeds, slow_altstrobes2(8, 16, 4, 10, again, 0));
}

TEST(Altstrobes, LengthGuardLeavesShortSequencesUntouched) {
    // One character below the guard of 70. Lower case that survives shows that the sequence was
    // refused before it was changed; 70 characters, at the end of this test, come back in upper
    // case.
    std::string s2(69, 'c');
    EXPECT_TRUE(seq_to_altstrobes2(2, 20, 40, 21, 70, s2, 0).empty());
    EXPECT_EQ(s2, std::string(69, 'c'));
    std::string s4(209, 'c');  // guard 3 * 70
    EXPECT_TRUE(seq_to_altstrobes(4, 20, 40, 21, 70, s4, 0).empty());
    EXPECT_EQ(s4, std::string(209, 'c'));
    std::string s0(500, 'c');  // n = 0: a negative guard
    EXPECT_TRUE(seq_to_altstrobes(0, 20, 40, 21, 70, s0, 0).empty());
    std::string s70(70, 'c');
    seq_to_altstrobes2(2, 20, 40, 21, 70, s70, 0);
    EXPECT_EQ(s70, std::string(70, 'C'));
}

TEST(Altstrobes, BothFunctionsMatchTheReference) {
    struct params { int k, k2, w_min, w_max; };
    const params settings[] = {
        {20, 40, 21, 70},  // the defaults, c = 10
        {8, 8, 9, 30},     // equal lengths, c = 0
        {10, 15, 11, 40},  // odd difference, c = 2
        {8, 30, 11, 20},   // c = w_min
        {12, 14, 1, 4},    // narrow windows, c = 1
        {9, 20, 5, 5},     // w_min = w_max
        {32, 40, 33, 60},  // the longest short strobe, a long one past 32
        {20, 24, 2, 5},    // lists shorter than k: coordinate reads near the end
    };
    std::mt19937_64 rng(25);
    for (const params p : settings) {
        // w_max and 3 * w_max are the guards for two and four strobes, met exactly. The loop below
        // adds each length from k to 2 * k2, where the lists are short or empty and the end rules
        // decide.
        std::vector<size_t> lengths = {0, 40, size_t(p.w_max), size_t(3 * p.w_max), 700};
        for (int len = p.k; len <= 2 * p.k2; ++len) lengths.push_back(static_cast<size_t>(len));
        for (const size_t len : lengths) {
            // 2 % Ns: often enough that runs too short for a k2-mer occur
            const std::string base = len < 100 ? random_bases(rng, len) : messy_sequence(rng, len, 20, 130);
            // Both functions change their argument, so each gets its own copy, renewed for each n;
            // comparing the copies afterwards checks the change to upper case.
            std::string got_seq = base, want_seq = base;
            ASSERT_EQ(seq_to_altstrobes2(2, p.k, p.k2, p.w_min, p.w_max, got_seq, 5),
                      slow_altstrobes2(p.k, p.k2, p.w_min, p.w_max, want_seq, 5))
                << "n 2 k " << p.k << " k2 " << p.k2 << " w " << p.w_min << ".." << p.w_max << " len " << len;
            ASSERT_EQ(got_seq, want_seq);
            for (const int n : {2, 4, 6}) {
                got_seq = base;
                want_seq = base;
                ASSERT_EQ(seq_to_altstrobes(n, p.k, p.k2, p.w_min, p.w_max, got_seq, 5),
                          slow_altstrobes(n, p.k, p.k2, p.w_min, p.w_max, want_seq, 5))
                    << "n " << n << " k " << p.k << " k2 " << p.k2 << " w " << p.w_min << ".." << p.w_max
                    << " len " << len;
                ASSERT_EQ(got_seq, want_seq);
            }
        }
    }
}

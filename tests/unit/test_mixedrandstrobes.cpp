// Mixed randstrobes: the kind test, the k-mer seeds, and the end of the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "index.hpp"
#include "seeding_test_support.hpp"

using namespace seeding_test;

namespace {

// The randstrobe of anchor i written straight from its definition; nothing on
// a stop. `last` is the last strobe picked in the call (empty windows repeat it).
std::optional<seed> slow_randstrobe(int n, int w_min, int w_max, const kmer_lists &l, int64_t i,
                                    uint32_t index, std::optional<int64_t> &last) {
    const int64_t N = static_cast<int64_t>(l.H.size());
    // Counts how far the last window would reach past the list; it stays 0 while all windows fit.
    int64_t over = 0;
    if (i + (n - 1) * static_cast<int64_t>(w_max) > N - 1) {
        // The anchor is given up when even the shortest offsets leave no room. With n = 2, w_min =
        // 21 and N = 100, anchor 77 still passes (99 < 100) and anchor 78 stops.
        if (i + (n - 1) * static_cast<int64_t>(w_min) + 1 >= N) return std::nullopt;
        over = i + (n - 1) * static_cast<int64_t>(w_max) - N;
    }
    // The key selects strobes and the hash is what gets stored; they develop separately. XORing
    // each pick into the key makes a later choice depend on all earlier ones. The hash divides by
    // n, n + 1 and so on, so swapping two strobes generally changes it.
    uint64_t key = l.H[i];
    uint64_t hash = l.H[i] / static_cast<uint64_t>(n);
    std::vector<int64_t> picked = {i};
    for (int m = 2; m <= n; ++m) {
        // Near the end the windows shift left by growing shares of the overhang. With n = 3,
        // windows 16..40, N = 100 and i = 40, the overhang is 20: the second strobe is sought in
        // 56..70 and the third in 86..100, which the clamp below cuts to 99.
        int64_t a = i + w_min + (m - 2) * static_cast<int64_t>(w_max) - ((m - 2) * over) / 2;
        int64_t b = i + (m - 1) * static_cast<int64_t>(w_max) - ((m - 1) * over) / 2;
        a = std::max<int64_t>(a, 0);  // with w_min 0 a shrunk window can start before the list
        b = std::min(b, N - 1);  // binds the last window only, for settings that pass
        std::optional<int64_t> best;
        // Both ends are included, and the strict comparison keeps the leftmost position on equal
        // values.
        for (int64_t j = a; j <= b; ++j)
            if (!best || (key ^ l.H[j]) < (key ^ l.H[*best])) best = j;
        // An empty window repeats the previous pick, which may come from an earlier anchor.
        // Anchors must therefore be processed in ascending order with the same variable. Before
        // any pick exists there is nothing to repeat, and the result is a stop.
        if (!best) best = last;
        if (!best) return std::nullopt;
        last = best;
        key ^= l.H[*best];
        hash += l.H[*best] / static_cast<uint64_t>(n + m - 1);
        picked.push_back(*best);
    }
    // A seed has room for three positions, so the second and the last pick are stored. For n = 2
    // they are the same; for n = 4 the third pick shows in the hash alone.
    return seed{hash, index, l.P[i], l.P[picked[1]], l.P[picked.back()]};
}

mers_vector slow_mixed(int n, int k, int w_min, int w_max, int fraction, std::string &seq,
                       uint32_t index) {
    mers_vector out;
    // Computed in 64 bits. A sequence shorter than the guard returns before the upper-casing
    // below, so the caller's string stays as it was; a length equal to the guard goes on.
    const int64_t guard = static_cast<int64_t>(n - 1) * w_max;
    if (guard < 0 || static_cast<uint64_t>(guard) > seq.size()) return out;
    seq = upper(std::move(seq));
    const kmer_lists l = slow_hash_lists(seq, k);
    const int64_t N = static_cast<int64_t>(l.H.size());
    // Lives outside the loop because picks carry over from one anchor to the next.
    std::optional<int64_t> last;
    for (int64_t i = 0; i < N; ++i) {
        // The anchor's own hash decides its kind: fraction 0 makes no anchor a randstrobe and 100
        // makes all of them one.
        if (l.H[i] % 100 < static_cast<uint64_t>(fraction)) {
            const std::optional<seed> s = slow_randstrobe(n, w_min, w_max, l, i, index, last);
            // A randstrobe that cannot be formed ends the whole scan, whereas a k-mer seed that
            // does not fit is merely passed over. The tail of the result depends on this
            // difference.
            if (!s) break;
            out.push_back(*s);
        } else if (i + (n - 1) * static_cast<int64_t>(k) <= N - 1) {
            out.push_back(kmer_chain(l, n, k, static_cast<size_t>(i), index));
        }
    }
    return out;
}

using mixed_fn = mers_vector (*)(int, int, int, int, int, std::string &, uint32_t);
using plain_fn = mers_vector (*)(int, int, int, int, std::string &, uint32_t);

// Two and three strobes have functions of their own; other values of n go to the general one.
// Tests that include 4 or 5 are needed to reach it.
mixed_fn mixed_for(int n) {
    return n == 2 ? seq_to_mixedrandstrobes2 : n == 3 ? seq_to_mixedrandstrobes3 : seq_to_mixedrandstrobes;
}
plain_fn plain_for(int n) {
    return n == 2 ? seq_to_randstrobes2 : n == 3 ? seq_to_randstrobes3 : seq_to_randstrobes;
}

// The anchor (list index) of every seed, found through its first coordinate.
std::vector<int64_t> anchors_of(const mers_vector &seeds, const kmer_lists &l) {
    std::vector<int64_t> out;
    for (const seed &s : seeds) {
        // Binary search, which relies on the coordinates in P ascending. Coordinates and list
        // indices drift apart once an N has been skipped.
        const auto it = std::lower_bound(l.P.begin(), l.P.end(), s.strobe1_pos);
        out.push_back(it - l.P.begin());
    }
    return out;
}

}  // namespace

TEST(MixedRandstrobes, FullFractionEqualsRandstrobes) {
    std::mt19937_64 rng(11);
    const std::string base = messy_sequence(rng, 1500, 10, 140);
    for (const int n : {2, 3, 4, 5}) {
        // Separate copies, because the functions change the sequence they are given.
        std::string a = base, b = base;
        const mers_vector mixed = mixed_for(n)(n, 15, 16, 40, 100, a, 7);
        const mers_vector plain = plain_for(n)(n, 15, 16, 40, b, 7);
        EXPECT_EQ(mixed, plain) << "n = " << n;
        // Two empty results would also compare equal, so the comparison needs this check.
        EXPECT_FALSE(mixed.empty());
    }
}

TEST(MixedRandstrobes, ZeroFractionGivesKmerSeeds) {
    std::mt19937_64 rng(12);
    std::string seq = random_bases(rng, 600);
    const kmer_lists l = slow_hash_lists(seq, 20);
    const mers_vector seeds = seq_to_mixedrandstrobes2(2, 20, 21, 70, 0, seq, 3);
    // every anchor with its second k-mer inside the list, and no other
    ASSERT_EQ(seeds.size(), l.H.size() - 20);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const seed want{l.H[i] / 2 + l.H[i + 20] / 3, 3, l.P[i], l.P[i + 20], l.P[i + 20]};
        ASSERT_EQ(seeds[i], want) << "anchor " << i;
    }
    for (const int n : {3, 4}) {
        std::string s = random_bases(rng, 600);
        const size_t N = slow_hash_lists(s, 20).H.size();
        // The last k-mer sits (n - 1) * 20 entries after the anchor and must be inside the list.
        // 600 bases give 581 k-mers, hence 541 seeds for n = 3.
        EXPECT_EQ(mixed_for(n)(n, 20, 21, 70, 0, s, 3).size(), N - static_cast<size_t>((n - 1) * 20))
            << "n = " << n;
    }
}

TEST(MixedRandstrobes, KmerSeedAfterAnNSpansTheSkippedCoordinates) {
    std::mt19937_64 rng(13);
    // The N is at coordinate 100. With k = 10 the k-mers before it start at 0..90 and fill list
    // indices 0..90; the next one starts at 101 and has index 91. Index 95 therefore has
    // coordinate 105.
    std::string seq = random_bases(rng, 100) + "N" + random_bases(rng, 200);
    const kmer_lists l = slow_hash_lists(seq, 10);
    const mers_vector seeds = seq_to_mixedrandstrobes3(3, 10, 11, 30, 0, seq, 0);
    // anchor 85: k-mers at list indices 85 and 95 lie on both sides of the N
    ASSERT_GT(seeds.size(), 85u);
    EXPECT_EQ(seeds[85].strobe1_pos, 85u);
    EXPECT_EQ(seeds[85].strobe2_pos, l.P[95]);
    EXPECT_EQ(seeds[85].strobe2_pos, 105u);  // 10 list entries, 20 characters on
    EXPECT_EQ(seeds[85].strobe3_pos, l.P[105]);
}

TEST(MixedRandstrobes, RemainderFiftyNineIsARandstrobeBelowSixty) {
    std::mt19937_64 rng(14);
    const std::string base = random_bases(rng, 3000);
    const kmer_lists l = slow_hash_lists(base, 20);
    std::vector<size_t> hits;
    // The margin of 200 entries keeps the chosen anchors away from the end, where missing seeds
    // would break the match between seed number and anchor.
    for (size_t i = 0; i + 200 < l.H.size(); ++i)
        if (l.H[i] % 100 == 59) hits.push_back(i);
    ASSERT_FALSE(hits.empty());
    std::string a = base, b = base, c = base;
    // Remainder 59 is the largest one below 60 and the first not below 59, so the same anchors
    // must change kind between these two calls.
    const mers_vector at60 = seq_to_mixedrandstrobes2(2, 20, 21, 70, 60, a, 0);
    const mers_vector at59 = seq_to_mixedrandstrobes2(2, 20, 21, 70, 59, b, 0);
    const mers_vector plain = seq_to_randstrobes2(2, 20, 21, 70, c, 0);
    // far from the end every anchor has a seed, so seed i belongs to anchor i
    for (const size_t i : hits) {
        EXPECT_EQ(at60[i], plain[i]) << "anchor " << i;
        const seed kmer{l.H[i] / 2 + l.H[i + 20] / 3, 0, l.P[i], l.P[i + 20], l.P[i + 20]};
        EXPECT_EQ(at59[i], kmer) << "anchor " << i;
    }
}

TEST(MixedRandstrobes, ScanEndsAtTheFirstRandstrobeAnchorThatCannotFit) {
    // n = 2, k = 20, w_min = 21: randstrobes no longer fit from anchor N - 22
    // on, k-mer seeds fit up to anchor N - 21. The kinds of those two anchors
    // decide the tail of the vector.
    std::mt19937_64 rng(15);
    // Draws random sequences until the two deciding anchors have the wanted kinds; false stands
    // for a k-mer seed. The list is handed back through l and belongs to the returned sequence, so
    // N has to be taken again after each call.
    const auto make = [&](bool randstrobe_22, bool randstrobe_21, kmer_lists &l) {
        std::string seq;
        for (;;) {
            seq = random_bases(rng, 1000);
            l = slow_hash_lists(seq, 20);
            const size_t N = l.H.size();
            if ((l.H[N - 22] % 100 < 60) == randstrobe_22 && (l.H[N - 21] % 100 < 60) == randstrobe_21)
                return seq;
        }
    };
    kmer_lists l;
    std::string seq = make(false, false, l);
    int64_t N = static_cast<int64_t>(l.H.size());
    mers_vector seeds = seq_to_mixedrandstrobes2(2, 20, 21, 70, 60, seq, 0);
    std::vector<int64_t> anchors = anchors_of(seeds, l);
    ASSERT_GE(anchors.size(), 2u);
    // A k-mer anchor at N - 22 is kept although a randstrobe would no longer fit there, and the
    // scan goes on to N - 21.
    EXPECT_EQ(anchors[anchors.size() - 2], N - 22);
    EXPECT_EQ(anchors.back(), N - 21);
    EXPECT_EQ(seeds.back(), (seed{l.H[N - 21] / 2 + l.H[N - 1] / 3, 0, l.P[N - 21], l.P[N - 1], l.P[N - 1]}));

    // a randstrobe anchor at N - 22 ends the scan: no k-mer seed for N - 21
    seq = make(true, false, l);
    N = static_cast<int64_t>(l.H.size());
    seeds = seq_to_mixedrandstrobes2(2, 20, 21, 70, 60, seq, 0);
    anchors = anchors_of(seeds, l);
    // Anchor N - 23 fits either kind, so it has a seed whatever its hash is.
    EXPECT_EQ(anchors.back(), N - 23);
}

TEST(MixedRandstrobes, KmerAnchorLackingAKmerIsSkippedAndTheScanGoesOn) {
    // With w_min below k, randstrobes fit longer than k-mer seeds do.
    std::mt19937_64 rng(16);
    std::string seq = random_bases(rng, 400);
    const kmer_lists l = slow_hash_lists(seq, 20);
    const int64_t N = static_cast<int64_t>(l.H.size());
    const mers_vector seeds = seq_to_mixedrandstrobes2(2, 20, 2, 5, 50, seq, 0);
    const std::vector<int64_t> anchors = anchors_of(seeds, l);
    bool skipped_then_more = false;
    // From N - 20 on, the second k-mer would lie past the list, while with w_min = 2 a randstrobe
    // fits up to N - 4. In this range an anchor must have a seed exactly when it is a randstrobe
    // anchor.
    for (int64_t i = N - 20; i < N - 3; ++i) {
        const bool present = std::find(anchors.begin(), anchors.end(), i) != anchors.end();
        const bool randstrobe = l.H[i] % 100 < 50;
        EXPECT_EQ(present, randstrobe) << "anchor " << i;
        // A seed at a later anchor shows that the scan did not stop at the skipped one.
        if (!randstrobe && anchors.back() > i) skipped_then_more = true;
    }
    EXPECT_TRUE(skipped_then_more);
}

TEST(MixedRandstrobes, LengthGuardLeavesShortSequencesUntouched) {
    struct row { int n; int64_t guard; };
    // The guard is (n - 1) * 40. One character less must give no seeds and leave the lower case
    // alone; exactly that length must be processed.
    for (const row r : {row{2, 40}, row{3, 80}, row{4, 120}}) {
        std::string s(static_cast<size_t>(r.guard - 1), 'a');
        EXPECT_TRUE(mixed_for(r.n)(r.n, 8, 9, 40, 60, s, 0).empty());
        EXPECT_EQ(s, std::string(static_cast<size_t>(r.guard - 1), 'a')) << "n = " << r.n;
        std::string t(static_cast<size_t>(r.guard), 'a');
        // The seeds are ignored here, as the upper-casing of t is what shows that the guard was
        // passed.
        mixed_for(r.n)(r.n, 8, 9, 40, 60, t, 0);
        EXPECT_EQ(t, std::string(static_cast<size_t>(r.guard), 'A')) << "n = " << r.n;
    }
}

TEST(MixedRandstrobes, AllFunctionsMatchTheReference) {
    struct params { int k, w_min, w_max; };
    // The settings include w_min below k, a window that may begin at the anchor itself (w_min 0)
    // and a window of a single offset (10 to 10).
    const params settings[] = {{20, 21, 70}, {8, 9, 20}, {15, 3, 12}, {12, 0, 6}, {10, 10, 10}};
    std::mt19937_64 rng(17);
    for (const params p : settings) {
        for (const int n : {2, 3, 4, 5}) {
            for (const int fraction : {0, 35, 60, 100}) {
                // Zero length, exactly the guard length, and two fixed lengths. For n = 5 and
                // w_max 70 the guard is 280, so 150 falls below it and tests the early return as
                // well.
                for (const size_t len : {size_t(0), size_t(p.w_max * (n - 1)), size_t(150), size_t(900)}) {
                    const std::string base = messy_sequence(rng, len, 10, 140);
                    std::string got_seq = base, want_seq = base;
                    const mers_vector got = mixed_for(n)(n, p.k, p.w_min, p.w_max, fraction, got_seq, 9);
                    const mers_vector want = slow_mixed(n, p.k, p.w_min, p.w_max, fraction, want_seq, 9);
                    ASSERT_EQ(got, want) << "n " << n << " k " << p.k << " w " << p.w_min << ".."
                                         << p.w_max << " f " << fraction << " len " << len;
                    // The sequence is an output too: it must be upper-cased or left alone in the
                    // same cases as in the reference.
                    ASSERT_EQ(got_seq, want_seq);
                }
            }
        }
    }
}

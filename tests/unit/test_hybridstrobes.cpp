// Hybridstrobes and mixed hybridstrobes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "index.hpp"
#include "seeding_test_support.hpp"

using namespace seeding_test;

namespace {
// Stands in as the minimum of a window that holds no hash, and still adds its share to the seed
// hash.
constexpr uint64_t S = window_sentinel;
constexpr uint32_t IDX = 7;

// Offsets [start, end) of sub-window r (0 A, 1 B, 2 C) of level u.
struct sub_window {
    // Both are relative to the anchor's index in the hash list, not sequence coordinates.
    int64_t start, end;
};
// The division rounds down and C takes the remainder. For w_min 21 and w_max 70, x is 16: A is
// [21, 37), B [37, 53) and C [53, 70), one longer. Level 1 shifts all three by 70.
sub_window sub(int u, int r, int w_min, int w_max) {
    const int64_t x = (w_max - w_min) / 3;
    const int64_t o = static_cast<int64_t>(u) * w_max;
    if (r == 0) return {o + w_min, o + w_min + x};
    if (r == 1) return {o + w_min + x, o + w_min + 2 * x};
    return {o + w_min + 2 * x, o + w_max};
}

// Minimum of the sub-window of anchor i by a direct scan, leftmost on ties.
// Only sentinels: no position at anchor 0; later, the position the rescan
// leaves (one before the sub-window, at most N - 1).
std::optional<std::pair<uint64_t, int64_t>> direct_min(const std::vector<uint64_t> &H, int64_t i, sub_window w) {
    const int64_t N = static_cast<int64_t>(H.size());
    auto [best, pos] = sentinel_min(H, i + w.start, i + w.end);
    // With N = 281 and C starting at 53, anchor 240 would get 292, which is capped to 280, the
    // last k-mer.
    if (!pos && i > 0) pos = std::min(i - 1 + w.start, N - 1);
    if (!pos) return std::nullopt;
    return std::make_pair(best, *pos);
}

// The hybridstrobe protocols written out per anchor. specialised: the first
// sub-window (and the mixed decision) comes from H[i], otherwise from
// H[i] / n. fraction < 0: the pure protocol.
mers_vector reference_hybrid(const std::string &seq, int n, int k, int w_min, int w_max, bool specialised,
                             int fraction) {
    mers_vector out;
    // The guard compares the sequence length, not the number of k-mers, so a sequence can pass it
    // and still have windows beyond the end of the hash list.
    if (static_cast<int64_t>(seq.size()) < static_cast<int64_t>(n - 1) * w_max) return out;
    const kmer_lists l = hash_lists(seq, k);
    const int64_t N = static_cast<int64_t>(l.H.size());
    const int64_t x = (w_max - w_min) / 3;
    // Offset of the last strobe's level, which decides where the anchors stop.
    const int64_t o = static_cast<int64_t>(n - 2) * w_max;
    for (int64_t i = 0; i < N; ++i) {
        const uint64_t hi = l.H[static_cast<size_t>(i)];
        const uint64_t decider = specialised ? hi : hi / static_cast<uint64_t>(n);
        // The sign test must come first: a negative fraction cast to unsigned would be huge. A
        // fraction of 100 accepts every anchor and 0 none, as the remainder is 0 to 99.
        if (fraction < 0 || decider % 100 < static_cast<uint64_t>(fraction)) {
            uint64_t h = hi / static_cast<uint64_t>(n);
            // Every strobe starts at the anchor's coordinate; the levels below overwrite all but
            // the first.
            std::vector<uint32_t> pos(static_cast<size_t>(n), l.P[static_cast<size_t>(i)]);
            bool ok = true;
            for (int u = 0; u < n - 1 && ok; ++u) {
                // Only level 0 differs between the two rules. For hi = 10 and n = 2 the
                // specialised rule takes 10 % 3 = 1, so B, while the generic one takes 5 % 3 = 2,
                // so C.
                const int r = static_cast<int>((specialised && u == 0 ? hi : h) % 3);
                const auto m = direct_min(l.H, i, sub(u, r, w_min, w_max));
                // This can happen only at anchor 0, since direct_min falls back to a position at
                // later anchors.
                if (!m) {
                    ok = false;
                    break;
                }
                pos[static_cast<size_t>(u + 1)] = l.P[static_cast<size_t>(m->second)];
                // Added after this level's choice, so it steers the next level. The divisors grow
                // from n + 1, which keeps the sum from wrapping even with sentinels: for n = 2 it
                // is at most S / 2 + S / 3.
                h += m->first / static_cast<uint64_t>(n + 1 + u);
            }
            // For n = 2 the second and third positions are the same. For n above 3 the middle
            // strobes show only in the hash.
            if (ok) out.push_back({h, IDX, pos[0], pos[1], pos[static_cast<size_t>(n - 1)]});
        } else if (i + static_cast<int64_t>(n - 1) * k < N) {
            out.push_back(kmer_chain(l, n, k, static_cast<size_t>(i), IDX));
        }
        // Tested after the anchor is handled, so anchor 0 gets its turn even in a very short list.
        // With n = 2, N = 281 and w_min 21 the last anchor is 259, which makes 260 = N - w_min
        // anchors.
        if (i + o + w_max >= N && i + o + w_min + 1 >= N && i + o + w_min + x >= N) break;
    }
    return out;
}

// Takes the sequence by value because the seeding functions uppercase it in place. The generic
// flag sends n = 2 and 3 through the general function too, so both implementations can be
// compared.
mers_vector hybrid(std::string seq, int n, int k, int w_min, int w_max, bool generic = false) {
    if (generic) return seq_to_hybridstrobes(n, k, w_min, w_max, seq, IDX);
    if (n == 2) return seq_to_hybridstrobes2(n, k, w_min, w_max, seq, IDX);
    if (n == 3) return seq_to_hybridstrobes3(n, k, w_min, w_max, seq, IDX);
    return seq_to_hybridstrobes(n, k, w_min, w_max, seq, IDX);
}

// Same dispatch as hybrid; f is the percentage of anchor hashes that become hybridstrobes, the
// rest becoming k-mer chains.
mers_vector mixed(std::string seq, int n, int k, int w_min, int w_max, int f, bool generic = false) {
    if (generic) return seq_to_mixedhybridstrobes(n, k, w_min, w_max, f, seq, IDX);
    if (n == 2) return seq_to_mixedhybridstrobes2(n, k, w_min, w_max, f, seq, IDX);
    if (n == 3) return seq_to_mixedhybridstrobes3(n, k, w_min, w_max, f, seq, IDX);
    return seq_to_mixedhybridstrobes(n, k, w_min, w_max, f, seq, IDX);
}

// Anchors may lack a seed, so the position in the vector is no key; the first strobe's coordinate
// is. On a duplicate, emplace keeps the first seed.
std::map<uint32_t, seed> by_anchor(const mers_vector &seeds) {
    std::map<uint32_t, seed> m;
    for (const seed &s : seeds) m.emplace(s.strobe1_pos, s);
    return m;
}

// Returning an empty optional lets a comparison succeed when both sides have no seed at that
// anchor.
std::optional<seed> at(const std::map<uint32_t, seed> &m, uint32_t coordinate) {
    const auto it = m.find(coordinate);
    if (it == m.end()) return std::nullopt;
    return it->second;
}
}  // namespace

TEST(Hybridstrobes, SeedCounts) {
    struct row { int n, k, w_min, w_max; size_t len; };
    const row rows[] = {
        {2, 20, 21, 70, 300}, {2, 8, 0, 3, 50}, {2, 12, 5, 20, 31},
        {3, 20, 21, 70, 300}, {3, 8, 0, 3, 60}, {3, 12, 5, 20, 51},
        {4, 20, 21, 70, 400}, {5, 10, 4, 30, 200},
    };
    std::mt19937_64 rng(10);
    for (const row &r : rows) {
        const std::string seq = random_bases(rng, r.len);
        const size_t N = r.len - static_cast<size_t>(r.k) + 1;
        // For n = 3, k 20, windows 21 to 70 and length 300: N = 281 and 281 - (70 + 21) = 190
        // seeds.
        const size_t want = N - static_cast<size_t>((r.n - 2) * r.w_max + r.w_min);  // N - w_min, N - w_max - w_min, ...
        const mers_vector seeds = hybrid(seq, r.n, r.k, r.w_min, r.w_max);
        ASSERT_EQ(seeds.size(), want) << "n " << r.n << " k " << r.k;
        for (size_t i = 0; i < seeds.size(); ++i) EXPECT_EQ(seeds[i].strobe1_pos, i);
        // as many mixed seeds, wherever every anchor has its k-mers
        if ((r.n - 1) * r.k <= (r.n - 2) * r.w_max + r.w_min) {
            // The last anchor is want - 1 and its chain ends (n - 1) * k further on, which must
            // stay below N. Row {2, 20, 21, 70} qualifies with 20 <= 21; {2, 8, 0, 3} does not, as
            // 8 > 0.
            EXPECT_EQ(mixed(seq, r.n, r.k, r.w_min, r.w_max, 60).size(), want) << "n " << r.n;
        }
    }
}

// Near the end of the list C_0 holds only sentinels; an anchor that picks it
// adds the sentinel's share and points at the last k-mer.
TEST(Hybridstrobes, SentinelContributionNearTheEnd) {
    // This also pins the sentinel to the largest 64-bit value, because three times the constant is
    // exactly 2^64 - 1.
    static_assert(6148914691236517205ULL == S / 3);
    std::mt19937_64 rng(11);
    const std::string seq = random_bases(rng, 300);
    const kmer_lists l = hash_lists(seq, 20);
    const size_t N = l.H.size();  // 281; C_0 of anchor i starts at i + 53
    const mers_vector seeds = hybrid(seq, 2, 20, 21, 70);
    ASSERT_EQ(seeds.size(), N - 21);
    int checked = 0;
    // N - 53 = 228 is the first anchor whose C_0 starts at N, so it holds no hash at all.
    for (size_t i = N - 53; i < seeds.size(); ++i) {
        if (l.H[i] % 3 != 2) continue;
        // The anchor's share is H / 2 and the one strobe's share is divided by n + 1 = 3.
        EXPECT_EQ(seeds[i].seed_hash, l.H[i] / 2 + 6148914691236517205ULL) << "anchor " << i;
        EXPECT_EQ(seeds[i].strobe2_pos, N - 1);
        EXPECT_EQ(seeds[i].strobe3_pos, N - 1);
        ++checked;
    }
    // Without this the test would pass even if no anchor had picked C_0.
    EXPECT_GT(checked, 0);
}

// TTTTTTTT is the only 8-mer hashing to 0, the smallest value. Every
// sub-window of anchor 0 (A [9,26), B [26,43), C [43,60)) holds two of them.
TEST(Hybridstrobes, LeftmostMinimumOnTies) {
    std::mt19937_64 rng(12);
    // Leaving T out of the background means that 8-mers of T come only from the planted blocks.
    std::string seq = random_bases(rng, 150, "ACG");
    // Starts are 9 apart, so one base without T separates the blocks. Touching blocks would form
    // longer runs and add zero hashes at unlisted positions.
    const std::vector<int64_t> zeros = {10, 19, 28, 37, 46, 55};
    for (const int64_t z : zeros) seq.replace(static_cast<size_t>(z), 8, "TTTTTTTT");
    const kmer_lists l = hash_lists(seq, 8);
    const mers_vector seeds = hybrid(seq, 2, 8, 9, 60);
    int tied = 0;
    for (size_t i = 0; i < seeds.size(); ++i) {
        const sub_window w = sub(0, static_cast<int>(l.H[i] % 3), 9, 60);
        std::vector<int64_t> inside;
        for (const int64_t z : zeros)
            if (z >= static_cast<int64_t>(i) + w.start && z < static_cast<int64_t>(i) + w.end) inside.push_back(z);
        // Without a planted zero the minimum is some other hash, about which this test makes no
        // claim.
        if (inside.empty()) continue;
        // The list of zeros ascends, so the front is the leftmost one inside the window.
        EXPECT_EQ(seeds[i].strobe2_pos, inside.front()) << "anchor " << i;
        if (inside.size() > 1) ++tied;
    }
    EXPECT_GT(tied, 3);
}

// k = 26, len 70: N = 45, so C_0 of anchor 0 lies past the list (no minimum
// position after the fill). Anchor 0 gives a seed unless it picks C_0.
TEST(Hybridstrobes, ChosenSubWindowWithoutPositionGivesNoSeed) {
    std::mt19937_64 rng(13);
    bool seen_skip = false, seen_seed = false;
    // Which sub-window anchor 0 picks depends on the random sequence, so trials go on until both
    // outcomes have occurred.
    for (int trial = 0; trial < 100 && !(seen_skip && seen_seed); ++trial) {
        const std::string seq = random_bases(rng, 70);
        const kmer_lists l = hash_lists(seq, 26);
        const mers_vector seeds = hybrid(seq, 2, 26, 21, 70);
        EXPECT_EQ(seeds, reference_hybrid(seq, 2, 26, 21, 70, true, -1));
        ASSERT_FALSE(seeds.empty());
        if (l.H[0] % 3 == 2) {
            seen_skip = true;
            // There are 45 - 21 = 24 anchors, and only anchor 0 can drop out: at anchor 1 the
            // position left by the rescan is already available.
            EXPECT_EQ(seeds.size(), 23u);
            EXPECT_EQ(seeds.front().strobe1_pos, 1u);
        } else {
            seen_seed = true;
            EXPECT_EQ(seeds.size(), 24u);
            EXPECT_EQ(seeds.front().strobe1_pos, 0u);
        }
    }
    EXPECT_TRUE(seen_skip && seen_seed);
    // A list shorter than every sub-window: nothing at all.
    std::string tiny = random_bases(rng, 70);
    // N is 70 - 32 + 1 = 39 while the windows start at 60, so anchor 0 finds no position and the
    // anchors end there.
    EXPECT_TRUE(seq_to_hybridstrobes2(2, 32, 60, 70, tiny, IDX).empty());
}

TEST(Hybridstrobes, LengthGuardAndUppercase) {
    using pure_fn = mers_vector (*)(int, int, int, int, std::string &, uint32_t);
    using mixed_fn = mers_vector (*)(int, int, int, int, int, std::string &, uint32_t);
    struct row { int n; size_t guard; pure_fn pure; mixed_fn mix; };
    const row rows[] = {{2, 70, seq_to_hybridstrobes2, seq_to_mixedhybridstrobes2},
                        {3, 140, seq_to_hybridstrobes3, seq_to_mixedhybridstrobes3},
                        {4, 210, seq_to_hybridstrobes, seq_to_mixedhybridstrobes}};
    for (const row &r : rows) {
        std::string seq;
        // Builds a sequence one base below the guard, (n - 1) * 70.
        for (size_t j = 0; j + 1 < r.guard; ++j) seq += "acgt"[j % 4];
        const std::string before = seq;
        EXPECT_TRUE(r.pure(r.n, 20, 21, 70, seq, 0).empty());
        EXPECT_TRUE(r.mix(r.n, 20, 21, 70, 60, seq, 0).empty());
        // A refused sequence must come back untouched, so the guard has to run before the
        // uppercasing.
        EXPECT_EQ(seq, before) << "n " << r.n;
        seq += "a";
        // Each function gets its own copy; on a shared one the first call would hide a missing
        // uppercase step in the second.
        std::string a = seq, b = seq;
        r.pure(r.n, 20, 21, 70, a, 0);
        r.mix(r.n, 20, 21, 70, 60, b, 0);
        EXPECT_EQ(a, upper(seq)) << "n " << r.n;
        EXPECT_EQ(b, upper(seq)) << "n " << r.n;
    }
}

TEST(MixedHybridstrobes, FractionsHundredAndZero) {
    std::mt19937_64 rng(14);
    for (const int n : {2, 3, 4, 5}) {
        for (int trial = 0; trial < 5; ++trial) {
            // At least 40 bases above the length guard, so no trial is refused.
            std::string seq = random_bases(rng, static_cast<size_t>((n - 1) * 70 + 40 + rng() % 200));
            for (size_t p = 0; p < seq.size(); p += 3) seq[p] = static_cast<char>(std::tolower(seq[p]));
            EXPECT_EQ(mixed(seq, n, 20, 21, 70, 100), hybrid(seq, n, 20, 21, 70)) << "n " << n;
            EXPECT_EQ(mixed(seq, n, 20, 21, 70, 100, true), hybrid(seq, n, 20, 21, 70, true)) << "n " << n;
            const mers_vector pure = hybrid(seq, n, 20, 21, 70);
            const mers_vector kmer_seeds = mixed(seq, n, 20, 21, 70, 0);
            const kmer_lists l = hash_lists(seq, 20);
            // Counts match because (n - 1) * 20 never exceeds (n - 2) * 70 + 21 here, so every
            // anchor has its whole chain.
            ASSERT_EQ(kmer_seeds.size(), pure.size()) << "n " << n;
            for (size_t i = 0; i < kmer_seeds.size(); ++i) EXPECT_EQ(kmer_seeds[i], kmer_chain(l, n, 20, i, IDX));
        }
    }
}

// The generic function decides from H[i] / n and, for a hybridstrobe, picks
// every sub-window from the running hash; n = 2 shows it differs from the
// specialised rule.
TEST(MixedHybridstrobes, GenericDecisionFromAnchorHashOverN) {
    std::mt19937_64 rng(15);
    for (const int n : {2, 4}) {
        const std::string seq = random_bases(rng, 600);
        const kmer_lists l = hash_lists(seq, 20);
        const mers_vector got = mixed(seq, n, 20, 21, 70, 50, true);
        const auto strobemers = by_anchor(hybrid(seq, n, 20, 21, 70, true));
        ASSERT_EQ(got.size(), strobemers.size());
        int differs_from_specialised = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const bool strobemer = (l.H[i] / static_cast<uint64_t>(n)) % 100 < 50;
            // An anchor hash of 120 with n = 2 shows the difference: 120 % 100 = 20 selects a
            // strobemer, 60 % 100 = 60 a k-mer chain.
            if ((l.H[i] % 100 < 50) != strobemer) ++differs_from_specialised;
            const seed want = strobemer ? strobemers.at(l.P[i]) : kmer_chain(l, n, 20, i, IDX);
            EXPECT_EQ(got[i], want) << "n " << n << " anchor " << i;
        }
        EXPECT_GT(differs_from_specialised, 0);
        // For n = 4 the helper calls the generic function with or without the flag, so only n = 2
        // can give a different result.
        if (n == 2) {
            EXPECT_NE(got, mixed(seq, 2, 20, 21, 70, 50));
        }
    }
}

// With (n - 1)·k past the last anchors, their k-mer seeds lack a k-mer: no
// seed there, while hybridstrobes at later anchors still come.
TEST(MixedHybridstrobes, MissingKmerSkipsOnlyThatAnchor) {
    std::mt19937_64 rng(16);
    const std::string seq = random_bases(rng, 120);
    const size_t N = hash_lists(seq, 30).H.size();  // 91
    for (const int n : {2, 3}) {
        const int w_min = 0, w_max = 12;
        // 91 anchors for n = 2 and 79 for n = 3, while complete chains exist at only 61 and 31 of
        // them.
        const size_t anchors = N - static_cast<size_t>((n - 2) * w_max + w_min);
        ASSERT_EQ(hybrid(seq, n, 30, w_min, w_max).size(), anchors);
        EXPECT_EQ(mixed(seq, n, 30, w_min, w_max, 0).size(), N - static_cast<size_t>((n - 1) * 30));
        const mers_vector half = mixed(seq, n, 30, w_min, w_max, 50);
        EXPECT_EQ(half, reference_hybrid(seq, n, 30, w_min, w_max, true, 50));
        // A seed this close to the end cannot be a k-mer chain, so finding one proves that a
        // skipped anchor did not end the loop.
        EXPECT_TRUE(std::any_of(half.begin(), half.end(), [&](const seed &s) {
            return s.strobe1_pos + static_cast<size_t>((n - 1) * 30) >= N;
        })) << "n " << n;
    }
}

namespace {
struct params { int k, w_min, w_max; };
// {10, 0, 3} gives sub-windows of one position, with A_0 being the anchor itself; k = 32 uses all
// 64 bits of the hash.
const params param_sets[] = {{8, 9, 30}, {10, 0, 3}, {12, 5, 20}, {16, 2, 11}, {20, 21, 70}, {32, 3, 40}};
}  // namespace

TEST(Hybridstrobes, MatchReferenceOnRandomSequences) {
    std::mt19937_64 rng(17);
    for (const params &p : param_sets) {
        for (int trial = 0; trial < 40; ++trial) {
            // Lengths run from 0 to 419, so empty sequences and ones below the guard or shorter
            // than k are included.
            const std::string seq = varied_sequence(rng, rng() % 420);
            SCOPED_TRACE(testing::Message() << "k " << p.k << " w " << p.w_min << ".." << p.w_max << " seq " << seq);
            for (const int n : {2, 3}) {
                EXPECT_EQ(hybrid(seq, n, p.k, p.w_min, p.w_max), reference_hybrid(seq, n, p.k, p.w_min, p.w_max, true, -1))
                    << "n " << n;
                for (const int f : {0, 45, 100})
                    EXPECT_EQ(mixed(seq, n, p.k, p.w_min, p.w_max, f),
                              reference_hybrid(seq, n, p.k, p.w_min, p.w_max, true, f))
                        << "n " << n << " fraction " << f;
            }
            // The generic functions are compared for n = 2 and 3 as well, with the reference
            // switched to its non-specialised rule.
            for (const int n : {2, 3, 4, 5}) {
                EXPECT_EQ(hybrid(seq, n, p.k, p.w_min, p.w_max, true),
                          reference_hybrid(seq, n, p.k, p.w_min, p.w_max, false, -1))
                    << "generic n " << n;
                EXPECT_EQ(mixed(seq, n, p.k, p.w_min, p.w_max, 45, true),
                          reference_hybrid(seq, n, p.k, p.w_min, p.w_max, false, 45))
                    << "generic n " << n;
            }
            EXPECT_EQ(hybrid(seq, 3, p.k, p.w_min, p.w_max), hybrid(upper(seq), 3, p.k, p.w_min, p.w_max));
        }
    }
}

// Where the specialised and the generic rule choose the same sub-windows
// (and, mixed, the same kind of seed), the two give the same seed.
TEST(Hybridstrobes, GenericAgreesWithSpecialisedOnSameChoice) {
    std::mt19937_64 rng(18);
    int compared = 0;
    for (const params &p : param_sets) {
        for (int trial = 0; trial < 30; ++trial) {
            const std::string seq = varied_sequence(rng, rng() % 420);
            const kmer_lists l = hash_lists(seq, p.k);
            for (const int n : {2, 3}) {
                const auto special = by_anchor(hybrid(seq, n, p.k, p.w_min, p.w_max));
                const auto gen = by_anchor(hybrid(seq, n, p.k, p.w_min, p.w_max, true));
                const auto mspecial = by_anchor(mixed(seq, n, p.k, p.w_min, p.w_max, 45));
                const auto mgen = by_anchor(mixed(seq, n, p.k, p.w_min, p.w_max, 45, true));
                // Runs over the whole hash list, including anchors past the last seed; there both
                // lookups are empty and compare equal.
                for (size_t i = 0; i < l.H.size(); ++i) {
                    const uint64_t h = l.H[i];
                    // Agreement at level 0 is enough: both rules then add the same minimum to the
                    // same running hash, so later levels match too. A hash of 6 with n = 2 agrees
                    // (0 and 0), 10 does not (1 and 2).
                    const bool same_window = h % 3 == (h / static_cast<uint64_t>(n)) % 3;
                    if (same_window) {
                        EXPECT_EQ(at(special, l.P[i]), at(gen, l.P[i])) << "n " << n << " anchor " << i;
                        ++compared;
                    }
                    const bool strobemer = h % 100 < 45;
                    // If both rules choose a k-mer chain, no sub-window is involved and the window
                    // condition can be dropped.
                    if (strobemer == ((h / static_cast<uint64_t>(n)) % 100 < 45) && (!strobemer || same_window)) {
                        EXPECT_EQ(at(mspecial, l.P[i]), at(mgen, l.P[i])) << "mixed n " << n << " anchor " << i;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

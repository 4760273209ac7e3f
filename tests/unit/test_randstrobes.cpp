// Randstrobes: window layout, strobe selection, the length guard, and the
// specialised functions against a slow reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index.hpp"
#include "seeding_test_support.hpp"

using namespace seeding_test;

namespace {

// ---------------------------------------------------------------------------
// Slow reference, written from the rules rather than from the code: every
// k-mer is packed from scratch, the windows follow the written layout for two,
// three and any number of strobes, and each selection takes the smallest
// (key XOR hash, index) pair of its window.

int ref_code(char c) {
    switch (c) {
        case 'A': case 'a': case '\0': return 0;
        case 'C': case 'c': case '\1': return 1;
        case 'G': case 'g': case '\2': return 2;
        case 'T': case 't': case 'U': case 'u': case '\3': return 3;
        default: return 4;
    }
}

uint64_t ref_mask(int k) { return k >= 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * k)) - 1; }

// The integer hash in its multiplicative form.
uint64_t ref_hash(uint64_t x, uint64_t mask) {
    x = (x * ((uint64_t{1} << 21) - 1) - 1) & mask;
    x ^= x >> 24;
    x = (x * 265) & mask;
    x ^= x >> 14;
    x = (x * 21) & mask;
    x ^= x >> 28;
    x = (x * ((uint64_t{1} << 31) + 1)) & mask;
    return x;
}

struct ref_lists {
    std::vector<uint64_t> H;
    std::vector<uint32_t> P;
};

ref_lists ref_hash_lists(const std::string &seq, int k) {
    ref_lists l;
    for (size_t p = 0; p + static_cast<size_t>(k) <= seq.size(); ++p) {
        uint64_t x = 0;
        bool valid = true;
        for (size_t q = p; q < p + static_cast<size_t>(k); ++q) {
            const int c = ref_code(seq[q]);
            if (c == 4) valid = false;
            x = (x << 2) | static_cast<uint64_t>(c & 3);
        }
        if (!valid) continue;
        l.H.push_back(ref_hash(x & ref_mask(k), ref_mask(k)));
        l.P.push_back(static_cast<uint32_t>(p));
    }
    return l;
}

using window = std::pair<int64_t, int64_t>;

// The windows of strobes 2..n for anchor i, or nothing when the scan stops.
std::optional<std::vector<window>> ref_windows(int64_t n, int64_t w_min, int64_t w_max, int64_t i,
                                               int64_t N) {
    std::vector<window> w;
    const bool full = i + (n - 1) * w_max <= N - 1;
    if (!full && !(i + (n - 1) * w_min + 1 < N)) return std::nullopt;
    if (n == 2) {
        w.push_back({i + w_min, full ? i + w_max : N - 1});
    } else if (n == 3 && !full) {
        const int64_t over = i + 2 * w_max - N;
        const int64_t e2 = i + w_max - over / 2;
        w.push_back({i + w_min, e2});
        w.push_back({e2 + w_min, N - 1});
    } else {
        const int64_t over = full ? 0 : i + (n - 1) * w_max - N;
        for (int64_t m = 2; m <= n; ++m)
            w.push_back({i + w_min + (m - 2) * w_max - (m - 2) * over / 2,
                         i + (m - 1) * w_max - (m - 1) * over / 2});
    }
    for (auto &[a, b] : w) {  // only list entries are candidates
        a = std::max<int64_t>(a, 0);
        b = std::min<int64_t>(b, N - 1);
    }
    return w;
}

mers_vector ref_randstrobes(int n, int k, int w_min, int w_max, std::string &seq, uint32_t index) {
    mers_vector out;
    const int64_t guard = int64_t{n - 1} * w_max;
    if (guard < 0 || static_cast<uint64_t>(guard) > seq.size()) return out;
    for (char &c : seq)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    const ref_lists l = ref_hash_lists(seq, k);
    const int64_t N = static_cast<int64_t>(l.H.size());
    std::optional<int64_t> last;  // last strobe picked in this call
    for (int64_t i = 0; i < N; ++i) {
        const auto wins = ref_windows(n, w_min, w_max, i, N);
        if (!wins) break;
        std::vector<int64_t> js(static_cast<size_t>(n), i);
        std::vector<uint64_t> hs(static_cast<size_t>(n), l.H[static_cast<size_t>(i)]);
        uint64_t key = hs[0];
        for (int m = 2; m <= n; ++m) {
            const auto [a, b] = (*wins)[static_cast<size_t>(m - 2)];
            int64_t j;
            if (a > b) {
                if (!last) return out;
                j = *last;
            } else {
                std::vector<std::pair<uint64_t, int64_t>> cand;
                for (int64_t c = a; c <= b; ++c) cand.push_back({key ^ l.H[static_cast<size_t>(c)], c});
                j = std::min_element(cand.begin(), cand.end())->second;
            }
            last = j;
            js[static_cast<size_t>(m - 1)] = j;
            hs[static_cast<size_t>(m - 1)] = l.H[static_cast<size_t>(j)];
            key ^= hs[static_cast<size_t>(m - 1)];
        }
        uint64_t h = 0;
        for (int t = 0; t < n; ++t) h += hs[static_cast<size_t>(t)] / static_cast<uint64_t>(n + t);
        out.push_back({h, index, l.P[static_cast<size_t>(js[0])], l.P[static_cast<size_t>(js[1])],
                       l.P[static_cast<size_t>(js[static_cast<size_t>(n - 1)])]});
    }
    return out;
}

// ---------------------------------------------------------------------------
// Fixtures

// Letters of random text with lower case and the occasional N.
constexpr std::string_view lower_case_and_n = "ACGTACGTACGTACGTacgtacgtN";

std::vector<window> layout(int n, int w_min, int w_max, uint64_t i, uint64_t N,
                           window_layout want) {
    std::vector<strobe_window> w(static_cast<size_t>(n - 1));
    EXPECT_EQ(randstrobe_windows(n, w_min, w_max, i, N, w.data()), want) << "anchor " << i;
    std::vector<window> out;
    for (const auto &x : w) out.push_back({x.start, x.end});
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Window layout

TEST(RandstrobeWindows, TwoStrobesWorkedExample) {
    // w_min 21, w_max 70, N 100: full up to anchor 29, shrunk to 99 up to 77, stop at 78.
    for (uint64_t i = 0; i <= 29; ++i)
        EXPECT_EQ(layout(2, 21, 70, i, 100, window_layout::full),
                  (std::vector<window>{{i + 21, i + 70}}));
    for (uint64_t i = 30; i <= 77; ++i)
        EXPECT_EQ(layout(2, 21, 70, i, 100, window_layout::shrunk),
                  (std::vector<window>{{i + 21, 99}}));
    EXPECT_EQ(layout(2, 21, 70, 77, 100, window_layout::shrunk), (std::vector<window>{{98, 99}}));
    strobe_window w[1];
    EXPECT_EQ(randstrobe_windows(2, 21, 70, 78, 100, w), window_layout::stop);
}

TEST(RandstrobeWindows, ThreeStrobesShrinkBothWindows) {
    // over = 10, e2 = 75: [55, 75] and [80, 99].
    EXPECT_EQ(layout(3, 5, 30, 50, 100, window_layout::shrunk),
              (std::vector<window>{{55, 75}, {80, 99}}));
    EXPECT_EQ(layout(3, 5, 30, 39, 100, window_layout::full),
              (std::vector<window>{{44, 69}, {74, 99}}));
    // the third window never passes the last entry, up to the last anchor
    for (uint64_t i = 40; i <= 88; ++i) EXPECT_EQ(layout(3, 5, 30, i, 100, window_layout::shrunk)[1].second, 99);
    strobe_window w[2];
    EXPECT_EQ(randstrobe_windows(3, 5, 30, 89, 100, w), window_layout::stop);
}

TEST(RandstrobeWindows, FourStrobesShrunkWindowsCanBeEmpty) {
    // w_min 5, w_max 10, N 100: shrunk from anchor 70, stop at 84.
    EXPECT_EQ(layout(4, 5, 10, 69, 100, window_layout::full),
              (std::vector<window>{{74, 79}, {84, 89}, {94, 99}}));
    EXPECT_EQ(layout(4, 5, 10, 81, 100, window_layout::shrunk),
              (std::vector<window>{{86, 86}, {91, 90}, {95, 95}}));
    EXPECT_EQ(layout(4, 5, 10, 83, 100, window_layout::shrunk),
              (std::vector<window>{{88, 87}, {92, 90}, {95, 94}}));
    strobe_window w[3];
    EXPECT_EQ(randstrobe_windows(4, 5, 10, 84, 100, w), window_layout::stop);
}

TEST(RandstrobeWindows, BoundsAreExactAndClamped) {
    // Bounds that would wrap in 32 bits stay exact; candidates stay inside 0..N-1.
    strobe_window w[3];
    strobe_window w4[4];
    EXPECT_EQ(randstrobe_windows(2, 2147483647, 2147483647, 0, 100, w), window_layout::stop);
    // 4 * 2^30 is 0 modulo 2^32
    EXPECT_EQ(randstrobe_windows(5, 0, 1 << 30, 0, 100, w4), window_layout::shrunk);
    for (const auto &x : w4) {
        EXPECT_GE(x.start, 0);
        EXPECT_LE(x.end, 99);
    }
    // a negative w_min would put the second window's end at N and the start below 0
    EXPECT_EQ(layout(3, -1, 5, 99, 100, window_layout::shrunk),
              (std::vector<window>{{98, 99}, {99, 99}}));
    EXPECT_EQ(randstrobe_windows(2, -5, 3, 0, 100, w), window_layout::full);
    EXPECT_EQ(w[0].start, 0);
    EXPECT_EQ(w[0].end, 3);
}

// ---------------------------------------------------------------------------
// Seeds

TEST(Randstrobes, TwoStrobesWorkedExampleGives78Seeds) {
    std::mt19937_64 rng(7);
    std::string seq = random_bases(rng, 119);  // k = 20: N = 100
    const std::vector<uint64_t> H = hash_lists(seq, 20).H;
    ASSERT_EQ(H.size(), 100u);
    const mers_vector seeds = seq_to_randstrobes2(2, 20, 21, 70, seq, 5);
    ASSERT_EQ(seeds.size(), 78u);
    for (uint32_t i = 0; i < 78; ++i) {
        const seed &s = seeds[i];
        EXPECT_EQ(s.strobe1_pos, i);
        EXPECT_EQ(s.seq_index, 5u);
        EXPECT_GE(s.strobe2_pos, i + 21);
        EXPECT_LE(s.strobe2_pos, std::min(i + 70, 99u));
        EXPECT_EQ(s.strobe3_pos, s.strobe2_pos);
        EXPECT_EQ(s.seed_hash, H[i] / 2 + H[s.strobe2_pos] / 3);
    }
    const uint64_t key = H[77];
    EXPECT_EQ(seeds[77].strobe2_pos, argmin_xor(H, 98, 99, key));
}

TEST(Randstrobes, ThreeStrobesPickInsideShrunkWindows) {
    std::mt19937_64 rng(11);
    std::string seq = random_bases(rng, 107);  // k = 8: N = 100
    const std::vector<uint64_t> H = hash_lists(seq, 8).H;
    const mers_vector seeds = seq_to_randstrobes3(3, 8, 5, 30, seq, 0);
    ASSERT_EQ(seeds.size(), 89u);
    const seed &s = seeds[50];
    const size_t best2 = argmin_xor(H, 55, 75, H[50]);
    const size_t best3 = argmin_xor(H, 80, 99, H[50] ^ H[best2]);
    EXPECT_EQ(s.strobe2_pos, best2);
    EXPECT_EQ(s.strobe3_pos, best3);
    EXPECT_EQ(s.seed_hash, H[50] / 3 + H[best2] / 4 + H[best3] / 5);
}

TEST(Randstrobes, EmptyWindowRepeatsLastPickedStrobe) {
    std::mt19937_64 rng(3);
    std::string seq = random_bases(rng, 107);  // k = 8: N = 100
    const std::vector<uint64_t> H = hash_lists(seq, 8).H;
    const mers_vector seeds = seq_to_randstrobes(4, 8, 5, 10, seq, 0);
    ASSERT_EQ(seeds.size(), 84u);
    // anchor 81: windows [86,86], empty, [95,95]; the third strobe repeats the second
    EXPECT_EQ(seeds[81].strobe2_pos, 86u);
    EXPECT_EQ(seeds[81].strobe3_pos, 95u);
    EXPECT_EQ(seeds[81].seed_hash, H[81] / 4 + H[86] / 5 + H[86] / 6 + H[95] / 7);
    // anchors 82 and 83: every window empty, so all strobes repeat the one picked
    // last, at the anchor before
    for (uint32_t i : {82u, 83u}) {
        EXPECT_EQ(seeds[i].strobe1_pos, i);
        EXPECT_EQ(seeds[i].strobe2_pos, 95u);
        EXPECT_EQ(seeds[i].strobe3_pos, 95u);
        EXPECT_EQ(seeds[i].seed_hash, H[i] / 4 + H[95] / 5 + H[95] / 6 + H[95] / 7);
    }
}

TEST(Randstrobes, EmptyWindowWithNothingPickedEndsTheScan) {
    // N = 18, n = 4, w_min 5, w_max 10: anchor 0 is shrunk and its second window [5, 4]
    // is empty; nothing was picked before it.
    std::mt19937_64 rng(5);
    const std::string bases = lower(random_bases(rng, 25));
    std::string seq = bases + "nnnnn";  // 30 characters pass the guard 3 * 10
    EXPECT_TRUE(seq_to_randstrobes(4, 8, 5, 10, seq, 0).empty());
    EXPECT_EQ(seq, upper(bases) + "NNNNN");
    // w_min above w_max: every window is empty from the first anchor on
    std::string seq2 = random_bases(rng, 200);
    EXPECT_TRUE(seq_to_randstrobes2(2, 8, 6, 4, seq2, 0).empty());
    EXPECT_TRUE(seq_to_randstrobes3(3, 8, 6, 4, seq2, 0).empty());
    EXPECT_TRUE(seq_to_randstrobes(5, 8, 6, 4, seq2, 0).empty());
}

TEST(Randstrobes, EqualValuesPickTheLeftmostCandidate) {
    // All k-mers of a homopolymer hash alike, so every candidate ties.
    std::string a2(150, 'A'), a3(150, 'A'), a4(150, 'A');
    const mers_vector s2 = seq_to_randstrobes2(2, 10, 3, 12, a2, 0);
    const mers_vector s3 = seq_to_randstrobes3(3, 10, 3, 12, a3, 0);
    const mers_vector s4 = seq_to_randstrobes(4, 10, 3, 12, a4, 0);
    ASSERT_FALSE(s2.empty());
    ASSERT_FALSE(s3.empty());
    ASSERT_FALSE(s4.empty());
    for (const seed &s : s2) EXPECT_EQ(s.strobe2_pos, s.strobe1_pos + 3);
    for (const seed &s : s3) {
        EXPECT_EQ(s.strobe2_pos, s.strobe1_pos + 3);
        if (s.strobe1_pos + 24 <= 140) {  // full windows
            EXPECT_EQ(s.strobe3_pos, s.strobe1_pos + 15);
        }
    }
    for (const seed &s : s4) {
        if (s.strobe1_pos + 36 <= 140) {
            EXPECT_EQ(s.strobe3_pos, s.strobe1_pos + 27);
        }
    }
}

TEST(Randstrobes, AllOnesValueStillPicksTheFirstCandidate) {
    // k = 32: the only candidate's hash is the complement of the anchor's, so its
    // XOR value is all ones.
    std::mt19937_64 rng(13);
    const std::string a = random_bases(rng, 32);
    const uint64_t ha = hash_lists(a, 32).H.at(0);
    const std::string b = kmer32_hashing_to(~ha);
    ASSERT_EQ(hash_lists(b, 32).H.at(0), ~ha);
    std::string seq = a + random_bases(rng, 8) + b;  // b starts at list index 40
    const mers_vector seeds = seq_to_randstrobes2(2, 32, 40, 40, seq, 0);
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(seeds[0], (seed{ha / 2 + ~ha / 3, 0, 0, 40, 40}));
}

TEST(Randstrobes, ZeroWMinPicksTheAnchorItself) {
    std::mt19937_64 rng(17);
    std::string seq = random_bases(rng, 300);
    const std::vector<uint64_t> H = hash_lists(seq, 12).H;
    const mers_vector seeds = seq_to_randstrobes2(2, 12, 0, 20, seq, 0);
    ASSERT_FALSE(seeds.empty());
    for (const seed &s : seeds) {
        EXPECT_EQ(s.strobe2_pos, s.strobe1_pos);
        EXPECT_EQ(s.seed_hash, H[s.strobe1_pos] / 2 + H[s.strobe1_pos] / 3);
    }
}

TEST(Randstrobes, WindowsCountListEntriesAcrossAnN) {
    // An N at 50 removes the k-mers starting at 43..50: list index 43 is coordinate 51.
    std::mt19937_64 rng(19);
    std::string seq = random_bases(rng, 50) + "N" + random_bases(rng, 50);
    const mers_vector seeds = seq_to_randstrobes2(2, 8, 5, 5, seq, 0);
    ASSERT_EQ(seeds.size(), 81u);  // N = 86 list entries
    EXPECT_EQ(seeds[37].strobe2_pos, 42u);
    EXPECT_EQ(seeds[38].strobe2_pos, 51u);
    EXPECT_EQ(seeds[40].strobe1_pos, 40u);
    EXPECT_EQ(seeds[40].strobe2_pos, 53u);
    EXPECT_EQ(seeds[45].strobe1_pos, 53u);
    EXPECT_EQ(seeds[45].strobe2_pos, 58u);
}

// Lists of a few thousand entries, whose strobes are picked block by block:
// the scan's stop falls at or just after a block boundary or inside a block.
TEST(Randstrobes, LongListsMatchTheReference) {
    std::mt19937_64 rng(31);
    struct params { int k, w_min, w_max; };
    for (const params p : {params{20, 21, 70}, params{12, 5, 10}, params{8, 0, 3}}) {
        for (const size_t kmers : {size_t{1024}, size_t{1025}, size_t{1024} + 70, size_t{2048} + 71, size_t{5003}}) {
            const std::string text = varied_sequence(rng, kmers + static_cast<size_t>(p.k) - 1);
            std::string ref_seq = text, seq = text;
            const mers_vector want = ref_randstrobes(2, p.k, p.w_min, p.w_max, ref_seq, 4);
            EXPECT_EQ(seq_to_randstrobes2(2, p.k, p.w_min, p.w_max, seq, 4), want)
                << "k " << p.k << ", " << text.size() << " characters";
        }
    }
}

TEST(Randstrobes, LengthGuard) {
    struct row {
        const char *name;
        mers_vector (*fn)(int, int, int, int, std::string &, uint32_t);
        int n;
        size_t guard;  // for w_max = 30
    };
    const row rows[] = {
        {"two", seq_to_randstrobes2, 2, 30},
        {"three", seq_to_randstrobes3, 3, 60},
        {"any", seq_to_randstrobes, 4, 90},
        {"any", seq_to_randstrobes, 5, 120},
    };
    std::mt19937_64 rng(23);
    for (const row &r : rows) {
        std::string shorter = lower(random_bases(rng, r.guard - 1));
        const std::string before = shorter;
        EXPECT_TRUE(r.fn(r.n, 8, 9, 30, shorter, 0).empty()) << r.name << r.n;
        EXPECT_EQ(shorter, before) << r.name << r.n << ": left untouched";

        // every 8 characters hold an n, so no k-mer and no seed
        std::string passing;
        for (size_t p = 0; p < r.guard; ++p) passing += "acgtn"[p % 5];
        const std::string uppercased = upper(passing);
        EXPECT_TRUE(r.fn(r.n, 8, 9, 30, passing, 0).empty()) << r.name << r.n;
        EXPECT_EQ(passing, uppercased) << r.name << r.n << ": uppercased";
    }
    std::string negative = "acgtacgtacgtacgtacgt";
    EXPECT_TRUE(seq_to_randstrobes2(2, 8, 0, -1, negative, 0).empty());
    EXPECT_EQ(negative, "acgtacgtacgtacgtacgt");
    std::string empty;
    EXPECT_TRUE(seq_to_randstrobes2(2, 8, 0, 0, empty, 0).empty());
    EXPECT_TRUE(seq_to_randstrobes(4, 8, 0, 0, empty, 0).empty());
}

// ---------------------------------------------------------------------------
// The specialised functions, the generic one and the reference agree.

TEST(Randstrobes, AllFunctionsMatchTheReference) {
    struct params { int k, w_min, w_max; };
    const params sets[] = {
        {20, 21, 70}, {8, 0, 5}, {8, 3, 3}, {12, 5, 10}, {16, 2, 30},
        {32, 33, 40}, {32, 0, 2}, {32, 10, 20}, {9, 6, 4},
        {28, 29, 40},  // lists both shorter and longer than the packed form holds (256)
        {8, -1, 5}, {10, -20, 6},  // below the settings checks: candidates still stay in the list
    };
    std::mt19937_64 rng(2024);
    for (const params &p : sets) {
        for (int round = 0; round < 60; ++round) {
            const std::string text = random_bases(rng, rng() % 420, lower_case_and_n);
            const auto label = [&](int n) {
                return "n=" + std::to_string(n) + " k=" + std::to_string(p.k) + " w=" +
                       std::to_string(p.w_min) + ".." + std::to_string(p.w_max) + " seq=" + text;
            };
            for (int n = 2; n <= 5; ++n) {
                std::string ref_seq = text, gen_seq = text;
                const mers_vector want = ref_randstrobes(n, p.k, p.w_min, p.w_max, ref_seq, 9);
                EXPECT_EQ(seq_to_randstrobes(n, p.k, p.w_min, p.w_max, gen_seq, 9), want) << label(n);
                EXPECT_EQ(gen_seq, ref_seq) << label(n);
                if (n > 3) continue;
                std::string fixed_seq = text;
                const mers_vector fixed = n == 2
                    ? seq_to_randstrobes2(n, p.k, p.w_min, p.w_max, fixed_seq, 9)
                    : seq_to_randstrobes3(n, p.k, p.w_min, p.w_max, fixed_seq, 9);
                EXPECT_EQ(fixed, want) << label(n);
                EXPECT_EQ(fixed_seq, ref_seq) << label(n);
            }
        }
    }
}

// The window-based seeding shared by the hybridstrobe and mixed hybridstrobe
// families (one scan, the kind of seed decided per anchor by the caller), and
// the chained k-mer seed that the mixed minstrobe protocol uses too.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "index.hpp"
#include "kmer_chain.hpp"

// The value a window slot takes for list entry j: the sentinel past the end.
inline uint64_t hash_or_sentinel(const std::vector<uint64_t> &H, int64_t j) {
    return j < static_cast<int64_t>(H.size()) ? H[static_cast<size_t>(j)] : window_sentinel;
}

// Offsets of the three sub-windows (r = 0, 1, 2) of strobe level u, relative
// to the anchor; sub-window r of level u is element 3u + r of the window list.
struct hybrid_layout {
    int w_min;
    int w_max;
    int x;  // (w_max - w_min) / 3, the width of the first two sub-windows

    int start(int u, int r) const { return u * w_max + w_min + r * x; }
    int end(int u, int r) const { return r == 2 ? (u + 1) * w_max : u * w_max + w_min + (r + 1) * x; }
};

// The hybridstrobe of anchor i from the current sub-window minima into out;
// false when a chosen sub-window has no minimum position yet (all sentinels
// right after the fill). FixedN is 2 or 3 for the specialised functions,
// which choose the first sub-window from H[i]; 0 for any n, which chooses it
// from H[i] / n like every later level.
template <int FixedN>
inline bool hybridstrobe_at(int n, const std::vector<min_window> &wins,
                            const std::vector<uint64_t> &H, const std::vector<uint32_t> &P,
                            int64_t i, uint32_t index, seed &out) {
    const uint64_t h_i = H[static_cast<size_t>(i)];
    uint64_t h = h_i / static_cast<uint64_t>(n);
    uint32_t pos2 = 0;
    uint32_t pos_last = 0;
    for (int u = 0; u < n - 1; ++u) {
        const uint64_t r = (FixedN != 0 && u == 0) ? h_i % 3 : h % 3;
        const min_window &w = wins[3 * static_cast<size_t>(u) + r];
        if (w.min_pos < 0) return false;
        const uint32_t pos = P[static_cast<size_t>(w.min_pos)];
        if (u == 0) pos2 = pos;
        pos_last = pos;
        h += w.min_val / static_cast<uint64_t>(n + 1 + u);
    }
    out = {h, index, P[static_cast<size_t>(i)], pos2, pos_last};
    return true;
}

// Seeds seq with hybridstrobes of order n (FixedN, or n_any when FixedN is
// 0). At each anchor wants_strobemer(H[i]) decides between the hybridstrobe
// and the chained k-mer seed of order n; either may be missing (no seed, the
// scan goes on). Parameters outside n >= 2, w_min >= 0, w_max - w_min >= 3
// give no seeds.
template <int FixedN, class WantsStrobemer>
mers_vector hybridstrobe_scan(int n_any, int k, int w_min, int w_max, std::string &seq,
                              uint32_t index, WantsStrobemer wants_strobemer) {
    const int n = FixedN ? FixedN : n_any;
    mers_vector seeds;
    if (n < 2) return seeds;
    const int64_t guard = static_cast<int64_t>(n - 1) * w_max;
    std::vector<uint64_t> H;
    std::vector<uint32_t> P;
    if (!prepare_hash_lists(seq, guard, k, H, P)) return seeds;
    // Every sub-window needs a slot, and every offset must fit the window's ints.
    if (w_min < 0 || static_cast<int64_t>(w_max) - w_min < 3 ||
        guard > std::numeric_limits<int>::max())
        return seeds;

    const hybrid_layout lay{w_min, w_max, (w_max - w_min) / 3};
    const int levels = n - 1;
    std::vector<min_window> wins(3 * static_cast<size_t>(levels));
    for (int u = 0; u < levels; ++u)
        for (int r = 0; r < 3; ++r) fill_window(wins[3 * u + r], H, lay.start(u, r), lay.end(u, r));

    const int64_t N = static_cast<int64_t>(H.size());
    const int64_t o = static_cast<int64_t>(levels - 1) * w_max;  // offset of the last level
    seed s{};
    for (int64_t i = 0; i < N; ++i) {
        const bool made = wants_strobemer(H[static_cast<size_t>(i)])
                              ? hybridstrobe_at<FixedN>(n, wins, H, P, i, index, s)
                              : kmer_chain_seed(n, k, H, P, i, index, s);
        if (made) seeds.push_back(s);
        // Stop when the next anchor's last-level sub-window A would begin past the list.
        if (i + o + w_max >= N && i + o + w_min + 1 >= N && i + o + w_min + lay.x >= N) break;
        for (int u = 0; u < levels; ++u) {
            for (int r = 0; r < 3; ++r) {
                min_window &w = wins[3 * u + r];
                const int e = lay.end(u, r);
                update_window(w.slots, w.min_val, w.min_pos, hash_or_sentinel(H, i + e),
                              lay.start(u, r), e, i, N);
            }
        }
    }
    return seeds;
}

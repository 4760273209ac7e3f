// The randstrobe of one anchor, shared by the randstrobe and mixed randstrobe
// families so that both select strobes with the same code.
#pragma once

#include "index.hpp"

// State carried along one scan: the windows of the current anchor and the last
// strobe picked in this call, which stands in for a strobe whose window is empty.
struct randstrobe_scan {
    explicit randstrobe_scan(int n) : wins(n > 1 ? static_cast<size_t>(n - 1) : 0) {}
    std::vector<strobe_window> wins;
    bool have_last = false;
    uint64_t last = 0;
};

// Builds the randstrobe of anchor i into out; false when the scan must stop
// (the windows no longer fit, or an empty window has no earlier strobe to
// repeat). FixedN is 2 or 3 for the specialised functions, 0 for any n.
template <int FixedN>
inline bool randstrobe_at(int n_any, int w_min, int w_max, const std::vector<uint64_t> &H,
                          const std::vector<uint32_t> &P, uint64_t i, uint32_t index,
                          randstrobe_scan &scan, seed &out) {
    const int n = FixedN ? FixedN : n_any;
    const uint64_t N = H.size();
    if (randstrobe_windows(n, w_min, w_max, i, N, scan.wins.data()) == window_layout::stop)
        return false;
    const uint64_t *h = H.data();
    uint64_t key = h[i];
    uint64_t seed_hash = h[i] / static_cast<uint64_t>(n);
    uint32_t pos2 = P[i];
    uint32_t pos_last = P[i];
    for (int m = 2; m <= n; ++m) {
        const strobe_window w = scan.wins[static_cast<size_t>(m - 2)];
        uint64_t j;
        if (w.start <= w.end) {
            j = pick_strobe(h, static_cast<uint64_t>(w.start), static_cast<uint64_t>(w.end), key);
        } else if (scan.have_last) {
            j = scan.last;
        } else {
            return false;
        }
        scan.have_last = true;
        scan.last = j;
        key ^= h[j];
        seed_hash += h[j] / static_cast<uint64_t>(n + m - 1);
        if (m == 2) pos2 = P[j];
        pos_last = P[j];
    }
    out = {seed_hash, index, P[i], pos2, pos_last};
    return true;
}

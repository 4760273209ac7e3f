// Minstrobes: the second strobe is the smallest hash in one sliding window
// downstream of the anchor.
#include "hybrid_core.hpp"

namespace {
// Seeds seq with minstrobes over the window [i + w_min, i + w_max); at each
// anchor wants_strobemer(H[i]) decides between the minstrobe and the k-mer
// seed of the k-mers i and i + k. A missing minimum position or a missing
// second k-mer gives no seed and the scan goes on. Parameters outside
// 0 <= w_min < w_max give no seeds.
template <class WantsStrobemer>
mers_vector minstrobe_scan(int k, int w_min, int w_max, std::string &seq, uint32_t index,
                           WantsStrobemer wants_strobemer) {
    mers_vector seeds;
    std::vector<uint64_t> H;
    std::vector<uint32_t> P;
    if (!prepare_hash_lists(seq, w_max, k, H, P) || w_min < 0 || w_min >= w_max) return seeds;

    const int64_t N = static_cast<int64_t>(H.size());
    min_window w;
    fill_window(w, H, w_min, w_max);
    seed s{};
    for (int64_t i = 0; i + w_min < N; ++i) {
        const uint64_t h_i = H[static_cast<size_t>(i)];
        if (wants_strobemer(h_i)) {
            if (w.min_pos >= 0) {
                const uint32_t q = P[static_cast<size_t>(w.min_pos)];
                seeds.push_back({h_i / 2 + w.min_val / 3, index, P[static_cast<size_t>(i)], q, q});
            }
        } else if (kmer_chain_seed(2, k, H, P, i, index, s)) {
            seeds.push_back(s);
        }
        update_window(w.slots, w.min_val, w.min_pos, hash_or_sentinel(H, i + w_max), w_min, w_max,
                      i, N);
    }
    return seeds;
}
}  // namespace

mers_vector seq_to_minstrobes2(int /*n*/, int k, int w_min, int w_max, std::string &seq,
                               uint32_t index) {
    return minstrobe_scan(k, w_min, w_max, seq, index, [](uint64_t) { return true; });
}

mers_vector seq_to_mixedminstrobes2(int /*n*/, int k, int w_min, int w_max, int strobe_fraction,
                                    std::string &seq, uint32_t index) {
    // The remainder is compared with the fraction as an unsigned number.
    const auto fraction = static_cast<uint64_t>(static_cast<int64_t>(strobe_fraction));
    return minstrobe_scan(k, w_min, w_max, seq, index,
                          [fraction](uint64_t h_i) { return h_i % 100 < fraction; });
}

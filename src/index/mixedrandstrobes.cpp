// Mixed randstrobes: each anchor gets a randstrobe or a k-mer seed, decided by
// its own k-mer hash and the strobe fraction.
#include "kmer_chain.hpp"
#include "randstrobe_core.hpp"

namespace {

// The scan shared by the three functions; FixedN as for randstrobe_at.
template <int FixedN>
mers_vector mixedrandstrobes(int n, int k, int w_min, int w_max, int strobe_fraction,
                             int64_t guard, std::string &seq, uint32_t index) {
    mers_vector seeds;
    std::vector<uint64_t> H;
    std::vector<uint32_t> P;
    if (n < 2 || k < 1 || !prepare_hash_lists(seq, guard, k, H, P)) return seeds;
    // The fraction is compared as an unsigned number, like the remainder.
    const uint64_t fraction = static_cast<uint64_t>(static_cast<int64_t>(strobe_fraction));
    randstrobe_scan scan(n);
    seed s{};
    for (uint64_t i = 0; i < H.size(); ++i) {
        if (H[i] % 100 < fraction) {
            // A randstrobe that cannot be built ends the whole scan, even where
            // later anchors would get k-mer seeds.
            if (!randstrobe_at<FixedN>(n, w_min, w_max, H, P, i, index, scan, s)) break;
            seeds.push_back(s);
        } else if (kmer_chain_seed(n, k, H, P, static_cast<int64_t>(i), index, s)) {
            seeds.push_back(s);
        }
        // A k-mer seed anchor near the end that lacks a k-mer gives no seed; later
        // anchors are still examined.
    }
    return seeds;
}

}  // namespace

// Each returns the seeds of seq in anchor order: a randstrobe where the
// anchor's hash mod 100 is below strobe_fraction, otherwise a k-mer seed. The
// scan ends at the first randstrobe anchor whose windows no longer fit (or,
// for n >= 4, whose empty window has no earlier strobe to repeat).
// Expects 0 <= w_min <= w_max and 0 <= strobe_fraction <= 100.
mers_vector seq_to_mixedrandstrobes2(int /*n*/, int k, int w_min, int w_max, int strobe_fraction,
                                     std::string &seq, uint32_t index) {
    return mixedrandstrobes<2>(2, k, w_min, w_max, strobe_fraction, w_max, seq, index);
}

mers_vector seq_to_mixedrandstrobes3(int /*n*/, int k, int w_min, int w_max, int strobe_fraction,
                                     std::string &seq, uint32_t index) {
    return mixedrandstrobes<3>(3, k, w_min, w_max, strobe_fraction,
                               2 * static_cast<int64_t>(w_max), seq, index);
}

mers_vector seq_to_mixedrandstrobes(int n, int k, int w_min, int w_max, int strobe_fraction,
                                    std::string &seq, uint32_t index) {
    return mixedrandstrobes<0>(n, k, w_min, w_max, strobe_fraction,
                               static_cast<int64_t>(n - 1) * w_max, seq, index);
}

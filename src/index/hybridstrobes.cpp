// Hybridstrobes: each further strobe is the minimum of one of three
// sub-windows, the sub-window chosen by the running hash.
#include "hybrid_core.hpp"

namespace {
constexpr auto always_strobemer = [](uint64_t) { return true; };
}  // namespace

mers_vector seq_to_hybridstrobes2(int /*n*/, int k, int w_min, int w_max, std::string &seq,
                                  uint32_t index) {
    return hybridstrobe_scan<2>(2, k, w_min, w_max, seq, index, always_strobemer);
}

mers_vector seq_to_hybridstrobes3(int /*n*/, int k, int w_min, int w_max, std::string &seq,
                                  uint32_t index) {
    return hybridstrobe_scan<3>(3, k, w_min, w_max, seq, index, always_strobemer);
}

mers_vector seq_to_hybridstrobes(int n, int k, int w_min, int w_max, std::string &seq,
                                 uint32_t index) {
    return hybridstrobe_scan<0>(n, k, w_min, w_max, seq, index, always_strobemer);
}

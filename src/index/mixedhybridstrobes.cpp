// Mixed hybridstrobes: a hybridstrobe or a chained k-mer seed per anchor,
// chosen from the anchor's hash so that equal k-mers get the same kind.
#include "hybrid_core.hpp"

namespace {
// The hybridstrobe scan with the strobe-fraction decision: the specialised
// orders (FixedN 2 or 3) decide from H[i], any other order from H[i] / n.
template <int FixedN>
mers_vector mixed_hybridstrobes(int n, int k, int w_min, int w_max, int strobe_fraction,
                                std::string &seq, uint32_t index) {
    // The remainder is compared with the fraction as an unsigned number.
    const auto fraction = static_cast<uint64_t>(static_cast<int64_t>(strobe_fraction));
    const uint64_t divisor = FixedN ? 1 : static_cast<uint64_t>(n);  // the scan rejects n < 2 first
    // [=]: for the fixed orders divisor is a constant and needs no capture.
    const auto wants_strobemer = [=](uint64_t h_i) {
        return (h_i / divisor) % 100 < fraction;
    };
    return hybridstrobe_scan<FixedN>(n, k, w_min, w_max, seq, index, wants_strobemer);
}
}  // namespace

mers_vector seq_to_mixedhybridstrobes2(int /*n*/, int k, int w_min, int w_max, int strobe_fraction,
                                       std::string &seq, uint32_t index) {
    return mixed_hybridstrobes<2>(2, k, w_min, w_max, strobe_fraction, seq, index);
}

mers_vector seq_to_mixedhybridstrobes3(int /*n*/, int k, int w_min, int w_max, int strobe_fraction,
                                       std::string &seq, uint32_t index) {
    return mixed_hybridstrobes<3>(3, k, w_min, w_max, strobe_fraction, seq, index);
}

mers_vector seq_to_mixedhybridstrobes(int n, int k, int w_min, int w_max, int strobe_fraction,
                                      std::string &seq, uint32_t index) {
    return mixed_hybridstrobes<0>(n, k, w_min, w_max, strobe_fraction, seq, index);
}

// The k-mer seed of the mixed protocols: n k-mers laid end to end in the
// k-mer list, weighted like a strobemer of order n.
#pragma once

#include <cstdint>
#include <vector>

#include "index.hpp"

// The seed of the n k-mers at list indices i, i + k, ..., i + (n - 1)·k into
// out, hashed with the divisors n .. 2n - 1; false (out untouched) when the
// last of them lies past the end of the list (or k < 1). Expects n >= 2 and
// 0 <= i < H.size().
inline bool kmer_chain_seed(int n, int k, const std::vector<uint64_t> &H,
                            const std::vector<uint32_t> &P, int64_t i, uint32_t index, seed &out) {
    const int64_t last = i + static_cast<int64_t>(n - 1) * k;
    if (k < 1 || last >= static_cast<int64_t>(H.size())) return false;
    uint64_t h = 0;
    for (int t = 0; t < n; ++t)
        h += H[static_cast<size_t>(i + static_cast<int64_t>(t) * k)] / static_cast<uint64_t>(n + t);
    out = {h, index, P[static_cast<size_t>(i)], P[static_cast<size_t>(i + k)],
           P[static_cast<size_t>(last)]};
    return true;
}

// Multistrobes: two strobes of variable lengths adding up to 2k, the split
// chosen per anchor from the anchor's k_boundary-mer hash.
#include <stdexcept>

#include "index.hpp"

// Seeds of seq for k = the strobe length and k_boundary = the minimum strobe
// length (0 < k_boundary < k). Windows count k_boundary-mers; a seed ends at
// strobe3_pos + k_boundary. An anchor whose first strobe, or every candidate
// second strobe, would run past the end gives no seed; the scan goes on until
// an anchor's window no longer fits. Expects 0 <= w_min <= w_max.
mers_vector seq_to_multistrobes2(int /*n*/, int k, int k_boundary, int w_min, int w_max,
                                 std::string &seq, uint32_t index) {
    mers_vector seeds;
    std::vector<uint64_t> H;
    std::vector<uint32_t> P;
    if (!prepare_hash_lists(seq, w_max, k_boundary, H, P)) return seeds;
    // Without a length option the option choice would divide by zero.
    if (k_boundary < 1 || k_boundary >= k) return seeds;

    // Option h: first strobe k_boundary + h long, window offsets shifted by it.
    const uint64_t M = 2 * static_cast<uint64_t>(k - k_boundary);
    const int64_t N = static_cast<int64_t>(H.size());
    const int64_t len = static_cast<int64_t>(seq.size());
    for (int64_t i = 0; i < N; ++i) {
        const int64_t L1 = k_boundary + static_cast<int64_t>(H[i] % M);
        const int64_t L2 = 2 * static_cast<int64_t>(k) - L1;
        const int64_t s = i + w_min - k + L1;
        int64_t e = i + w_max - k + L1;
        if (e > N - 1) {
            if (s + 1 >= N) break;
            e = N - 1;
        }
        const int64_t first = P[i];
        if (first + L1 > len) continue;
        // Candidates whose second strobe would run past the end are left out;
        // coordinates increase along the list, so they form the window's tail.
        const int64_t a = s < 0 ? 0 : s;
        while (e >= a && static_cast<int64_t>(P[e]) + L2 > len) --e;
        if (e < a) continue;
        const uint64_t m = make_string_to_hashvalue(seq, static_cast<int>(L1), first);
        const uint64_t g = pick_strobe(H.data(), static_cast<uint64_t>(a), static_cast<uint64_t>(e), m);
        const uint64_t w = make_string_to_hashvalue(seq, static_cast<int>(L2), P[g]);
        const uint32_t end_pos = P[g] + static_cast<uint32_t>(L2 - k_boundary);
        seeds.push_back({m / 2 + w / 3, index, P[i], end_pos, end_pos});
    }
    return seeds;
}

// Only order 2 exists: the caller is told, and decides how the run ends.
mers_vector seq_to_multistrobes(int, int, int, int, int, std::string &, uint32_t) {
    throw std::invalid_argument("Multistrobes are just implemeted for order 2.");
}

// Randstrobes: strobes picked downstream by the smallest key XOR hash.
#include "randstrobe_core.hpp"

window_layout randstrobe_windows(int n, int w_min, int w_max, uint64_t i, uint64_t N,
                                 strobe_window *wins) {
    // Exact signed 64-bit bounds: nothing wraps, whatever the parameters.
    const int64_t ii = static_cast<int64_t>(i);
    const int64_t nn = static_cast<int64_t>(N);
    const int64_t steps = n - 1;
    const int64_t last = nn - 1;
    window_layout layout = window_layout::full;
    int64_t over = 0;
    if (ii + steps * w_max > last) {
        if (ii + steps * w_min + 1 >= nn) return window_layout::stop;
        layout = window_layout::shrunk;
        over = ii + steps * w_max - nn;  // the overshoot, split over the windows
    }
    for (int64_t m = 2; m <= n; ++m) {
        int64_t start = ii + w_min + (m - 2) * w_max - ((m - 2) * over) / 2;
        int64_t end = ii + (m - 1) * w_max - ((m - 1) * over) / 2;
        // Only list entries are candidates, whatever the parameters.
        if (start < 0) start = 0;
        if (end > last) end = last;
        wins[m - 2] = {start, end};
    }
    return layout;
}

namespace {
template <int FixedN>
mers_vector randstrobes(int n, int k, int w_min, int w_max, int64_t guard, std::string &seq,
                        uint32_t index) {
    mers_vector seeds;
    std::vector<uint64_t> H;
    std::vector<uint32_t> P;
    if (n < 2 || !prepare_hash_lists(seq, guard, k, H, P)) return seeds;
    randstrobe_scan scan(n);
    seeds.reserve(H.size());
    seed s{};
    for (uint64_t i = 0; i < H.size(); ++i) {
        if (!randstrobe_at<FixedN>(n, w_min, w_max, H, P, i, index, scan, s)) break;
        seeds.push_back(s);
    }
    return seeds;
}
}  // namespace

void seed_randstrobes2_into(int k, int w_min, int w_max, std::string &seq, uint32_t index,
                            seeding_buffers &buf, mers_vector &out, int syncmer) {
    // The packed list needs free low bits for every list index, and windows
    // that are never empty; anything else takes the general scan.
    const int shift = 64 - 2 * k;
    if (k < 1 || k > 31 || w_min < 0 || w_min > w_max || seq.size() > (uint64_t{1} << shift)) {
        out = randstrobes<2>(2, k, w_min, w_max, w_max, seq, index);
        if (syncmer > 0) keep_open_syncmer_seeds(out, seq, k, syncmer);
        return;
    }
    out.clear();
    if (!pass_guard_and_uppercase(seq, w_max)) return;
    buf.hashes.resize(seq.size());
    buf.coords.resize(seq.size());
    // plain pointers: the stores cannot alias the vectors' own fields
    uint64_t *const packed = buf.hashes.data();
    uint32_t *const P = buf.coords.data();
    uint64_t N = 0;
    const uint64_t kmask = kmer_mask(k);
    for_each_kmer(seq, k, kmask, [packed, P, &N](uint64_t x, uint32_t start) {
        packed[N] = x;
        P[N] = start;
        ++N;
    });
    if (N == 0) return;
    // the anchors at open syncmers, from the packed k-mers before they are hashed
    if (syncmer > 0) open_syncmer_kmers(packed, P, N, k, syncmer, buf.marks);
    hash_into_packed(packed, N, kmask, shift);
    if (syncmer > 0) {
        // Only the anchors at open syncmers get a second strobe. They are
        // listed first, without a branch (which would mispredict at about
        // every fifth anchor). The scan stops at the same anchor as the full
        // one: where the windows no longer fit, which depends on the anchor's
        // place in the list alone.
        const uint8_t *const marks = buf.marks.data();
        buf.anchors.resize(N);
        uint32_t *const anchors = buf.anchors.data();
        uint64_t n = 0;
        for (uint64_t i = 0; i < N; ++i) {
            anchors[n] = static_cast<uint32_t>(i);
            n += marks[i];
        }
        buf.second.resize(n);
        const uint64_t done = select_second_strobes_of(packed, N, w_min, w_max, shift, anchors, n, buf.second.data());
        out.resize(done);
        for (uint64_t t = 0; t < done; ++t) {
            const uint32_t i = anchors[t], j = buf.second[t];
            const uint64_t h1 = packed[i] >> shift, h2 = packed[j] >> shift;
            out[t] = {h1 / 2 + h2 / 3, index, P[i], P[j], P[j]};
        }
        return;
    }
    out.reserve(N);
    // the strobes picked in blocks that stay in the first-level cache
    constexpr uint64_t block = 1024;
    uint32_t second[block];
    for (uint64_t first = 0;; first += block) {
        const uint64_t last = std::min(N, first + block);
        const uint64_t done = select_second_strobes(packed, N, w_min, w_max, shift, first, last, second);
        for (uint64_t i = first; i < done; ++i) {
            const uint32_t j = second[i - first];
            const uint64_t h1 = packed[i] >> shift, h2 = packed[j] >> shift;
            out.push_back({h1 / 2 + h2 / 3, index, P[i], P[j], P[j]});
        }
        if (done < last || last == N) break;
    }
}

mers_vector seq_to_randstrobes2(int /*n*/, int k, int w_min, int w_max, std::string &seq,
                                uint32_t index) {
    seeding_buffers buf;
    mers_vector seeds;
    seed_randstrobes2_into(k, w_min, w_max, seq, index, buf, seeds);
    return seeds;
}

mers_vector seq_to_randstrobes3(int /*n*/, int k, int w_min, int w_max, std::string &seq,
                                uint32_t index) {
    return randstrobes<3>(3, k, w_min, w_max, 2 * static_cast<int64_t>(w_max), seq, index);
}

mers_vector seq_to_randstrobes(int n, int k, int w_min, int w_max, std::string &seq,
                               uint32_t index) {
    return randstrobes<0>(n, k, w_min, w_max, static_cast<int64_t>(n - 1) * w_max, seq, index);
}

// Strobe selection: the leftmost minimum of key XOR hash over a window, with
// vector variants picked once at run time, so that the program still runs on
// any x86-64 (and elsewhere, on the plain loop).
//
// The vector variants take two passes: the smallest key XOR hash first, then
// the first index whose hash equals that minimum XOR key. Both passes read the
// window only, which stays in L1 between them.
#include <algorithm>
#include <atomic>
#include <bit>

#include "index.hpp"
#include "strobe_select.hpp"

#if defined(__x86_64__)
#define KELVANE_X86 1
#include <immintrin.h>
#endif

namespace {
// Below this length the set-up and the horizontal minimum of the vector
// variants cost more than the plain loop.
constexpr uint64_t min_vector_window = 16;
// The vector variants read one whole vector at the window start unmasked.
static_assert(min_vector_window >= 8);
}  // namespace

uint64_t pick_strobe_scalar(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key) {
    uint64_t best = a;
    uint64_t best_val = key ^ hashes[a];
    for (uint64_t j = a + 1; j <= b; ++j) {
        const uint64_t v = key ^ hashes[j];
        // Selects rather than branches (conditional moves): a new minimum
        // turns up at random places, and each mispredicted branch costs more
        // than the whole comparison.
        const bool smaller = v < best_val;
        best_val = smaller ? v : best_val;
        best = smaller ? j : best;
    }
    return best;
}

namespace {

inline uint64_t min_packed_xor_plain(const uint64_t *packed, uint64_t a, uint64_t b, uint64_t key) {
    uint64_t best = key ^ packed[a];
    for (uint64_t j = a + 1; j <= b; ++j) best = std::min(best, key ^ packed[j]);
    return best;
}

// The key of anchor i: its hash in the high bits, no index.
inline uint64_t anchor_key(const uint64_t *packed, uint64_t i, int shift) {
    return packed[i] >> shift << shift;
}

// The second strobe's window of anchor i for two-strobe seeds, over a list of
// N entries with 0 <= w_min <= w_max; false where the scan stops.
inline bool second_window(uint64_t i, uint64_t N, uint64_t w_min, uint64_t w_max, uint64_t &start,
                          uint64_t &end) {
    start = i + w_min;
    end = i + w_max;
    if (end > N - 1) {
        if (start + 1 >= N) return false;
        end = N - 1;
    }
    return true;
}

}  // namespace

uint64_t min_packed_xor_scalar(const uint64_t *packed, uint64_t a, uint64_t b, uint64_t key_shifted) {
    return min_packed_xor_plain(packed, a, b, key_shifted);
}

namespace {

uint64_t select_second_strobes_scalar(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max,
                                      int shift, uint64_t first, uint64_t last, uint32_t *second) {
    const uint64_t index_mask = (uint64_t{1} << shift) - 1;
    uint64_t i = first, start, end;
    for (; i < last && second_window(i, N, w_min, w_max, start, end); ++i)
        second[i - first] = static_cast<uint32_t>(min_packed_xor_plain(packed, start, end, anchor_key(packed, i, shift)) &
                                          index_mask);
    return i;
}

// The second strobes of the listed anchors only (ascending list indices):
// the number done, n or the place of the first anchor at which the scan stops.
template <uint64_t (*Min)(const uint64_t *, uint64_t, uint64_t, uint64_t)>
__attribute__((always_inline)) inline uint64_t select_listed(const uint64_t *packed, uint64_t N, uint64_t w_min,
                                                             uint64_t w_max, int shift, const uint32_t *anchors,
                                                             uint64_t n, uint32_t *second) {
    const uint64_t index_mask = (uint64_t{1} << shift) - 1;
    uint64_t t = 0, start, end;
    for (; t < n && second_window(anchors[t], N, w_min, w_max, start, end); ++t)
        second[t] = static_cast<uint32_t>(Min(packed, start, end, anchor_key(packed, anchors[t], shift)) & index_mask);
    return t;
}

uint64_t select_listed_scalar_impl(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                              const uint32_t *anchors, uint64_t n, uint32_t *second) {
    return select_listed<min_packed_xor_plain>(packed, N, w_min, w_max, shift, anchors, n, second);
}

}  // namespace

#ifdef KELVANE_X86

namespace {

// The find pass gathers the compare results of up to this many candidates
// into one bit mask before it branches, so that the exit, whose position is
// random, costs one misprediction per window rather than one per vector.
constexpr uint64_t find_block = 64;

constexpr uint64_t sign_bit = uint64_t{1} << 63;

// Four, or eight, hashes from p.
__attribute__((target("avx2"))) inline __m256i load4(const uint64_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
__attribute__((target("avx512f"))) inline __m512i load8(const uint64_t *p) {
    return _mm512_loadu_si512(p);
}

// Lane-wise minimum of two vectors of signed 64-bit numbers.
__attribute__((target("avx2"))) inline __m256i min_epi64_avx2(__m256i x, __m256i y) {
    return _mm256_blendv_epi8(x, y, _mm256_cmpgt_epi64(x, y));
}

// The smallest lane of m, as signed numbers, in every lane.
__attribute__((target("avx2"))) inline __m256i spread_min_epi64_avx2(__m256i m) {
    m = min_epi64_avx2(m, _mm256_permute4x64_epi64(m, 0x4e));  // halves swapped
    return min_epi64_avx2(m, _mm256_shuffle_epi32(m, 0x4e));   // neighbours swapped
}

// The smallest of p[j] ^ flip over j < n (n >= 4), as signed numbers, in
// every lane. The window is covered by whole vectors, the last one
// overlapping the one before it, which does not change the minimum.
__attribute__((target("avx2"))) inline __m256i min_flipped_avx2(const uint64_t *p, uint64_t n, __m256i vflip) {
    __m256i m0 = _mm256_xor_si256(load4(p), vflip);
    __m256i m1 = _mm256_xor_si256(load4(p + n - 4), vflip);
    uint64_t i = 4;
    for (; i + 8 <= n; i += 8) {
        m0 = min_epi64_avx2(m0, _mm256_xor_si256(load4(p + i), vflip));
        m1 = min_epi64_avx2(m1, _mm256_xor_si256(load4(p + i + 4), vflip));
    }
    if (i + 4 <= n) m0 = min_epi64_avx2(m0, _mm256_xor_si256(load4(p + i), vflip));
    return spread_min_epi64_avx2(min_epi64_avx2(m0, m1));
}

// Lane-wise unsigned minimum. The zero-masking forms with every lane set
// compile to the plain instructions; the unmasked intrinsics draw a false
// uninitialised-value warning from GCC 12.
__attribute__((target("avx512f"))) inline __m512i min_epu64_512(__m512i x, __m512i y) {
    return _mm512_maskz_min_epu64(0xff, x, y);
}

// The smallest unsigned lane of m in every lane.
__attribute__((target("avx512f"))) inline __m512i spread_min_epu64_512(__m512i m) {
    m = min_epu64_512(m, _mm512_maskz_shuffle_i64x2(0xff, m, m, 0x4e));  // halves swapped
    m = min_epu64_512(m, _mm512_maskz_shuffle_i64x2(0xff, m, m, 0xb1));  // quarters swapped
    return min_epu64_512(m, _mm512_maskz_shuffle_epi32(0xffff, m, _MM_PERM_BADC));
}

// The lanes of a vector starting at offset i of an n-candidate window that
// lie inside it (i < n).
inline uint8_t lanes_inside(uint64_t i, uint64_t n) {
    return n - i >= 8 ? 0xff : static_cast<uint8_t>((1u << (n - i)) - 1);
}

}  // namespace

// AVX2 has no unsigned 64-bit comparison: flipping the top bit of both sides
// turns the unsigned order into the signed one, and the flip folds into the
// key. Windows are covered by whole vectors; the last one may overlap the one
// before it, which changes neither the minimum nor the first index holding it.
__attribute__((target("avx2"))) uint64_t pick_strobe_avx2(const uint64_t *hashes, uint64_t a,
                                                          uint64_t b, uint64_t key) {
    const uint64_t n = b - a + 1;
    if (n < min_vector_window) return pick_strobe_scalar(hashes, a, b, key);
    const uint64_t *p = hashes + a;
    const __m256i vflip = _mm256_set1_epi64x(static_cast<long long>(key ^ sign_bit));

    // The hash that gives the minimum, in every lane.
    const __m256i target = _mm256_xor_si256(min_flipped_avx2(p, n, vflip), vflip);

    const uint64_t last = n - 4;  // start of the last, possibly overlapping, vector
    for (uint64_t base = 0;; base += find_block) {
        const uint64_t stop = std::min(n, base + find_block);
        uint64_t bits = 0;
        uint64_t j = base;
        for (; j + 4 <= stop; j += 4) {
            const auto hit = static_cast<uint64_t>(
                _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(load4(p + j), target))));
            bits |= hit << (j - base);
        }
        if (j < stop) {
            // Lanes of the last vector before base were already seen to differ.
            const auto hit = static_cast<uint64_t>(
                _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(load4(p + last), target))));
            bits |= last >= base ? hit << (last - base) : hit >> (base - last);
        }
        // The minimum is in the window, so the last block has a bit set.
        if (bits || stop == n) return a + base + static_cast<uint64_t>(std::countr_zero(bits));
    }
}

// AVX-512F compares unsigned 64-bit lanes directly; the partial last vector is
// read with a lane mask, so nothing past b is touched.
__attribute__((target("avx512f"))) uint64_t pick_strobe_avx512(const uint64_t *hashes, uint64_t a,
                                                              uint64_t b, uint64_t key) {
    const uint64_t n = b - a + 1;
    if (n < min_vector_window) return pick_strobe_scalar(hashes, a, b, key);
    const uint64_t *p = hashes + a;
    const __m512i vkey = _mm512_set1_epi64(static_cast<long long>(key));
    const uint64_t whole = n - n % 8;

    __m512i m0 = _mm512_xor_si512(load8(p), vkey);
    __m512i m1 = m0;
    uint64_t i = 8;
    for (; i + 16 <= whole; i += 16) {
        m0 = min_epu64_512(m0, _mm512_xor_si512(load8(p + i), vkey));
        m1 = min_epu64_512(m1, _mm512_xor_si512(load8(p + i + 8), vkey));
    }
    if (i < whole) m0 = min_epu64_512(m0, _mm512_xor_si512(load8(p + i), vkey));
    if (whole < n) {
        const __mmask8 tail = lanes_inside(whole, n);
        const __m512i x = _mm512_xor_si512(_mm512_maskz_loadu_epi64(tail, p + whole), vkey);
        m1 = _mm512_mask_min_epu64(m1, tail, m1, x);
    }
    // The hash that gives the minimum, in every lane.
    const __m512i target = _mm512_xor_si512(spread_min_epu64_512(min_epu64_512(m0, m1)), vkey);

    for (uint64_t base = 0;; base += find_block) {
        const uint64_t stop = std::min(n, base + find_block);
        uint64_t bits = 0;
        uint64_t j = base;
        for (; j + 8 <= stop; j += 8)
            bits |= static_cast<uint64_t>(_mm512_cmpeq_epu64_mask(load8(p + j), target)) << (j - base);
        if (j < stop) {
            const __mmask8 lanes = lanes_inside(j, stop);
            const __mmask8 hit =
                _mm512_mask_cmpeq_epu64_mask(lanes, _mm512_maskz_loadu_epi64(lanes, p + j), target);
            bits |= static_cast<uint64_t>(hit) << (j - base);
        }
        // The minimum is in the window, so the last block has a bit set.
        if (bits || stop == n) return a + base + static_cast<uint64_t>(std::countr_zero(bits));
    }
}

namespace {

// The packed minimum, inlined into the scan of its variant. Windows are
// covered by whole vectors, the last one overlapping the one before it.
__attribute__((target("avx2"))) inline uint64_t min_packed_avx2_inline(const uint64_t *packed, uint64_t a,
                                                                       uint64_t b, uint64_t key) {
    const uint64_t n = b - a + 1;
    if (n < 8) return min_packed_xor_plain(packed, a, b, key);
    const uint64_t *p = packed + a;
    // signed comparisons: the top bit flipped on both sides, folded into the key
    const __m256i vflip = _mm256_set1_epi64x(static_cast<long long>(key ^ sign_bit));
    return static_cast<uint64_t>(_mm256_extract_epi64(min_flipped_avx2(p, n, vflip), 0)) ^ sign_bit;
}

__attribute__((target("avx512f"))) inline uint64_t min_packed_avx512_inline(const uint64_t *packed, uint64_t a,
                                                                           uint64_t b, uint64_t key) {
    const uint64_t n = b - a + 1;
    if (n < 8) return min_packed_xor_plain(packed, a, b, key);
    const uint64_t *p = packed + a;
    const __m512i vkey = _mm512_set1_epi64(static_cast<long long>(key));
    __m512i m0 = _mm512_xor_si512(load8(p), vkey);
    __m512i m1 = _mm512_xor_si512(load8(p + n - 8), vkey);
    uint64_t i = 8;
    for (; i + 16 <= n; i += 16) {
        m0 = min_epu64_512(m0, _mm512_xor_si512(load8(p + i), vkey));
        m1 = min_epu64_512(m1, _mm512_xor_si512(load8(p + i + 8), vkey));
    }
    if (i + 8 <= n) m0 = min_epu64_512(m0, _mm512_xor_si512(load8(p + i), vkey));
    const __m512i m = spread_min_epu64_512(min_epu64_512(m0, m1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_maskz_extracti32x4_epi32(0xf, m, 0)));
}

__attribute__((target("avx2"))) uint64_t select_second_strobes_avx2(const uint64_t *packed, uint64_t N,
                                                                    uint64_t w_min, uint64_t w_max, int shift,
                                                                    uint64_t first, uint64_t last,
                                                                    uint32_t *second) {
    const uint64_t index_mask = (uint64_t{1} << shift) - 1;
    uint64_t i = first, start, end;
    for (; i < last && second_window(i, N, w_min, w_max, start, end); ++i)
        second[i - first] = static_cast<uint32_t>(
            min_packed_avx2_inline(packed, start, end, anchor_key(packed, i, shift)) & index_mask);
    return i;
}

__attribute__((target("avx512f"))) uint64_t select_second_strobes_avx512(const uint64_t *packed, uint64_t N,
                                                                        uint64_t w_min, uint64_t w_max,
                                                                        int shift, uint64_t first, uint64_t last,
                                                                        uint32_t *second) {
    const uint64_t index_mask = (uint64_t{1} << shift) - 1;
    uint64_t i = first, start, end;
    // Eight anchors at once, one per lane, while their windows are whole: the
    // windows of neighbouring anchors are the same entries moved by one, so a
    // load at offset d serves all eight, and no horizontal minimum is needed.
    if (w_max < N) {
        const __m512i clear_index = _mm512_set1_epi64(static_cast<long long>(~index_mask));
        const __m512i vindex = _mm512_set1_epi64(static_cast<long long>(index_mask));
        const uint64_t span = w_max - w_min + 1;
        for (; i + 8 <= last && i + 7 + w_max < N; i += 8) {
            const __m512i keys = _mm512_and_si512(load8(packed + i), clear_index);
            const uint64_t *p = packed + i + w_min;
            __m512i m0 = _mm512_xor_si512(load8(p), keys);
            __m512i m1 = m0, m2 = m0, m3 = m0;
            uint64_t d = 1;
            for (; d + 4 <= span; d += 4) {
                m0 = min_epu64_512(m0, _mm512_xor_si512(load8(p + d), keys));
                m1 = min_epu64_512(m1, _mm512_xor_si512(load8(p + d + 1), keys));
                m2 = min_epu64_512(m2, _mm512_xor_si512(load8(p + d + 2), keys));
                m3 = min_epu64_512(m3, _mm512_xor_si512(load8(p + d + 3), keys));
            }
            for (; d < span; ++d) m0 = min_epu64_512(m0, _mm512_xor_si512(load8(p + d), keys));
            const __m512i m = min_epu64_512(min_epu64_512(m0, m1), min_epu64_512(m2, m3));
            // the indices fit 32 bits: the list is no longer than a sequence
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(second + (i - first)),
                                _mm512_maskz_cvtepi64_epi32(0xff, _mm512_and_si512(m, vindex)));
        }
    }
    for (; i < last && second_window(i, N, w_min, w_max, start, end); ++i)
        second[i - first] = static_cast<uint32_t>(
            min_packed_avx512_inline(packed, start, end, anchor_key(packed, i, shift)) & index_mask);
    return i;
}

__attribute__((target("avx2"))) uint64_t select_listed_avx2_impl(const uint64_t *packed, uint64_t N, uint64_t w_min,
                                                            uint64_t w_max, int shift, const uint32_t *anchors,
                                                            uint64_t n, uint32_t *second) {
    return select_listed<min_packed_avx2_inline>(packed, N, w_min, w_max, shift, anchors, n, second);
}

__attribute__((target("avx512f"))) uint64_t select_listed_avx512_impl(const uint64_t *packed, uint64_t N,
                                                                uint64_t w_min, uint64_t w_max, int shift,
                                                                const uint32_t *anchors, uint64_t n,
                                                                uint32_t *second) {
    return select_listed<min_packed_avx512_inline>(packed, N, w_min, w_max, shift, anchors, n, second);
}

}  // namespace

__attribute__((target("avx2"))) uint64_t min_packed_xor_avx2(const uint64_t *packed, uint64_t a, uint64_t b,
                                                             uint64_t key_shifted) {
    return min_packed_avx2_inline(packed, a, b, key_shifted);
}

__attribute__((target("avx512f"))) uint64_t min_packed_xor_avx512(const uint64_t *packed, uint64_t a,
                                                                 uint64_t b, uint64_t key_shifted) {
    return min_packed_avx512_inline(packed, a, b, key_shifted);
}

// __builtin_cpu_supports also checks that the operating system saves the
// wider registers.
bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool cpu_has_avx512f() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

#else  // not x86-64: the plain loop only

uint64_t pick_strobe_avx2(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key) {
    return pick_strobe_scalar(hashes, a, b, key);
}

uint64_t pick_strobe_avx512(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key) {
    return pick_strobe_scalar(hashes, a, b, key);
}

uint64_t min_packed_xor_avx2(const uint64_t *packed, uint64_t a, uint64_t b, uint64_t key_shifted) {
    return min_packed_xor_plain(packed, a, b, key_shifted);
}

uint64_t min_packed_xor_avx512(const uint64_t *packed, uint64_t a, uint64_t b, uint64_t key_shifted) {
    return min_packed_xor_plain(packed, a, b, key_shifted);
}

bool cpu_has_avx2() { return false; }
bool cpu_has_avx512f() { return false; }

#endif

uint64_t select_second_scalar(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                              uint64_t first, uint64_t last, uint32_t *second) {
    return select_second_strobes_scalar(packed, N, w_min, w_max, shift, first, last, second);
}

uint64_t select_second_avx2(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                            uint64_t first, uint64_t last, uint32_t *second) {
#ifdef KELVANE_X86
    return select_second_strobes_avx2(packed, N, w_min, w_max, shift, first, last, second);
#else
    return select_second_strobes_scalar(packed, N, w_min, w_max, shift, first, last, second);
#endif
}

uint64_t select_second_avx512(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                              uint64_t first, uint64_t last, uint32_t *second) {
#ifdef KELVANE_X86
    return select_second_strobes_avx512(packed, N, w_min, w_max, shift, first, last, second);
#else
    return select_second_strobes_scalar(packed, N, w_min, w_max, shift, first, last, second);
#endif
}

namespace {

pick_strobe_fn choose_pick_strobe() {
    if (cpu_has_avx512f()) return pick_strobe_avx512;
    if (cpu_has_avx2()) return pick_strobe_avx2;
    return pick_strobe_scalar;
}

uint64_t resolve_pick_strobe(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key);

// Starts at the resolver, so that a call made before static initialisation
// (or from several threads at once) still finds a valid target; every thread
// stores the same choice.
std::atomic<pick_strobe_fn> active_pick_strobe{resolve_pick_strobe};

uint64_t resolve_pick_strobe(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key) {
    const pick_strobe_fn f = choose_pick_strobe();
    active_pick_strobe.store(f, std::memory_order_relaxed);
    return f(hashes, a, b, key);
}

}  // namespace

pick_strobe_fn selected_pick_strobe() { return choose_pick_strobe(); }

uint64_t pick_strobe(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key) {
    // Short windows skip the vector variant's set-up as well as the indirect call.
    if (b - a < min_vector_window - 1) return pick_strobe_scalar(hashes, a, b, key);
    return active_pick_strobe.load(std::memory_order_relaxed)(hashes, a, b, key);
}

namespace {
// The widest of three variants of one function this CPU runs (elsewhere
// than on x86-64 every variant is the plain one).
template <class Fn>
Fn widest_variant(Fn avx512, Fn avx2, Fn scalar) {
    if (cpu_has_avx512f()) return avx512;
    if (cpu_has_avx2()) return avx2;
    return scalar;
}
}  // namespace

uint64_t select_second_strobes(const uint64_t *packed, uint64_t N, int w_min, int w_max, int shift,
                               uint64_t first, uint64_t last, uint32_t *second) {
    // The variant is chosen for the whole scan, so that its minimum is inlined.
    static const auto scan = widest_variant(select_second_avx512, select_second_avx2, select_second_scalar);
    return scan(packed, N, static_cast<uint64_t>(w_min), static_cast<uint64_t>(w_max), shift, first, last, second);
}

uint64_t select_second_strobes_of(const uint64_t *packed, uint64_t N, int w_min, int w_max, int shift,
                                  const uint32_t *anchors, uint64_t n, uint32_t *second) {
    static const auto scan = widest_variant(select_listed_avx512, select_listed_avx2, select_listed_scalar);
    return scan(packed, N, static_cast<uint64_t>(w_min), static_cast<uint64_t>(w_max), shift, anchors, n, second);
}

uint64_t select_listed_scalar(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                              const uint32_t *anchors, uint64_t n, uint32_t *second) {
    return select_listed_scalar_impl(packed, N, w_min, w_max, shift, anchors, n, second);
}

uint64_t select_listed_avx2(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                            const uint32_t *anchors, uint64_t n, uint32_t *second) {
#ifdef KELVANE_X86
    return select_listed_avx2_impl(packed, N, w_min, w_max, shift, anchors, n, second);
#else
    return select_listed_scalar_impl(packed, N, w_min, w_max, shift, anchors, n, second);
#endif
}

uint64_t select_listed_avx512(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                              const uint32_t *anchors, uint64_t n, uint32_t *second) {
#ifdef KELVANE_X86
    return select_listed_avx512_impl(packed, N, w_min, w_max, shift, anchors, n, second);
#else
    return select_listed_scalar_impl(packed, N, w_min, w_max, shift, anchors, n, second);
#endif
}

// The variants behind pick_strobe, for the tests and benchmarks that call one
// directly. Every variant returns the index j in [a, b] (a <= b, both inside
// hashes) whose key XOR hashes[j] is smallest as an unsigned 64-bit number,
// the leftmost on ties.
#pragma once

#include <cstdint>

using pick_strobe_fn = uint64_t (*)(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key);

// The plain loop; runs anywhere.
uint64_t pick_strobe_scalar(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key);

// AVX2 variant: call only where cpu_has_avx2() holds.
uint64_t pick_strobe_avx2(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key);

// AVX-512F variant: call only where cpu_has_avx512f() holds.
uint64_t pick_strobe_avx512(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key);

// Whether this CPU (and the operating system) can run the variant. Always
// false on machines other than x86-64.
bool cpu_has_avx2();
bool cpu_has_avx512f();

// The variant pick_strobe uses on this machine, chosen once.
pick_strobe_fn selected_pick_strobe();

// One-pass selection over a packed hash list, whose entry j holds
// (hash << shift) | j: hashes of 2k bits leave the low 64 - 2k bits free
// for the list index. XORed with key << shift, the entries order by key XOR
// hash first and by index second, so their smallest value carries the
// leftmost minimum in its low bits and no second pass is needed. Every
// variant returns the smallest key_shifted XOR packed[j] over j in [a, b].
using min_packed_fn = uint64_t (*)(const uint64_t *packed, uint64_t a, uint64_t b, uint64_t key_shifted);
uint64_t min_packed_xor_scalar(const uint64_t *packed, uint64_t a, uint64_t b, uint64_t key_shifted);
uint64_t min_packed_xor_avx2(const uint64_t *packed, uint64_t a, uint64_t b, uint64_t key_shifted);
uint64_t min_packed_xor_avx512(const uint64_t *packed, uint64_t a, uint64_t b, uint64_t key_shifted);

// The second-strobe scans behind select_second_strobes (the same contract, w_min
// and w_max as unsigned numbers), for the tests: each must match the plain
// one. The vector ones run only where their cpu_has_ function holds.
using select_second_fn = uint64_t (*)(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                                      uint64_t first, uint64_t last, uint32_t *second);
uint64_t select_second_scalar(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                              uint64_t first, uint64_t last, uint32_t *second);
uint64_t select_second_avx2(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                            uint64_t first, uint64_t last, uint32_t *second);
uint64_t select_second_avx512(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                              uint64_t first, uint64_t last, uint32_t *second);

// The scans behind select_second_strobes_of (the same contract), for the
// tests, as above.
using select_listed_fn = uint64_t (*)(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                                      const uint32_t *anchors, uint64_t n, uint32_t *second);
uint64_t select_listed_scalar(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                              const uint32_t *anchors, uint64_t n, uint32_t *second);
uint64_t select_listed_avx2(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                            const uint32_t *anchors, uint64_t n, uint32_t *second);
uint64_t select_listed_avx512(const uint64_t *packed, uint64_t N, uint64_t w_min, uint64_t w_max, int shift,
                              const uint32_t *anchors, uint64_t n, uint32_t *second);

// Nucleotide code, k-mer packing and the two hash-list routines.
#include "index.hpp"

void make_string_to_hashvalues2(const std::string &seq, std::vector<uint64_t> &hashes,
                                std::vector<uint32_t> &coords, int k, uint64_t kmask) {
    // at most one entry per character: grown once, not step by step
    const size_t span = static_cast<size_t>(k > 0 ? k : 1);
    if (seq.size() >= span) {
        hashes.reserve(hashes.size() + seq.size() - span + 1);
        coords.reserve(coords.size() + seq.size() - span + 1);
    }
    for_each_kmer(seq, k, kmask, [&](uint64_t x, uint32_t start) {
        hashes.push_back(kmer_hash(x, kmask));
        coords.push_back(start);
    });
}

uint64_t make_string_to_hashvalue(const std::string &seq, int L, size_t p) {
    const uint64_t mask = kmer_mask(L);
    uint64_t x = 0;
    for (size_t q = p; q < p + static_cast<size_t>(L > 0 ? L : 0); ++q) {
        const uint8_t c = seq_nt4_table[static_cast<unsigned char>(seq[q])];
        if (c > 3) return 0;
        x = ((x << 2) | c) & mask;
    }
    return kmer_hash(x, mask);
}

void uppercase_in_place(std::string &seq) {
    // written as a select, not a conditional store, so that it vectorises
    for (char &ch : seq) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - ('a' - 'A') : ch);
}

bool pass_guard_and_uppercase(std::string &seq, int64_t guard) {
    // A negative guard compares as a huge unsigned value and never passes.
    if (static_cast<uint64_t>(guard) > seq.size()) return false;
    uppercase_in_place(seq);
    return true;
}

bool prepare_hash_lists(std::string &seq, int64_t guard, int k, std::vector<uint64_t> &H,
                        std::vector<uint32_t> &P) {
    if (!pass_guard_and_uppercase(seq, guard)) return false;
    make_string_to_hashvalues2(seq, H, P, k, kmer_mask(k));
    return !H.empty();
}

namespace {
// Independent per entry, so it runs several entries per vector instruction.
__attribute__((always_inline)) inline void hash_into_packed_loop(uint64_t *values, uint64_t n,
                                                                 uint64_t kmask, int shift) {
    for (uint64_t j = 0; j < n; ++j) values[j] = kmer_hash(values[j], kmask) << shift | j;
}

#if defined(__x86_64__)
// One copy per vector width, picked once at run time (explicit copies rather
// than compiler-made clones, which not every compiler here links).
__attribute__((target("avx512f"))) void hash_into_packed_avx512(uint64_t *values, uint64_t n,
                                                                uint64_t kmask, int shift) {
    hash_into_packed_loop(values, n, kmask, shift);
}
__attribute__((target("avx2"))) void hash_into_packed_avx2(uint64_t *values, uint64_t n, uint64_t kmask,
                                                           int shift) {
    hash_into_packed_loop(values, n, kmask, shift);
}
#endif
void hash_into_packed_plain(uint64_t *values, uint64_t n, uint64_t kmask, int shift) {
    hash_into_packed_loop(values, n, kmask, shift);
}

using hash_into_packed_fn = void (*)(uint64_t *, uint64_t, uint64_t, int);

hash_into_packed_fn pick_hash_into_packed() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return hash_into_packed_avx512;
    if (__builtin_cpu_supports("avx2")) return hash_into_packed_avx2;
#endif
    return hash_into_packed_plain;
}
}  // namespace

void hash_into_packed(uint64_t *values, uint64_t n, uint64_t kmask, int shift) {
    static const hash_into_packed_fn fn = pick_hash_into_packed();
    fn(values, n, kmask, shift);
}

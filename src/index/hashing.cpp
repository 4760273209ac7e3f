// Nucleotide code, k-mer packing and the two hash-list routines.
#include "index.hpp"

void make_string_to_hashvalues2(const std::string &seq, std::vector<uint64_t> &hashes,
                                std::vector<uint32_t> &coords, int k, uint64_t kmask) {
    int run = 0;
    uint64_t x = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(seq.data());
    const size_t len = seq.size();
    // at most one entry per character: grown once, not step by step
    if (len >= static_cast<size_t>(k > 0 ? k : 1)) {
        hashes.reserve(hashes.size() + len - static_cast<size_t>(k > 0 ? k : 1) + 1);
        coords.reserve(coords.size() + len - static_cast<size_t>(k > 0 ? k : 1) + 1);
    }
    for (size_t p = 0; p < len; ++p) {
        const uint8_t c = seq_nt4_table[s[p]];
        if (c < 4) {
            ++run;
            x = ((x << 2) | c) & kmask;
            if (run >= k) {
                hashes.push_back(kmer_hash(x, kmask));
                coords.push_back(static_cast<uint32_t>(p + 1 - static_cast<size_t>(k)));
            }
        } else {
            run = 0;
            x = 0;
        }
    }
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
    for (char &ch : seq)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
}

bool pass_guard_and_uppercase(std::string &seq, int64_t guard) {
    // A negative guard compares as a huge unsigned value and never passes.
    if (static_cast<uint64_t>(guard) > seq.size()) return false;
    uppercase_in_place(seq);
    return true;
}

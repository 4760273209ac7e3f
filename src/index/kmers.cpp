// Plain k-mer seeds: every valid k-mer, its packed value as the hash.
#include "index.hpp"

mers_vector seq_to_kmers(int k, std::string &seq, uint32_t index) {
    mers_vector kmers;
    uppercase_in_place(seq);
    const uint64_t mask = kmer_mask(k);
    int run = 0;
    uint64_t x = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(seq.data());
    for (size_t p = 0; p < seq.size(); ++p) {
        const uint8_t c = seq_nt4_table[s[p]];
        if (c < 4) {
            ++run;
            x = ((x << 2) | c) & mask;
            if (run >= k) {
                const auto pos = static_cast<uint32_t>(p + 1 - static_cast<size_t>(k));
                kmers.push_back({x, index, pos, pos, pos});
            }
        } else {
            run = 0;
            x = 0;
        }
    }
    return kmers;
}

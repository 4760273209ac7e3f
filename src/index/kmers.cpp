// Plain k-mer seeds: every valid k-mer, its packed value as the hash.
#include "index.hpp"

mers_vector seq_to_kmers(int k, std::string &seq, uint32_t index) {
    mers_vector kmers;
    uppercase_in_place(seq);
    for_each_kmer(seq, k, kmer_mask(k), [&](uint64_t x, uint32_t pos) {
        kmers.push_back({x, index, pos, pos, pos});
    });
    return kmers;
}

mers_vector seq_to_syncmer_kmers(int k, int s, std::string &seq, uint32_t index) {
    mers_vector kmers;
    uppercase_in_place(seq);
    const std::vector<uint8_t> marks = open_syncmer_starts(seq, k, s);
    for_each_kmer(seq, k, kmer_mask(k), [&](uint64_t x, uint32_t pos) {
        if (marks[pos]) kmers.push_back({x, index, pos, pos, pos});
    });
    return kmers;
}

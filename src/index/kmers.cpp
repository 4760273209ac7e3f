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
    uppercase_in_place(seq);
    mers_vector all = seq_to_kmers(k, seq, index);
    // the seed hash of a k-mer is its packed value, the list open syncmers are marked on
    std::vector<uint64_t> packed(all.size());
    std::vector<uint32_t> starts(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        packed[i] = all[i].seed_hash;
        starts[i] = all[i].strobe1_pos;
    }
    std::vector<uint8_t> marks;
    open_syncmer_kmers(packed.data(), starts.data(), packed.size(), k, s, marks);
    size_t kept = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (marks[i]) all[kept++] = all[i];
    all.resize(kept);
    return all;
}

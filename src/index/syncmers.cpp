// Open syncmers: the k-mers whose smallest s-mer lies at a fixed offset.
#include "index.hpp"

std::vector<uint8_t> open_syncmer_starts(const std::string &seq, int k, int s) {
    std::vector<uint8_t> marks(seq.size(), 0);
    if (s < 1 || k <= s || seq.size() < static_cast<size_t>(k)) return marks;
    const uint64_t smask = kmer_mask(s);
    const size_t target = static_cast<size_t>(k - s) / 2;
    // s-mer hashes by start, and a monotone queue of starts whose hashes
    // strictly increase (an equal later hash stays behind the earlier one,
    // so the front is the leftmost minimum).
    std::vector<uint64_t> hashes(seq.size(), 0);
    std::deque<size_t> queue;
    size_t run = 0;  // valid bases ending at p
    uint64_t x = 0;
    const auto *c = reinterpret_cast<const unsigned char *>(seq.data());
    for (size_t p = 0; p < seq.size(); ++p) {
        const uint8_t b = seq_nt4_table[c[p]];
        if (b > 3) {
            // no s-mer or k-mer spans an invalid base
            run = 0;
            x = 0;
            queue.clear();
            continue;
        }
        ++run;
        x = ((x << 2) | b) & smask;
        if (run < static_cast<size_t>(s)) continue;
        const size_t start = p + 1 - static_cast<size_t>(s);
        hashes[start] = kmer_hash(x, smask);
        while (!queue.empty() && hashes[queue.back()] > hashes[start]) queue.pop_back();
        queue.push_back(start);
        if (run < static_cast<size_t>(k)) continue;
        const size_t kmer_start = p + 1 - static_cast<size_t>(k);
        while (queue.front() < kmer_start) queue.pop_front();
        if (queue.front() == kmer_start + target) marks[kmer_start] = 1;
    }
    return marks;
}

void keep_open_syncmer_seeds(mers_vector &seeds, const std::string &seq, int k, int s) {
    const std::vector<uint8_t> marks = open_syncmer_starts(seq, k, s);
    std::erase_if(seeds, [&](const seed &x) { return x.strobe1_pos >= marks.size() || !marks[x.strobe1_pos]; });
}

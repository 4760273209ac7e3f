// Open syncmers: the k-mers whose smallest s-mer lies at a fixed offset.
#include "index.hpp"

std::vector<uint8_t> open_syncmer_starts(const std::string &seq, int k, int s) {
    std::vector<uint8_t> marks(seq.size(), 0);
    if (s < 1 || k <= s || seq.size() < static_cast<size_t>(k)) return marks;
    const uint64_t smask = kmer_mask(s);
    const size_t target = static_cast<size_t>(k - s) / 2;
    // A monotone queue of the s-mers of the current k-mer, by start, whose
    // hashes strictly increase: an equal later hash stays behind the earlier
    // one, so the front is the leftmost minimum. It holds the k - s + 1
    // s-mers of a k-mer and the next one before the front moves on, in a ring
    // of a power of two at least as large.
    size_t ring = 1;
    while (ring < static_cast<size_t>(k - s + 2)) ring *= 2;
    const size_t wrap = ring - 1;
    std::vector<uint64_t> q_hash(ring);
    std::vector<size_t> q_start(ring);
    size_t head = 0, tail = 0;  // the queue is [head, tail), counted without wrapping
    size_t run = 0;             // valid bases ending at p
    uint64_t x = 0;
    const auto *c = reinterpret_cast<const unsigned char *>(seq.data());
    for (size_t p = 0; p < seq.size(); ++p) {
        const uint8_t b = seq_nt4_table[c[p]];
        if (b > 3) {
            // no s-mer or k-mer spans an invalid base
            run = 0;
            x = 0;
            head = tail = 0;
            continue;
        }
        ++run;
        x = ((x << 2) | b) & smask;
        if (run < static_cast<size_t>(s)) continue;
        const size_t start = p + 1 - static_cast<size_t>(s);
        const uint64_t h = kmer_hash(x, smask);
        while (tail > head && q_hash[(tail - 1) & wrap] > h) --tail;
        q_hash[tail & wrap] = h;
        q_start[tail & wrap] = start;
        ++tail;
        if (run < static_cast<size_t>(k)) continue;
        const size_t kmer_start = p + 1 - static_cast<size_t>(k);
        while (q_start[head & wrap] < kmer_start) ++head;
        if (q_start[head & wrap] == kmer_start + target) marks[kmer_start] = 1;
    }
    return marks;
}

void keep_open_syncmer_seeds(mers_vector &seeds, const std::string &seq, int k, int s) {
    const std::vector<uint8_t> marks = open_syncmer_starts(seq, k, s);
    std::erase_if(seeds, [&](const seed &x) { return x.strobe1_pos >= marks.size() || !marks[x.strobe1_pos]; });
}

// Open syncmers: the k-mers whose smallest s-mer lies at a fixed offset.
#include "index.hpp"

std::vector<uint8_t> open_syncmer_starts(const std::string &seq, int k, int s) {
    std::vector<uint8_t> marks(seq.size(), 0);
    if (s < 1 || k <= s || seq.size() < static_cast<size_t>(k)) return marks;
    const uint64_t smask = kmer_mask(s);
    const size_t kk = static_cast<size_t>(k), ss = static_cast<size_t>(s);
    const size_t width = kk - ss + 1;  // s-mers in a k-mer
    const size_t target = (kk - ss) / 2;
    const size_t last = seq.size() - kk;  // the last k-mer start
    // Blocks of k-mer starts, so that the working lists stay small. For each
    // start the minimum of the s-mer hashes before the target offset and of
    // those after it, offset by offset over the whole block: plain loops
    // without branches, which the compiler turns into vector instructions
    // (a sliding-minimum queue mispredicts a branch at nearly every base).
    constexpr size_t block = 4096;
    std::vector<uint64_t> hashes(block + width);
    std::vector<uint32_t> runs(block + kk);  // valid bases ending at each base
    std::vector<uint64_t> before(block), after(block);
    const auto *c = reinterpret_cast<const unsigned char *>(seq.data());
    for (size_t first = 0; first <= last; first += block) {
        const size_t starts = std::min(block, last + 1 - first);
        const size_t bases = starts + kk - 1;
        uint32_t run = 0;
        uint64_t x = 0;
        for (size_t q = 0; q < bases; ++q) {
            const uint8_t b = seq_nt4_table[c[first + q]];
            run = b > 3 ? 0 : run + 1;
            x = b > 3 ? 0 : ((x << 2) | b) & smask;
            runs[q] = run;
            // a packed s-mer; one spanning an invalid base is never looked at
            if (q + 1 >= ss) hashes[q + 1 - ss] = x;
        }
        const size_t smers = starts + width - 1;
        for (size_t j = 0; j < smers; ++j) hashes[j] = kmer_hash(hashes[j], smask);
        std::fill_n(before.begin(), starts, ~uint64_t{0});
        std::fill_n(after.begin(), starts, ~uint64_t{0});
        for (size_t j = 0; j < target; ++j)
            for (size_t i = 0; i < starts; ++i) before[i] = std::min(before[i], hashes[i + j]);
        for (size_t j = target + 1; j < width; ++j)
            for (size_t i = 0; i < starts; ++i) after[i] = std::min(after[i], hashes[i + j]);
        // strictly below those before it (the leftmost on ties), not above those after
        for (size_t i = 0; i < starts; ++i) {
            const uint64_t h = hashes[i + target];
            marks[first + i] = static_cast<uint8_t>(runs[i + kk - 1] >= kk && h < before[i] && h <= after[i]);
        }
    }
    return marks;
}

void keep_open_syncmer_seeds(mers_vector &seeds, const std::string &seq, int k, int s) {
    const std::vector<uint8_t> marks = open_syncmer_starts(seq, k, s);
    std::erase_if(seeds, [&](const seed &x) { return x.strobe1_pos >= marks.size() || !marks[x.strobe1_pos]; });
}

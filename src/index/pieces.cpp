// Cutting a long sequence into pieces that seed independently.
#include "index.hpp"

#include <algorithm>
#include <cstdint>

size_t seeding_piece_end(const std::string &seq, size_t avail, bool complete, size_t share_end, int list_k,
                         uint64_t reach, size_t extra_chars) {
    const size_t k = list_k > 0 ? static_cast<size_t>(list_k) : 1;
    // Walk forward until reach valid k-mers start at or after share_end.
    uint64_t found = 0;
    size_t run = 0;
    size_t p = share_end;
    // a k-mer starting at share_end needs the characters from there on
    for (; p < avail && found < reach + 1; ++p) {
        run = seq_nt4_table[static_cast<unsigned char>(seq[p])] < 4 ? run + 1 : 0;
        if (run >= k) ++found;
    }
    if (complete) return std::min(avail, p + extra_chars);
    return found >= reach + 1 && p + extra_chars <= avail ? p + extra_chars : SIZE_MAX;
}

bool worth_cutting(int list_k, uint64_t reach, size_t extra_chars, size_t piece_chars) {
    const size_t k = list_k > 0 ? static_cast<size_t>(list_k) : 1;
    // Pieces much longer than what they read past their share, or none.
    const size_t margin = static_cast<size_t>(reach) + k + extra_chars;
    return piece_chars >= 8 * margin;
}

std::vector<seeding_piece> split_for_seeding(const std::string &seq, int list_k, uint64_t reach,
                                             size_t extra_chars, size_t piece_chars) {
    const size_t len = seq.size();
    if (!worth_cutting(list_k, reach, extra_chars, piece_chars) || len < 2 * piece_chars) return {{0, len, len}};
    const size_t count = len / piece_chars;
    std::vector<seeding_piece> pieces;
    for (size_t j = 0; j < count; ++j) {
        const size_t begin = j * piece_chars;
        const size_t share_end = j + 1 == count ? len : (j + 1) * piece_chars;
        const size_t end =
            share_end < len ? seeding_piece_end(seq, len, true, share_end, list_k, reach, extra_chars) : len;
        pieces.push_back({begin, share_end, end});
    }
    return pieces;
}

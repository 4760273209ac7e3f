// Helpers shared by the seeding unit tests: random test sequences, hash lists
// built by the library and from scratch, and the small selections that the
// tests' expected seeds are written with.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/dispatch.hpp"
#include "cli/settings.hpp"
#include "index.hpp"

// Readable seeds in failure messages; beside seed in the global namespace so
// that the test framework finds it by argument-dependent lookup.
inline void PrintTo(const seed &s, std::ostream *os) {
    *os << "{" << s.seed_hash << ", " << s.seq_index << ", " << s.strobe1_pos << ", " << s.strobe2_pos << ", "
        << s.strobe3_pos << "}";
}

namespace seeding_test {

// The seeding plan of a command line with these options.
inline seeding_plan plan_for(const std::vector<std::string> &options) {
    std::vector<const char *> argv = {"kelvane"};
    for (const auto &o : options) argv.push_back(o.c_str());
    argv.push_back("ref.fa");
    argv.push_back("q.fa");
    run_settings s;
    std::ostringstream out, err;
    EXPECT_LT(read_settings(static_cast<int>(argv.size()), argv.data(), s, out, err), 0) << err.str();
    return plan_seeding(s);
}

// A hash list and the start coordinate of each of its entries.
struct kmer_lists {
    std::vector<uint64_t> H;
    std::vector<uint32_t> P;
};

// len characters drawn uniformly from alphabet, which must not be empty.
inline std::string random_bases(std::mt19937_64 &rng, size_t len, std::string_view alphabet = "ACGT") {
    std::string s(len, 'A');
    for (char &c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

// Random bases, each turned into N with probability n_per_mille / 1000 and
// otherwise into lower case with probability lower_per_mille / 1000.
inline std::string messy_sequence(std::mt19937_64 &rng, size_t len, uint64_t n_per_mille, uint64_t lower_per_mille) {
    std::string s = random_bases(rng, len);
    for (char &c : s) {
        const uint64_t r = rng() % 1000;
        if (r < n_per_mille) c = 'N';
        else if (r < n_per_mille + lower_per_mille) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// A third of the time a short unit repeated with a few substitutions (its
// repeated k-mers give equal minima in a window), else random bases; then
// some lower case and short runs of N or n.
inline std::string varied_sequence(std::mt19937_64 &rng, size_t len) {
    std::string s;
    if (rng() % 3 == 0) {
        const std::string unit = random_bases(rng, 1 + rng() % 7);
        while (s.size() < len) s += unit;
        s.resize(len);
        for (char &c : s)
            if (rng() % 25 == 0) c = "ACGT"[rng() % 4];
    } else {
        s = random_bases(rng, len);
    }
    for (size_t p = 0; p < s.size(); ++p) {
        if (rng() % 6 == 0) s[p] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[p])));
        if (rng() % 60 == 0) {
            const size_t run = 1 + rng() % 3;
            for (size_t q = p; q < std::min(s.size(), p + run); ++q) s[q] = rng() % 2 ? 'N' : 'n';
        }
    }
    return s;
}

// s with every letter in upper case.
inline std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// s with every letter in lower case.
inline std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The hash lists of seq at k as the library builds them.
inline kmer_lists hash_lists(const std::string &seq, int k) {
    kmer_lists l;
    make_string_to_hashvalues2(seq, l.H, l.P, k, kmer_mask(k));
    return l;
}

// Appends to H and P the hash and start of every L-mer of seq whose
// characters are all valid, each packed from scratch.
inline void append_slow_hash_list(const std::string &seq, int L, std::vector<uint64_t> &H, std::vector<uint32_t> &P) {
    for (size_t p = 0; p + static_cast<size_t>(L) <= seq.size(); ++p) {
        uint64_t x = 0;
        bool valid = true;
        for (size_t q = p; q < p + static_cast<size_t>(L); ++q) {
            const uint8_t c = seq_nt4_table[static_cast<unsigned char>(seq[q])];
            if (c > 3) valid = false;
            x = ((x << 2) | c) & kmer_mask(L);
        }
        if (!valid) continue;
        H.push_back(kmer_hash(x, kmer_mask(L)));
        P.push_back(static_cast<uint32_t>(p));
    }
}

// The hash lists of seq at L, built from scratch.
inline kmer_lists slow_hash_lists(const std::string &seq, int L) {
    kmer_lists l;
    append_slow_hash_list(seq, L, l.H, l.P);
    return l;
}

// Index of the smallest key XOR list[j] over j in [a, b] (inside the list),
// the leftmost on ties.
inline size_t argmin_xor(const std::vector<uint64_t> &list, size_t a, size_t b, uint64_t key) {
    size_t best = a;
    for (size_t j = a; j <= b; ++j)
        if ((key ^ list[j]) < (key ^ list[best])) best = j;
    return best;
}

// Smallest value of H over the indices [first, last), the sentinel standing
// in past the end, and its leftmost position; no position when every slot
// holds the sentinel.
inline std::pair<uint64_t, std::optional<int64_t>> sentinel_min(const std::vector<uint64_t> &H, int64_t first,
                                                               int64_t last) {
    uint64_t best = window_sentinel;
    std::optional<int64_t> pos;
    for (int64_t j = first; j < last; ++j) {
        const uint64_t v = j < static_cast<int64_t>(H.size()) ? H[static_cast<size_t>(j)] : window_sentinel;
        if (v < best) {
            best = v;
            pos = j;
        }
    }
    return {best, pos};
}

// The k-mer seed of a mixed protocol at anchor i: n k-mers k list entries
// apart. Expects i + (n - 1)·k inside the lists.
inline seed kmer_chain(const kmer_lists &l, int n, int k, size_t i, uint32_t index) {
    uint64_t h = 0;
    for (int t = 0; t < n; ++t) h += l.H[i + static_cast<size_t>(t * k)] / static_cast<uint64_t>(n + t);
    return {h, index, l.P[i], l.P[i + static_cast<size_t>(k)], l.P[i + static_cast<size_t>((n - 1) * k)]};
}

// Inverse of an odd number modulo 2^64, by Newton's iteration.
inline uint64_t inverse_odd(uint64_t a) {
    uint64_t x = a;
    for (int t = 0; t < 6; ++t) x *= 2 - a * x;
    return x;
}

// The x with x ^ (x >> s) == y, for 0 < s < 64.
inline uint64_t undo_xorshift(uint64_t y, int s) {
    uint64_t x = y;
    for (int t = 0; t < 64; t += s) x = y ^ (x >> s);
    return x;
}

// The 32-mer whose hash at k = 32 is h, by undoing each step of the hash.
inline std::string kmer32_hashing_to(uint64_t h) {
    uint64_t x = h * inverse_odd(1 + (uint64_t{1} << 31));
    x = undo_xorshift(x, 28);
    x *= inverse_odd(21);
    x = undo_xorshift(x, 14);
    x *= inverse_odd(265);
    x = undo_xorshift(x, 24);
    x = (x + 1) * inverse_odd((uint64_t{1} << 21) - 1);
    std::string s(32, 'A');
    for (int t = 0; t < 32; ++t) s[static_cast<size_t>(t)] = "ACGT"[(x >> (2 * (31 - t))) & 3];
    return s;
}

}  // namespace seeding_test

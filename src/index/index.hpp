// Seeding and the seed index: the one public header of src/index.
//
// Every seeding function turns one sequence into its seeds. It takes its
// numeric parameters by value, the sequence by reference (it is uppercased in
// place once it passes the length guard) and the index stamped into
// seq_index, and returns a new vector. Windows count valid k-mers (list
// entries), never characters; positions written into seeds are coordinates.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <tsl/robin_map.h>

// One seed. Records order lexicographically over the five fields, in order.
struct seed {
    uint64_t seed_hash;
    uint32_t seq_index;
    uint32_t strobe1_pos;
    uint32_t strobe2_pos;
    uint32_t strobe3_pos;
    auto operator<=>(const seed &) const = default;
};
static_assert(sizeof(seed) == 24, "a seed record is 24 bytes");

using mers_vector = std::vector<seed>;

// One seed match between a query and a reference; ends exclusive.
struct hit {
    uint32_t query_s;
    uint32_t query_e;
    uint32_t ref_s;
    uint32_t ref_e;
};

// A co-linear run of hits on one reference.
struct nam {
    uint32_t ref_id = 0;
    uint32_t query_s = 0;
    uint32_t query_e = 0;
    uint32_t ref_s = 0;
    uint32_t ref_e = 0;
    uint32_t n_hits = 0;
    uint32_t previous_query_start = 0;
    uint32_t previous_ref_start = 0;
};

// The run of records in the flat vector that carry one seed hash.
struct seed_run {
    uint64_t offset;
    uint32_t count;
};

using three_pos_index = tsl::robin_map<uint32_t, mers_vector>;

// Spreads seed hashes over the table: k-mer seeds carry raw packed values.
struct seed_hash_mix {
    size_t operator()(uint64_t x) const noexcept {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return static_cast<size_t>(x);
    }
};

// A run packed into 64 bits: offset in the high 40 bits, count in the low 24;
// a count of long_run_mark or more is kept aside in long_runs.
inline constexpr int run_count_bits = 24;
inline constexpr uint64_t long_run_mark = (uint64_t{1} << run_count_bits) - 1;
inline constexpr uint64_t max_flat_records = uint64_t{1} << (64 - run_count_bits);

using seed_run_map = tsl::robin_map<uint64_t, uint64_t, seed_hash_mix>;

// The seed index: seed hash -> its run in the flat vector. The hashes are split
// into consecutive ranges, each in its own small table, so that the tables
// are built in parallel and each build stays in cache.
struct vector_index {
    std::vector<uint64_t> shard_first;  // shard s > 0 holds the hashes from shard_first[s - 1]
    std::vector<seed_run_map> shards;
    // Directory over the hash range: slot j holds the shard of hash
    // dir_min + (j << dir_shift), so that a lookup starts at the right shard.
    std::vector<uint32_t> dir;
    uint64_t dir_min = 0;
    int dir_shift = 0;
    // One bit per slot of the hash range, set for every hash in the index:
    // most query seeds of a read with errors are absent, and the bit tells
    // so from one small, prefetchable word instead of a table probe. The
    // slots follow the hash order, so the bits are set in one sweep.
    std::vector<uint64_t> presence;
    int presence_shift = 0;
    tsl::robin_map<uint64_t, uint64_t> long_runs;  // hash -> count, for the longest runs
    uint64_t entries = 0;                           // distinct hashes in all shards
};

// The shard that holds hash: the number of shard starts not above it,
// found from the directory slot of the hash and a short step forward.
inline const seed_run_map &shard_of(const vector_index &idx, uint64_t hash) {
    if (idx.shard_first.empty()) return idx.shards[0];
    const uint64_t slot = hash < idx.dir_min ? 0 : std::min<uint64_t>((hash - idx.dir_min) >> idx.dir_shift, idx.dir.size() - 1);
    size_t s = idx.dir[slot];
    while (s < idx.shard_first.size() && idx.shard_first[s] <= hash) ++s;
    return idx.shards[s];
}

// The run from a shard entry.
inline seed_run unpack_seed_run(const vector_index &idx, uint64_t hash, uint64_t packed) {
    uint64_t count = packed & long_run_mark;
    if (count == long_run_mark) count = idx.long_runs.find(hash)->second;
    return {packed >> run_count_bits, static_cast<uint32_t>(count)};
}

// The presence bit of hash: its word and bit.
inline std::pair<size_t, uint64_t> presence_bit(const vector_index &idx, uint64_t hash) {
    const uint64_t above = hash < idx.dir_min ? 0 : hash - idx.dir_min;
    const uint64_t slot = std::min<uint64_t>(above >> idx.presence_shift, idx.presence.size() * 64 - 1);
    return {static_cast<size_t>(slot >> 6), uint64_t{1} << (slot & 63)};
}

// Asks the memory system for what a lookup of hash reads first.
inline void prefetch_seed_run(const vector_index &idx, uint64_t hash) {
    if (!idx.presence.empty()) __builtin_prefetch(&idx.presence[presence_bit(idx, hash).first]);
}

// Looks hash up without changing the index; false when no reference seed
// carries it.
inline bool find_seed_run(const vector_index &idx, uint64_t hash, seed_run &run) {
    if (idx.shards.empty()) return false;
    const auto [word, bit] = presence_bit(idx, hash);
    if ((idx.presence[word] & bit) == 0) return false;
    const seed_run_map &shard = shard_of(idx, hash);
    const auto it = shard.find(hash);
    if (it == shard.end()) return false;
    run = unpack_seed_run(idx, hash, it->second);
    return true;
}

// ---------------------------------------------------------------------------
// Hashing (hashing.cpp)

namespace detail {
constexpr std::array<uint8_t, 256> make_nt4_table() {
    std::array<uint8_t, 256> t{};
    for (auto &c : t) c = 4;
    for (int b = 0; b < 4; ++b) t[b] = static_cast<uint8_t>(b);
    t['A'] = t['a'] = 0;
    t['C'] = t['c'] = 1;
    t['G'] = t['g'] = 2;
    t['T'] = t['t'] = t['U'] = t['u'] = 3;
    return t;
}
}  // namespace detail

// 2-bit code of a byte: ACGT/acgt/Uu and the bytes 0..3 give 0..3, anything
// else 4 (invalid).
inline constexpr std::array<uint8_t, 256> seq_nt4_table = detail::make_nt4_table();

// The low 2·L bits set; all 64 bits for L >= 32; 0 for L <= 0.
inline uint64_t kmer_mask(int L) {
    if (L <= 0) return 0;
    return L >= 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * L)) - 1;
}

// The 64-bit integer hash of a packed k-mer, reduced by the mask after each
// additive step; a bijection on the masked values.
inline uint64_t kmer_hash(uint64_t x, uint64_t mask) {
    x = (~x + (x << 21)) & mask;
    x = x ^ (x >> 24);
    x = (x + (x << 3) + (x << 8)) & mask;
    x = x ^ (x >> 14);
    x = (x + (x << 2) + (x << 4)) & mask;
    x = x ^ (x >> 28);
    x = (x + (x << 31)) & mask;
    return x;
}

// Calls fn(packed, start) for every valid k-mer of seq, left to right: the
// packed value under kmask and the start coordinate. No k-mer spans an
// invalid character.
template <class F>
inline void for_each_kmer(const std::string &seq, int k, uint64_t kmask, F fn) {
    int run = 0;
    uint64_t x = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(seq.data());
    for (size_t p = 0; p < seq.size(); ++p) {
        const uint8_t c = seq_nt4_table[s[p]];
        if (c < 4) {
            ++run;
            x = ((x << 2) | c) & kmask;
            if (run >= k) fn(x, static_cast<uint32_t>(p + 1 - static_cast<size_t>(k)));
        } else {
            run = 0;
            x = 0;
        }
    }
}

// Appends the hash and start coordinate of every valid k-mer of seq, left to
// right, to hashes and coords.
void make_string_to_hashvalues2(const std::string &seq, std::vector<uint64_t> &hashes,
                                std::vector<uint32_t> &coords, int k, uint64_t kmask);

// Hash of the L characters of seq starting at p, or 0 when one of them is
// invalid. The caller guarantees 1 <= L and p + L <= seq.size().
uint64_t make_string_to_hashvalue(const std::string &seq, int L, size_t p);

// Shared preparation of the strobemer functions: false when the guard value
// exceeds the sequence length (the sequence is left untouched); otherwise
// uppercases seq in place and returns true.
bool pass_guard_and_uppercase(std::string &seq, int64_t guard);

// The preparation of every strobemer function: false (no seeds) when the
// guard exceeds the sequence length (seq left untouched) or seq has no valid
// k-mer; otherwise seq is uppercased and H and P are its hash and
// coordinate lists for k.
bool prepare_hash_lists(std::string &seq, int64_t guard, int k, std::vector<uint64_t> &H,
                        std::vector<uint32_t> &P);

// Uppercases the letters a..z of seq in place.
void uppercase_in_place(std::string &seq);

// ---------------------------------------------------------------------------
// Minimum window (window.cpp)

// Sentinel for a window slot without a k-mer.
inline constexpr uint64_t window_sentinel = ~uint64_t{0};

// A sliding minimum over the hash list, offsets [s, e) from the anchor.
struct min_window {
    std::deque<uint64_t> slots;
    uint64_t min_val = window_sentinel;
    int64_t min_pos = -1;
};

// Fills w for anchor 0 with the offsets s..e-1 (sentinel past N); strict
// comparison keeps the leftmost minimum.
void fill_window(min_window &w, const std::vector<uint64_t> &hashes, int s, int e);

// Moves a window from anchor i to i + 1, new_val being the value at index
// i + e (or the sentinel). When the popped value was the minimum the whole
// window is scanned again (leftmost minimum wins).
void update_window(std::deque<uint64_t> &slots, uint64_t &min_val, int64_t &min_pos, uint64_t new_val,
                   int s, int e, int64_t i, int64_t N);

// ---------------------------------------------------------------------------
// Strobe selection shared by every randstrobe variant (randstrobes.cpp)

// Index j in [a, b] (a <= b, both inside hashes) whose key XOR hashes[j] is
// smallest; the leftmost on ties. Uses the fastest vector variant this CPU
// runs (strobe_select.cpp).
uint64_t pick_strobe(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key);

// Strobe windows of one randstrobe anchor, as inclusive k-mer list index
// ranges. An empty window has start > end.
struct strobe_window {
    int64_t start;
    int64_t end;
};

// Outcome of laying out the windows of anchor i.
enum class window_layout { full, shrunk, stop };

// Lays out the n - 1 windows of randstrobe anchor i over a list of N entries
// into wins[0 .. n-2]; bounds are exact and clamped to 0 .. N-1.
window_layout randstrobe_windows(int n, int w_min, int w_max, uint64_t i, uint64_t N,
                                 strobe_window *wins);

// ---------------------------------------------------------------------------
// Seeding functions, one family per file

mers_vector seq_to_kmers(int k, std::string &seq, uint32_t index);

mers_vector seq_to_randstrobes2(int n, int k, int w_min, int w_max, std::string &seq,
                                uint32_t index);
mers_vector seq_to_randstrobes3(int n, int k, int w_min, int w_max, std::string &seq,
                                uint32_t index);
mers_vector seq_to_randstrobes(int n, int k, int w_min, int w_max, std::string &seq,
                               uint32_t index);

mers_vector seq_to_mixedrandstrobes2(int n, int k, int w_min, int w_max, int strobe_fraction,
                                     std::string &seq, uint32_t index);
mers_vector seq_to_mixedrandstrobes3(int n, int k, int w_min, int w_max, int strobe_fraction,
                                     std::string &seq, uint32_t index);
mers_vector seq_to_mixedrandstrobes(int n, int k, int w_min, int w_max, int strobe_fraction,
                                    std::string &seq, uint32_t index);

mers_vector seq_to_minstrobes2(int n, int k, int w_min, int w_max, std::string &seq,
                               uint32_t index);
mers_vector seq_to_mixedminstrobes2(int n, int k, int w_min, int w_max, int strobe_fraction,
                                    std::string &seq, uint32_t index);

mers_vector seq_to_hybridstrobes2(int n, int k, int w_min, int w_max, std::string &seq,
                                  uint32_t index);
mers_vector seq_to_hybridstrobes3(int n, int k, int w_min, int w_max, std::string &seq,
                                  uint32_t index);
mers_vector seq_to_hybridstrobes(int n, int k, int w_min, int w_max, std::string &seq,
                                 uint32_t index);

mers_vector seq_to_mixedhybridstrobes2(int n, int k, int w_min, int w_max, int strobe_fraction,
                                       std::string &seq, uint32_t index);
mers_vector seq_to_mixedhybridstrobes3(int n, int k, int w_min, int w_max, int strobe_fraction,
                                       std::string &seq, uint32_t index);
mers_vector seq_to_mixedhybridstrobes(int n, int k, int w_min, int w_max, int strobe_fraction,
                                      std::string &seq, uint32_t index);

mers_vector seq_to_altstrobes2(int n, int k, int k2, int w_min, int w_max, std::string &seq,
                               uint32_t index);
mers_vector seq_to_altstrobes(int n, int k, int k2, int w_min, int w_max, std::string &seq,
                              uint32_t index);

#ifdef KELVANE_MULTISTROBES
mers_vector seq_to_multistrobes2(int n, int k, int k_boundary, int w_min, int w_max,
                                 std::string &seq, uint32_t index);
// Only order 2 exists: writes "Multistrobes are just implemeted for order 2."
// to standard error and ends the process with a failure status.
[[noreturn]] mers_vector seq_to_multistrobes(int n, int k, int k_boundary, int w_min, int w_max,
                                             std::string &seq, uint32_t index);
#endif

// ---------------------------------------------------------------------------
// Flat seed index (flat_index.cpp)

// All seeds of every reference in one vector sorted by the whole record;
// unique_mers receives the number of distinct hashes (1 when empty). Each
// per-reference vector is released once copied (the map keeps its keys), so
// that the seeds are not held twice. Uses up to n_threads threads.
mers_vector construct_flat_vector_three_pos(three_pos_index &tmp_index, uint64_t &unique_mers,
                                            int n_threads = 1);

// Fills mers_index with one entry per run of equal hashes of the sorted flat
// vector. False, with mers_index left empty, when a hash occurs more than
// max_run times (run counts are 32-bit) or the vector holds 2^40 records or
// more. Uses up to n_threads threads.
bool index_vector_three_pos(mers_vector &flat_vector, vector_index &mers_index, int n_threads = 1,
                            uint64_t max_run = UINT32_MAX);

// ---------------------------------------------------------------------------
// Seeding one long sequence in parts (pieces.cpp)

// Piece j covers seq[begin, end) and contributes the seeds whose first
// strobe starts in [begin, share_end).
struct seeding_piece {
    size_t begin;
    size_t share_end;
    size_t end;
};

// Cuts seq into pieces of about piece_chars characters for seeding in
// parallel. Each piece reaches reach valid list k-mers (of length list_k) plus
// extra_chars characters past its share, so that a protocol whose seeds look
// at most that far ahead gives each anchor of the share the same seed as in
// the whole sequence; the last piece ends at the end of seq. One piece when
// seq is too short to be worth cutting.
std::vector<seeding_piece> split_for_seeding(const std::string &seq, int list_k, uint64_t reach,
                                             size_t extra_chars, size_t piece_chars);

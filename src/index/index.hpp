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
#include <cstring>
#include <cstdint>
#include <deque>
#include <memory>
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

// The run of records in the index that carry one seed hash.
struct seed_run {
    uint64_t offset;
    uint32_t count;
};

using three_pos_index = tsl::robin_map<uint32_t, mers_vector>;

// Spreads seed hashes over the index: a bijection on the values below
// 2^hash_bits (1 <= hash_bits <= 64), so that the mixed hash tells the seed
// hash exactly (k-mer seeds carry raw packed values, which would crowd a few
// buckets). Each xor-shift moves at least half the bits, so it undoes itself.
namespace detail {
// The inverse of an odd number modulo 2^64 (Newton's iteration).
constexpr uint64_t inverse_of_odd(uint64_t a) {
    uint64_t x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}
constexpr uint64_t mix_multiplier1 = 0xff51afd7ed558ccdULL;
constexpr uint64_t mix_multiplier2 = 0xc4ceb9fe1a85ec53ULL;
}  // namespace detail

inline uint64_t mix_hash_bits(uint64_t x, int hash_bits) {
    const uint64_t mask = hash_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << hash_bits) - 1;
    const int s = (hash_bits + 1) / 2;
    x ^= x >> s;
    x = (x * detail::mix_multiplier1) & mask;
    x ^= x >> s;
    x = (x * detail::mix_multiplier2) & mask;
    x ^= x >> s;
    return x;
}

// The seed hash that mix_hash_bits turned into x.
inline uint64_t unmix_hash_bits(uint64_t x, int hash_bits) {
    constexpr uint64_t inverse1 = detail::inverse_of_odd(detail::mix_multiplier1);
    constexpr uint64_t inverse2 = detail::inverse_of_odd(detail::mix_multiplier2);
    static_assert(inverse1 * detail::mix_multiplier1 == 1 && inverse2 * detail::mix_multiplier2 == 1);
    const uint64_t mask = hash_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << hash_bits) - 1;
    const int s = (hash_bits + 1) / 2;
    x ^= x >> s;
    x = (x * inverse2) & mask;
    x ^= x >> s;
    x = (x * inverse1) & mask;
    x ^= x >> s;
    return x;
}

// How the bits of a record are laid out, chosen when the index is built
// from the settings (hash bound) and the references (numbers, lengths,
// strobe distances). A record is one or two little-endian 64-bit words
// (record_bytes 8 or 16). Its last word holds in its top bits
//   hash_bits - bucket_bits  the mixed hash without its bucket (top) bits
// (at least one), and its first word (the same word in an 8-byte record),
// from its low bits up,
//   offset_bits              strobe3_pos - strobe1_pos - offset_bias; all
//                            ones: strobe3_pos is in the escape table
//   pos_bits                 strobe1_pos
//   ref_bits                 the reference's local number.
// Other bits are 0. The first word's three fields take at most 63 bits, so
// that every field is read with 64-bit shifts below 64. Within a bucket
// records ascend by (hash, reference, position).
struct record_layout {
    int record_bytes = 16;
    int hash_bits = 64;
    int ref_bits = 0;
    int pos_bits = 32;
    int offset_bits = 32;
    int64_t offset_bias = 0;
};

// A strobe3_pos that does not fit its record's offset: that of records[record].
struct index_escape {
    uint64_t record;
    uint64_t strobe3_pos;
};
static_assert(sizeof(index_escape) == 16, "an escape is 16 bytes");

// The seed index. Layout, a few plain arrays that may also live in a mapped
// file:
//   records        n_records records of layout.record_bytes each (see
//                  record_layout), ordered by mixed hash; the run of one
//                  hash keeps its records in the order of the seeds'
//                  (reference, strobe1_pos, strobe2_pos, strobe3_pos).
//   buckets        (1 << bucket_bits) + 1 pairs (start, fingerprint): the
//                  starts are offsets into records, ascending, the first 0
//                  and the last n_records: bucket b holds the records whose
//                  mixed hash has b as its top bucket_bits bits. Bit j of a
//                  fingerprint is set when one of the bucket's records has
//                  bucket_fingerprint_bit j (none in the last pair), so that
//                  most absent hashes are told by the bucket's memory line
//                  alone. 32-bit fields when n_records < 2^32 (starts32),
//                  else 64-bit (starts64).
//   ref_ids        local reference number -> reference index; empty when
//                  they are equal.
//   escapes        ascending by record: the strobe3_pos of the records whose
//                  offset does not fit (runs of N between the strobes).
// The mix is mix_hash_bits on layout.hash_bits. bucket_bits is 0 only for
// the empty index, and below hash_bits otherwise.
struct vector_index {
    const unsigned char *records = nullptr;
    uint64_t n_records = 0;
    const uint32_t *starts32 = nullptr;
    const uint64_t *starts64 = nullptr;
    const uint32_t *ref_ids = nullptr;
    uint32_t n_ref_ids = 0;
    int bucket_bits = 0;
    uint64_t entries = 0;                  // distinct hashes
    const index_escape *escapes = nullptr;
    uint64_t n_escapes = 0;
    record_layout layout;
    // What a lookup derives from the layout (set with it).
    uint64_t n_buckets = 0;        // 0 for the empty index
    uint64_t hash_max = 0;         // the largest hash the mix takes
    int bucket_shift = 0;          // mixed hash >> bucket_shift: its bucket
    uint64_t rest_mask = 0;        // the mixed hash's bits kept in a record
    int rest_shift = 0;            // last word >> rest_shift: those bits
    int pos_shift = 0;             // = offset_bits
    int ref_shift = 0;             // = offset_bits + pos_bits
    uint64_t ref_mask = 0, pos_mask = 0, offset_mask = 0;
    uint64_t record_stride = 16;
    uint64_t high_offset = 8;      // where the record's last word is read (0: its first word again)
    std::shared_ptr<const void> storage;   // keeps the arrays alive
};

// The arrays of an index as plain views, for writing it out or handing it
// back (index_from_arrays).
struct vector_index_arrays {
    const unsigned char *records = nullptr;  // n_records * layout.record_bytes bytes
    uint64_t n_records = 0;
    const void *bucket_starts = nullptr;  // (1 << bucket_bits) + 1 (start, fingerprint) pairs, or none when empty
    int start_bytes = 4;                  // of each field: 4 when n_records < 2^32, else 8
    const uint32_t *ref_ids = nullptr;
    uint32_t n_ref_ids = 0;
    int bucket_bits = 0;
    uint64_t entries = 0;
    const index_escape *escapes = nullptr;
    uint64_t n_escapes = 0;
    record_layout layout;
};

vector_index_arrays index_arrays(const vector_index &idx);

// What the records of arrays given back must satisfy besides their shape:
// each names one of n_refs references, and both its strobes of seed_k bases
// (start + seed_k) lie inside the reference's length. Without lengths the
// records are checked only for a known local reference number. ordered:
// also strobe1_pos <= strobe3_pos, for protocols whose seeds all have it.
// hash_limit, when not 0: the seed hash (told by the record's bucket and
// key) of the first record of every eighth bucket is below it, for protocols
// whose hashes are bounded by their k-mers' (a wrong k, or records moved to
// other buckets, show in nearly every record).
struct index_record_bounds {
    const uint32_t *lengths = nullptr;  // reference index -> length
    uint32_t n_refs = 0;
    uint32_t seed_k = 0;
    bool ordered = false;
    uint64_t hash_limit = 0;
};

// An index over arrays given back (for instance read from a file), without
// copying them; storage keeps them alive. Checks, in one pass on up to
// n_threads threads, what a lookup relies on to stay inside the arrays and to
// find every seed (layout, sizes, offsets ascending from 0 to n_records,
// records ascending within each bucket, the escapes, the distinct-hash
// count) and the records against bounds; on a fault returns its description
// and leaves idx unchanged, else "".
std::string index_from_arrays(const vector_index_arrays &arrays, std::shared_ptr<const void> storage,
                              vector_index &idx, const index_record_bounds &bounds = {}, int n_threads = 1);

// One record as read from the index: its first and last words and its number.
struct index_record {
    uint64_t first;
    uint64_t last;
    uint64_t at;
};

// Reads record i without a branch on the record's width.
[[gnu::always_inline]] inline index_record read_record(const vector_index &idx, uint64_t i) {
    const unsigned char *p = idx.records + i * idx.record_stride;
    index_record r;
    std::memcpy(&r.first, p, 8);
    std::memcpy(&r.last, p + idx.high_offset, 8);
    r.at = i;
    return r;
}

// The local reference number of a record.
inline uint32_t record_local_reference(const vector_index &idx, const index_record &r) {
    return static_cast<uint32_t>((r.first >> idx.ref_shift) & idx.ref_mask);
}

// The reference index of a record.
inline uint32_t record_reference(const vector_index &idx, const index_record &r) {
    const uint32_t local = record_local_reference(idx, r);
    return idx.ref_ids ? idx.ref_ids[local] : local;
}

// Where a record's seed lies on its reference: the start of its first
// strobe, and the end of its last one for strobes of length k. NAM finding
// and the index file read records through these alone, so that the
// record's layout stays the index's own.
inline uint32_t record_ref_start(const vector_index &idx, const index_record &r) {
    return static_cast<uint32_t>((r.first >> idx.pos_shift) & idx.pos_mask);
}

// The strobe3_pos of an escaped record.
uint32_t escaped_strobe3(const vector_index &idx, uint64_t record);

inline uint32_t record_ref_end(const vector_index &idx, const index_record &r, uint32_t k) {
    const uint64_t offset = r.first & idx.offset_mask;
    if (offset == idx.offset_mask) [[unlikely]]
        return escaped_strobe3(idx, r.at) + k;
    return static_cast<uint32_t>(record_ref_start(idx, r) + offset + static_cast<uint64_t>(idx.layout.offset_bias)) + k;
}

inline uint64_t bucket_start(const vector_index &idx, uint64_t bucket) {
    return idx.starts32 ? idx.starts32[2 * bucket] : idx.starts64[2 * bucket];
}

inline uint32_t bucket_fingerprint(const vector_index &idx, uint64_t bucket) {
    return static_cast<uint32_t>(idx.starts32 ? idx.starts32[2 * bucket + 1] : idx.starts64[2 * bucket + 1]);
}

// The fingerprint bit of the mixed-hash bits a record keeps.
inline uint32_t bucket_fingerprint_bit(uint64_t rest) { return uint32_t{1} << (rest & 31); }

// The mixed hash a lookup uses; one that no bucket holds (bucket_of gives
// n_buckets or more) for a hash above the index's mix, which no reference
// seed carries.
inline uint64_t lookup_key(const vector_index &idx, uint64_t hash) {
    return hash > idx.hash_max ? ~uint64_t{0} : mix_hash_bits(hash, idx.layout.hash_bits);
}

inline uint64_t bucket_of(const vector_index &idx, uint64_t key) { return key >> idx.bucket_shift; }

// The two memory reads of a lookup, to be asked for ahead: first the
// bucket, then (once the bucket is in cache) the bucket's first records.
// Always inlined: the compiler takes a function that only prefetches for
// one without effect and drops its calls.
// A lookup reads the start of the next bucket too, and the bucket's records
// may cross into a second memory line: both ends are asked for (the second
// request costs nothing when it falls into the line of the first).
[[gnu::always_inline]] inline void prefetch_bucket(const vector_index &idx, uint64_t key) {
    const uint64_t b = bucket_of(idx, key);
    if (b >= idx.n_buckets) return;
    if (idx.starts32) {
        __builtin_prefetch(idx.starts32 + 2 * b);
        __builtin_prefetch(idx.starts32 + 2 * b + 2);
    } else {
        __builtin_prefetch(idx.starts64 + 2 * b);
        __builtin_prefetch(idx.starts64 + 2 * b + 2);
    }
}

[[gnu::always_inline]] inline void prefetch_records(const vector_index &idx, uint64_t key) {
    const uint64_t b = bucket_of(idx, key);
    if (b >= idx.n_buckets || !(bucket_fingerprint(idx, b) & bucket_fingerprint_bit(key & idx.rest_mask))) return;
    const unsigned char *first = idx.records + bucket_start(idx, b) * idx.record_stride;
    __builtin_prefetch(first);
    // a fingerprint bit is set, so the bucket holds a record
    __builtin_prefetch(idx.records + bucket_start(idx, b + 1) * idx.record_stride - 1);
}

// The mixed-hash bits that record i keeps.
[[gnu::always_inline]] inline uint64_t record_rest(const vector_index &idx, uint64_t i) {
    uint64_t last;
    std::memcpy(&last, idx.records + i * idx.record_stride + idx.high_offset, 8);
    return last >> idx.rest_shift;
}

// Looks a key (lookup_key) up without changing the index; false when no
// reference seed carries it.
inline bool find_mixed_run(const vector_index &idx, uint64_t key, seed_run &run) {
    const uint64_t b = bucket_of(idx, key);
    if (b >= idx.n_buckets) return false;
    const uint64_t rest = key & idx.rest_mask;
    if (!(bucket_fingerprint(idx, b) & bucket_fingerprint_bit(rest))) return false;
    uint64_t lo = bucket_start(idx, b);
    const uint64_t hi = bucket_start(idx, b + 1);
    uint64_t end;
    if (hi - lo <= 16) {
        while (lo < hi && record_rest(idx, lo) < rest) ++lo;
        end = lo;
        while (end < hi && record_rest(idx, end) == rest) ++end;
    } else {
        // a bucket this full holds a long run: find its ends by bisection
        uint64_t a = lo, z = hi;
        while (a < z) {
            const uint64_t m = a + (z - a) / 2;
            if (record_rest(idx, m) < rest) a = m + 1;
            else z = m;
        }
        lo = a;
        z = hi;
        while (a < z) {
            const uint64_t m = a + (z - a) / 2;
            if (record_rest(idx, m) <= rest) a = m + 1;
            else z = m;
        }
        end = a;
    }
    if (end == lo) return false;
    run = {lo, static_cast<uint32_t>(end - lo)};
    return true;
}

inline bool find_seed_run(const vector_index &idx, uint64_t hash, seed_run &run) {
    return find_mixed_run(idx, lookup_key(idx, hash), run);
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

// Replaces each of the n packed k-mers in values by its packed list entry:
// (hash << shift) | its index.
void hash_into_packed(uint64_t *values, uint64_t n, uint64_t kmask, int shift);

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

// The second strobes of the two-strobe anchors first .. last - 1, over a
// packed hash list of N entries (entry j = (hash << shift) | j, N <= 2^shift,
// 0 <= w_min <= w_max): second[i - first] receives the list index picked for
// anchor i. Returns the first anchor not done: last, or the anchor at which
// the scan stops.
uint64_t select_second_strobes(const uint64_t *packed, uint64_t N, int w_min, int w_max, int shift,
                               uint64_t first, uint64_t last, uint32_t *second);
// The same for the anchors listed in anchors[0, n) (ascending list indices)
// alone, second[t] for anchors[t]; returns how many were done: n, or the
// place of the first anchor at which the scan stops.
uint64_t select_second_strobes_of(const uint64_t *packed, uint64_t N, int w_min, int w_max, int shift,
                                  const uint32_t *anchors, uint64_t n, uint32_t *second);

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
// The k-mers of seq that are open syncmers of s (s > 0), in order.
mers_vector seq_to_syncmer_kmers(int k, int s, std::string &seq, uint32_t index);

mers_vector seq_to_randstrobes2(int n, int k, int w_min, int w_max, std::string &seq,
                                uint32_t index);
// Working lists kept by a caller that seeds many sequences one after the
// other, so that seeding them allocates nothing once the lists have grown.
struct seeding_buffers {
    std::vector<uint64_t> hashes;
    std::vector<uint32_t> coords;
    std::vector<uint8_t> marks;     // open syncmer starts
    std::vector<uint32_t> anchors;  // the list indices of the anchors kept
    std::vector<uint32_t> second;   // and their second strobes
};

// seq_to_randstrobes2 into out (replacing its contents), with the lists in buf.
// With syncmer s > 0 only the seeds whose anchor k-mer is an open syncmer of
// s (open_syncmer_starts), and no strobe is picked for the other anchors.
void seed_randstrobes2_into(int k, int w_min, int w_max, std::string &seq, uint32_t index,
                            seeding_buffers &buf, mers_vector &out, int syncmer = 0);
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
// Only order 2 exists: throws std::invalid_argument with the message
// "Multistrobes are just implemeted for order 2." (the program refuses such
// settings before any seeding; reaching this is a fault of its caller).
[[noreturn]] mers_vector seq_to_multistrobes(int n, int k, int k_boundary, int w_min, int w_max,
                                             std::string &seq, uint32_t index);
#endif

// ---------------------------------------------------------------------------
// Open syncmers (syncmers.cpp)

// A mark per position of seq: 1 where the k bases starting there are valid
// and form an open syncmer, that is, among their k - s + 1 s-mers the one of
// smallest hash (kmer_hash over s bases; the leftmost on ties) starts at
// offset (k - s) / 2. All 0 unless 1 <= s < k <= 32. From the list of the
// valid k-mers (open_syncmer_kmers), a slice of it at a time.
std::vector<uint8_t> open_syncmer_starts(const std::string &seq, int k, int s);
// The same marks into marks (replacing its contents), for callers that keep
// the buffer.
void open_syncmer_starts_into(const std::string &seq, int k, int s, std::vector<uint8_t> &marks);
// The same marks for a list of k-mers instead: kmers[i] the packed k bases
// (2 bits a base, the first base highest) starting at P[i], ascending
// positions of valid k-mers (as for_each_kmer gives them); marks[i] for entry
// i. k at most 32.
void open_syncmer_kmers(const uint64_t *kmers, const uint32_t *P, uint64_t N, int k, int s,
                        std::vector<uint8_t> &marks);

// Keeps, in order, the seeds whose anchor (the k bases at strobe1_pos, in
// seq's coordinates) is an open syncmer. The anchor is k bases whatever the
// protocol's strobe lengths, so that a query and a reference choose their
// positions by the same bases.
void keep_open_syncmer_seeds(mers_vector &seeds, const std::string &seq, int k, int s);

// ---------------------------------------------------------------------------
// Building the seed index (flat_index.cpp)

// Collects the seeds of every reference while they are produced, spread
// over partitions of the mixed hash, and finishes them into a vector_index.
// The seeds are held once, in 16 bytes each.
struct index_builder;

struct index_builder_deleter {
    void operator()(index_builder *b) const;
};
using index_builder_ptr = std::unique_ptr<index_builder, index_builder_deleter>;

// expected_seeds, a rough guess (such as the reference length), sizes the
// partitions; the index is the same for any value. huge_pages puts large
// index arrays on huge pages: lookups in an index of hundreds of megabytes
// then miss the address translation far less often, but the system clears
// huge pages slowly, which makes the build itself slower. hash_limit, when
// not 0, is above every seed hash the protocol gives: the records then keep
// fewer hash bits.
index_builder_ptr new_index_builder(uint64_t expected_seeds = 0, bool huge_pages = false, uint64_t hash_limit = 0);

// Hands over one part of one reference's seeds; safe to call from several
// threads at once. order ranks the part among the parts of its reference
// (parts of one reference follow each other in order of strobe1_pos). seeds
// may be reordered in place.
void add_reference_seeds(index_builder &builder, uint64_t order, uint32_t ref, mers_vector &seeds);

// Why finish_index gave no index.
enum class index_build_fault { none, run_too_long, hash_above_limit, references_too_large };

// Finishes the index on up to n_threads threads and empties the builder;
// unique_mers receives the number of distinct hashes (1 when there are no
// seeds). False, with idx empty, when a hash occurs more than max_run times
// (run counts are 32-bit), a seed hash is not below the builder's
// hash_limit, or the references' numbers and lengths together take more
// than 63 bits; fault, when given, tells which. candidates, when given,
// receives the seed hashes with at least candidate_min records, in bucket
// order: the finish sees every run anyway, which spares a pass over the
// finished index.
bool finish_index(index_builder &builder, vector_index &idx, uint64_t &unique_mers, int n_threads = 1,
                  uint64_t max_run = UINT32_MAX, index_build_fault *fault = nullptr, uint64_t candidate_min = 0,
                  std::vector<uint64_t> *candidates = nullptr);

// The whole build from per-reference seed vectors, each released once
// taken (the map keeps its keys).
bool build_vector_index(three_pos_index &tmp_index, vector_index &idx, uint64_t &unique_mers,
                        int n_threads = 1, uint64_t max_run = UINT32_MAX, uint64_t hash_limit = 0);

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

// Whether split_for_seeding cuts sequences of at least 2 * piece_chars
// characters: pieces must be much longer than what they read past their share.
bool worth_cutting(int list_k, uint64_t reach, size_t extra_chars, size_t piece_chars);

// The end of the piece whose share ends at share_end, as split_for_seeding
// cuts it, from the first avail characters of seq. complete: they are the
// whole sequence. Otherwise the sequence is still being read and may go on:
// SIZE_MAX when the characters read so far do not decide the end yet.
size_t seeding_piece_end(const std::string &seq, size_t avail, bool complete, size_t share_end, int list_k,
                         uint64_t reach, size_t extra_chars);

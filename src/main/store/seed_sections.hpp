// The seed index as sections: its arrays written, read back and mapped back
// one way, by the index file, the index file of parts (five sections a part)
// and the kept indexes of a run in parts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "index.hpp"
#include "store/container.hpp"

struct seed_index;
struct loaded_index_file;

// The few numbers of a seed index beside its arrays: bucket bits, distinct
// hashes, and the record layout (record bytes, hash bits, reference bits,
// position bits, offset bits, offset bias as two's complement).
using seed_index_values = std::array<uint64_t, 8>;

// The sections of a seed index, in this order.
enum seed_section_tag : uint32_t {
    tag_parameters = 1,     // uint64: seed_index_values
    tag_records = 2,        // records of the layout's record bytes
    tag_bucket_starts = 3,  // uint32 or uint64 (offset into the records, fingerprint) pairs
    tag_ref_ids = 4,        // uint32: local reference number -> reference index
    tag_escapes = 5,        // index_escape
};
inline constexpr size_t seed_section_count = 5;

// The fields of the bucket array of an index of n_records records under
// bucket_bits bits: (1 << bucket_bits) + 1 (start, fingerprint) pairs, none
// for the empty index.
inline uint64_t bucket_start_fields(int bucket_bits, uint64_t n_records) {
    return n_records == 0 ? 0 : 2 * ((uint64_t{1} << bucket_bits) + 1);
}

// The sections of idx; they point into idx and values, which receives the
// numbers.
std::vector<index_array> seed_index_sections(const vector_index &idx, seed_index_values &values);
// The same for a seed index, for write_index_file.
std::vector<index_array> seed_index_arrays(const seed_index &idx, seed_index_values &values);

// The views of the arrays in sections (as seed_index_sections gives them),
// their shape checked against the numbers: an empty string, or what is
// wrong with them, as the tail of a line about the file.
std::string seed_sections_view(const std::vector<index_array> &sections, vector_index_arrays &out);

// idx, built by this run, over the same arrays moved: sections as
// seed_index_sections gave them, now at other addresses (a file this run
// wrote, mapped back); storage keeps them alive. No checks.
void move_seed_index(vector_index &idx, const std::vector<index_array> &moved, std::shared_ptr<const void> storage);

// The seed index over the arrays of a loaded file, without copying them,
// after one pass on up to n_threads threads over every value that a lookup
// follows and the output relies on (see index_from_arrays): seed_k is the
// strobe length the lookups add to a strobe's start; ordered: the protocol's
// seeds have strobe1_pos <= strobe3_pos; hash_limit: above every seed hash of
// the protocol (0: none). An empty string or one line naming the file and
// the fault.
std::string seed_index_from_file(const loaded_index_file &file, const std::string &path, int n_threads,
                                 uint32_t seed_k, bool ordered, uint64_t hash_limit, seed_index &idx);

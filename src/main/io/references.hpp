// Reference loading: the sequences and the two accession maps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

using references = tsl::robin_map<uint32_t, std::string>;
using idx_to_acc = tsl::robin_map<uint32_t, std::string>;
using acc_to_idx = tsl::robin_map<std::string, uint32_t>;

// The longest reference sequence accepted: positions are 32-bit.
constexpr uint64_t max_reference_length = UINT32_MAX;

// The part of str before the first occurrence of delimiter, or all of str.
std::string split_string(std::string str, std::string delimiter);

// Reads the FASTA file fn (plain or gzip-compressed) into the three maps,
// which the caller passes in empty. A file whose first byte other than white
// space is '@' is read as FASTQ by the query record reader, as strictly
// (names up to the first white space, qualities dropped). Returns an empty string on success,
// otherwise a one-line description of what is wrong with the file; a
// sequence or a line longer than max_length characters is refused.
std::string read_references(references &seqs, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx,
                            std::string fn, uint64_t max_length = max_reference_length);

// What the reader hands on while it reads, for work on the sequences that
// need not wait for the whole file (the seeding). Both are called on the
// reading thread.
struct reference_stream {
    // Called, once the sequence being read holds at least `wanted`
    // characters, with the characters read so far; the callee sets `wanted`
    // for the next call (SIZE_MAX: none). `wanted` is set again for each
    // new sequence by `finished`.
    std::function<void(uint32_t ref_index, const std::string &so_far)> grown;
    size_t wanted = SIZE_MAX;
    // Takes each finished sequence that is not empty, instead of the map.
    std::function<void(uint32_t ref_index, std::string &&sequence)> finished;
};

// As above, the sequences handed to stream instead of seqs (the accession
// maps are filled as always), on the same errors with the same messages.
std::string read_references(reference_stream &stream, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx,
                            const std::string &fn, uint64_t max_length = max_reference_length);

// About how many bases the reference file fn holds, from its size (a
// compressed file: four times it); 0 when unknown (not a regular file).
// upper_bound, when given, tells whether it is at least the bases (the size
// of a file that is not compressed).
uint64_t estimated_reference_bases(const std::string &fn, bool *upper_bound = nullptr);

// The length of every reference sequence, by reference index (0 for a
// header without sequence); n_references is the number of headers read.
std::vector<uint32_t> reference_lengths(const references &seqs, size_t n_references);

// The names that more than one reference carries. A query of such a name is
// kept off only the last reference of that name (acc_to_idx holds that one).
struct repeated_names {
    uint64_t count = 0;           // names carried by more than one reference
    std::string first;            // the first of them in the file's order
    uint64_t first_carriers = 0;  // the references that carry it
    tsl::robin_set<std::string> names;
};

// The repeated names among the n_references of acc_map (acc_map_to_idx
// holding the last index of each name); no work when every name is unique.
repeated_names find_repeated_names(const idx_to_acc &acc_map, const acc_to_idx &acc_map_to_idx,
                                   size_t n_references);

// The note line (after "kelvane: note: ") telling of the repeated names of
// the references read from source (such as "reference file 'r.fq'"); empty
// when there are none. by_record: the query file is the reference file, and a
// query is kept off its own record instead of the last of its name.
std::string repeated_names_note(const repeated_names &repeated, const std::string &source, bool by_record);

// Whether the query file is the reference file itself (the same regular
// file, by device and inode; "-" is standard input): its records are then
// the references in the same order, and a query can be kept off its own
// record by its number.
bool query_file_is_reference_file(const std::string &reference, const std::string &queries);

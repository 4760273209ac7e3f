// Reference loading: the sequences and the two accession maps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tsl/robin_map.h>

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

// The length of every reference sequence, by reference index (0 for a
// header without sequence); n_references is the number of headers read.
std::vector<uint32_t> reference_lengths(const references &seqs, size_t n_references);

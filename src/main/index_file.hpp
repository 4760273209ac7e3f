// The index file: the seed index written once (-d FILE) and loaded in place
// of a FASTA reference by a memory map.
//
// Layout (little-endian): a 64-byte header (magic, format version, byte
// order mark, file size, where the metadata lies and its checksum, a
// checksum of the header itself); the metadata (the seeding settings, the
// name and length of every reference, then a table of arrays: tag, element
// size, alignment, offset, size in bytes and checksum of each); then each
// array at its offset, aligned to 4096 bytes, so that loading is a map plus
// checks. Every offset, size and count is checked against the file before it
// is followed, and every checksum is verified, so that a damaged file is an
// error, never a crash.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output_files.hpp"
#include "settings.hpp"

// The first bytes of every index file.
inline constexpr char index_file_magic[8] = {'\x89', 'K', 'L', 'V', 'I', 'D', 'X', '\n'};
// The format version this program writes and reads.
inline constexpr uint32_t index_file_version = 1;

// One array of the index: a tag naming its role, the size of one element and
// the bytes.
struct index_array {
    uint32_t tag = 0;
    uint32_t element_size = 0;
    const void *data = nullptr;
    uint64_t bytes = 0;
};

// Everything but the seed arrays: what the output and the settings need.
struct index_file_meta {
    seeding_settings seeding;
    std::vector<std::string> names;   // reference index -> accession
    std::vector<uint32_t> lengths;    // reference index -> sequence length (0: no sequence)
};

// The index_settings_reader of the settings phase: sets stored when the file
// at path begins with the magic bytes, from its verified metadata. A file
// that cannot be opened is left to the reference reader; a damaged index
// file is an error.
std::string peek_index_file(const std::string &path, std::optional<seeding_settings> &stored);

// An index file mapped read-only into memory; the arrays point into the map,
// which lives as long as a copy of map does.
struct loaded_index_file {
    std::shared_ptr<const void> map;
    index_file_meta meta;
    std::vector<index_array> arrays;  // in file order, checksums verified
};

// Maps the file at path and checks it: header, metadata, the table of arrays
// and every array's checksum (verified on up to n_threads threads). An empty
// string, or one line naming the file and what is wrong with it.
std::string load_index_file(const std::string &path, int n_threads, loaded_index_file &out);

// Creates the index file's output before any work, so that a path that
// cannot be written is reported at once: never one of inputs, nor one of the
// run's other outputs. An empty string or one error line.
std::string open_index_file(const std::string &path, const std::vector<input_file> &inputs,
                            const std::vector<std::string> &other_outputs, output_set &out);

// Writes meta and the arrays and gives the file its final name (written
// under a temporary one until complete). An empty string or one error line;
// after a failure nothing is left behind.
std::string write_index_file(output_set &out, const index_file_meta &meta, const std::vector<index_array> &arrays,
                             int n_threads);

// The checksum of a byte range as the file stores it (blocks of about 4 MiB
// of whole elements, summed in parallel on up to n_threads threads).
uint64_t index_array_checksum(const void *data, uint64_t bytes, uint32_t element_size, int n_threads);

// ---------------------------------------------------------------------------
// The seed index in the file

struct seed_index;

// The few numbers of a seed index beside its arrays.
using seed_index_values = std::array<uint64_t, 2>;

// The arrays of idx, for write_index_file; they point into idx and values,
// which receives the numbers.
std::vector<index_array> seed_index_arrays(const seed_index &idx, seed_index_values &values);

// The seed index over the arrays of a loaded file, without copying them,
// after checking every value a lookup follows (bucket offsets, reference
// numbers below the number of references, positions inside their
// reference), on up to n_threads threads. An empty string or one line naming
// the file and the fault.
std::string seed_index_from_file(const loaded_index_file &file, const std::string &path, int n_threads,
                                 seed_index &idx);

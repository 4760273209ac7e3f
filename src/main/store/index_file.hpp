// The index file: the seed index written once (-d FILE) and loaded in place
// of a FASTA reference.
//
// Layout (little-endian): a 64-byte header (magic, format version, byte
// order mark, file size, where the metadata lies and its checksum, a
// checksum of the header itself); the metadata (the seeding settings, the
// name and length of every reference, then a table of arrays: tag, element
// size, alignment, offset, size in bytes and checksum of each); then each
// array at its offset, aligned to 4096 bytes.
//
// What loading checks (the trust model): the file is opened once, by the
// settings phase, and everything comes from that descriptor. The metadata is
// read in pieces, decoded and checksummed as it arrives, so that its claimed
// size costs nothing before the bytes are there. The arrays are read into the
// process's own memory, each block checksummed as it arrives, on all threads:
// what the run uses is what it checked, and a later change of the file (cut,
// replaced, overwritten) cannot reach the run; a file that shrinks while it
// is read is an error. Then one pass over the arrays on all threads checks
// what output and lookups rely on: bucket offsets ascending inside the
// records, keys ascending within each bucket, the distinct-hash count, every
// record naming a reference and both its strobes (k bases) lying inside it.
// Reference names hold no blank, tab, newline or NUL (an accession never
// does); the stored settings pass the checks of the command line
// (read_settings). The checksums are unkeyed: they catch accidents, not a
// forger, who can still make a self-consistent index of other seeds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/output_files.hpp"
#include "cli/settings.hpp"
#include "store/container.hpp"
#include "store/seed_sections.hpp"

// The first bytes of every index file.
inline constexpr char index_file_magic[8] = {'\x89', 'K', 'L', 'V', 'I', 'D', 'X', '\n'};
// The format version this program writes and reads.
inline constexpr uint32_t index_file_version = 2;
// An index file of parts (see part_index_file.hpp) has the same layout under
// a magic of its own, with a version of its own.
inline constexpr char part_index_file_magic[8] = {'\x89', 'K', 'L', 'V', 'P', 'R', 'T', '\n'};
inline constexpr uint32_t part_index_file_version = 1;
// Every array of an index file begins at a multiple of this.
inline constexpr uint64_t index_array_alignment = 4096;

// Everything but the seed arrays: what the output and the settings need.
struct index_file_meta {
    seeding_settings seeding;
    std::vector<std::string> names;   // reference index -> accession
    std::vector<uint32_t> lengths;    // reference index -> sequence length (0: no sequence)
};

// An index file as the settings phase found it: its descriptor, kept open
// for the load, and its verified metadata.
struct index_file_source {
    int fd = -1;
    std::string path;
    uint64_t size = 0;
    int64_t changed_ns = 0;  // when the file last changed, as the peek found it
    uint64_t meta_end = 0;   // where the metadata ends
    bool parts = false;      // an index file of parts
    uint64_t header_checksum = 0;  // identifies the file's contents (the metadata holds every array's checksum)
    index_file_meta meta;
    std::vector<index_array_entry> table;
    index_file_source() = default;
    index_file_source(const index_file_source &) = delete;
    index_file_source &operator=(const index_file_source &) = delete;
    ~index_file_source();
};

// The index_settings_reader of the settings phase: sets stored when the file
// at path is a regular file that begins with the magic bytes, from its
// verified metadata, and keeps the open file in source for the load. A file
// that cannot be opened, or is not a regular file, is left to the reference
// reader; a damaged index file is an error.
std::string peek_index_file(const std::string &path, std::optional<seeding_settings> &stored,
                            index_file_source &source);
// The same, closing the file again.
std::string peek_index_file(const std::string &path, std::optional<seeding_settings> &stored);

// An index file read into memory; the arrays point into storage, which
// lives as long as a copy of it does.
struct loaded_index_file {
    std::shared_ptr<const void> map;
    index_file_meta meta;
    std::vector<index_array> arrays;  // in file order, checksums verified
};

// Reads the arrays of the file that source holds into the process's own
// memory (on huge pages where large) and checks the table of arrays and
// every array's checksum, on up to n_threads threads; closes the file. An
// empty string, or one line naming the file and what is wrong with it.
std::string load_index_file(index_file_source &source, int n_threads, loaded_index_file &out);
// Opens the file at path, peeks and loads it.
std::string load_index_file(const std::string &path, int n_threads, loaded_index_file &out);

// Reads arrays first .. first + count - 1 of the file that source holds (as
// load_index_file does, with the same checks; the padding before each of
// them must be zero) into out.arrays and out.map; leaves out.meta and the
// file open. context goes before the fault in the error line (as "part 2
// of 4: ").
std::string load_index_arrays(index_file_source &source, size_t first, size_t count, int n_threads,
                              const std::string &context, loaded_index_file &out);

// The header and metadata of an index file (parts: of an index file of
// parts) whose arrays are table and whose size is file_size.
std::string index_file_head(const index_file_meta &meta, const std::vector<index_array_entry> &table, bool parts,
                            uint64_t file_size);

// Why a reference name cannot stand in an index file (a blank, tab,
// newline or NUL, which no accession holds and which would break the
// output's fields and lines), or an empty string.
std::string bad_reference_name(const std::string &name);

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


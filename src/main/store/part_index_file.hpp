// The index file of parts (-d with parts): the index of every part of the
// reference, each loadable on its own, and the counts of the whole reference
// that -C needs.
//
// Layout: that of the index file (header, metadata, aligned arrays; see
// index_file.hpp) under the magic part_index_file_magic with its own format
// version. The metadata holds the seeding settings and the name and length
// of every reference of the whole file. The arrays:
//   0          the directory (uint64): the part count P, the count cutoff
//              C_min, then the bases of each part;
//   1 + 5p ..  the five arrays of part p's seed index, as an index file of
//   5 + 5p     one part holds them (its reference numbers are global ones);
//   1 + 5P     the counts (uint64 pairs, ascending by hash): every seed hash
//              whose count over the whole reference is above C_min, with that
//              count. They serve every -C at or above C_min (any hash above
//              such a C is above C_min); C_min is 1 for -u, and 4294967295
//              (no counts) for -C -1.
// Every array has its checksum, so a damaged part is found when that part is
// loaded, and named.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "run/index_build.hpp"
#include "store/index_file.hpp"
#include "io/output_files.hpp"
#include "parts/reference_parts.hpp"
#include "io/references.hpp"
#include "cli/settings.hpp"

// What an index file of parts holds beside the parts' indexes.
struct part_index {
    uint32_t n_parts = 0;
    uint32_t count_cutoff = 0;          // C_min
    std::vector<uint64_t> part_bases;   // by part
    std::vector<uint64_t> count_hashes; // ascending
    std::vector<uint64_t> counts;       // their counts over the whole reference, each above C_min
};

// The cutoff whose counts the lists of a run need: 1 for -u, else -C.
uint32_t count_cutoff_of(const run_settings &s);

// Builds each part of ref_seqs (emptied) once and writes the index file of
// parts to out (opened by open_index_file), with the counts above
// count_cutoff: the candidates of each part (more than count_cutoff / P
// records) are collected while it is built, and their counts in every part
// looked up in the file being written. Gives the file its final name. An
// empty string or one error line; after a failure nothing is left behind.
std::string write_part_index_file(output_set &out, const index_file_meta &meta, const seeding_plan &plan,
                                  const std::vector<reference_part> &parts, references &ref_seqs,
                                  uint32_t count_cutoff, int n_threads, uint64_t *n_seeds = nullptr);

// Whether some part of the index file of parts in source holds a seed (by
// the sizes of its arrays of records).
bool part_index_has_seeds(const index_file_source &source);

// The warning line of a reference or an index file without seeds, as a run
// on one index gives it.
std::string no_seeds_warning(bool from_index_file, const std::string &path);

// Reads the directory and the counts of the index file of parts that source
// holds (peeked); the file stays open for the parts. An empty string or one
// error line naming the file.
std::string open_part_index(index_file_source &source, int n_threads, part_index &out);

// Opens the index file of parts at path, just written by this run, as
// open_part_index does. An empty string or one error line naming the file.
std::string reopen_part_index(const std::string &path, index_file_source &source, int n_threads, part_index &out);

// Loads part p (0-based) of the file into idx, its arrays checksummed and
// checked as an index file's are. An empty string or one error line naming
// the file and the part.
std::string load_index_part(index_file_source &source, const part_index &pi, size_t p, const seeding_plan &plan,
                            int n_threads, seed_index &idx);

// The seed hashes whose count over the whole reference is above cutoff
// (ascending), which a part must skip although its own count may be lower:
// from the stored counts when cutoff >= C_min, else counted again from the
// parts in two rounds (counted_again set). An empty string or one error line.
std::string blocked_hashes(index_file_source &source, const part_index &pi, const seeding_plan &plan,
                           uint32_t cutoff, int n_threads, std::vector<uint64_t> &blocked, bool &counted_again);

// The part results file (--part I): the spill of one part's NAM lists,
// made self-describing, so that a later run (--merge) merges the files of
// all parts into the records of one run.
//
// Layout (little-endian):
//   header, 64 bytes: magic "\x89KLVNAM\n", format version, byte order mark,
//     the identity of the index file of parts (its size and its header
//     checksum), the part number (from 1) and the part count, -C and -u of
//     the run (the options that change the lists), a checksum of the header;
//   the lists of each query, as the spill writes them (two uint32 sizes, then
//     the forward and the reverse-complement NAMs), in the order the threads
//     finished them;
//   the offset of each query's lists (uint64, by query number);
//   trailer, 32 bytes: the query count, where the offsets begin, a checksum
//     of everything between header and trailer, a checksum of the trailer.
#pragma once

#include <cstdint>
#include <string>

#include "part_merge.hpp"

// What a part results file was made from.
struct part_results_identity {
    uint64_t index_size = 0;
    uint64_t index_checksum = 0;  // the header checksum of the index file
    uint32_t part = 0;            // from 1
    uint32_t n_parts = 0;
    uint32_t filter_cutoff = 0;   // -C
    uint32_t unique = 0;          // -u
    bool operator==(const part_results_identity &) const = default;
};

// Writes the header to spill.file (an output opened by the output-file code
// on a regular file) before the part's lists are spilled.
void begin_part_results(nam_spill &spill, const part_results_identity &id);

// After the part's pass over n_queries queries: writes the offsets and the
// trailer and gives the file its final name. An empty string or one error
// line; after a failure nothing is left behind.
std::string finish_part_results(nam_spill &spill, uint64_t n_queries);

// Opens the part results file at path for the merge: checks its header,
// trailer and checksum, and sets spill (for merge_part_nams), id and
// n_queries. An empty string or one error line naming the file.
std::string open_part_results(const std::string &path, nam_spill &spill, part_results_identity &id,
                              uint64_t &n_queries);

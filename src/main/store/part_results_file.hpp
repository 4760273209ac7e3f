// The part results file (--part I): the spill of one part's NAM lists,
// made self-describing, so that a later run (--merge) merges the files of
// all parts into the records of one run.
//
// Layout (little-endian), format version 2:
//   header, 96 bytes: magic "\x89KLVNAM\n", format version, byte order mark,
//     the identity of the index file of parts (its size and its header
//     checksum), the part number (from 1) and the part count, -C and -u of
//     the run (the options that change the lists), the query count and the
//     queries' fingerprint (XXH3-128 over every query's name and sequence in
//     order, and the count), a checksum of the header;
//   the lists of each query with NAMs in the part, as the spill writes them
//     (two uint64 sizes, then the forward and the reverse-complement NAMs),
//     in the order the threads finished them;
//   the offset of each query's lists (uint64, by query number; all bits set:
//     the query has no NAMs in the part);
//   trailer, 32 bytes: the query count, where the offsets begin, a checksum
//     (XXH3-64) of everything between header and trailer, a checksum of the
//     trailer.
// Version 1 (a 64-byte header without the queries' fingerprint, 32-bit list
// sizes) is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "parts/part_merge.hpp"
#include "io/query_reader.hpp"

// The format version this program writes and reads.
constexpr uint32_t part_results_version = 2;

// What a part results file was made from, besides its queries.
struct part_results_identity {
    uint64_t index_size = 0;
    uint64_t index_checksum = 0;  // the header checksum of the index file
    uint32_t part = 0;            // from 1
    uint32_t n_parts = 0;
    uint32_t filter_cutoff = 0;   // -C
    uint32_t unique = 0;          // -u
    bool operator==(const part_results_identity &) const = default;
};

// A part results file being written: its lists go through spill (to file,
// whose out is the output opened by the output-file code on a regular file
// or a new one), its body checksummed as it is written.
struct part_results_sum;
struct part_results_sum_free {
    void operator()(part_results_sum *s) const;
};
struct part_results_output {
    spill_file file;
    spill_writer spill;
    part_results_identity id;
    std::unique_ptr<part_results_sum, part_results_sum_free> sum;
};

// Sets w up to write to out (one file) and writes the space of the header
// before the part's lists are spilled.
void begin_part_results(part_results_output &w, output_set &out, const part_results_identity &id);

// After the part's pass over the queries of fingerprint queries: writes the
// offsets, the trailer and the header, and gives the file its final name.
// An empty string or one error line; after a failure nothing is left behind.
std::string finish_part_results(part_results_output &w, const query_fingerprint &queries);

// Opens the part results file at path for the merge: checks its header,
// trailer, checksums and table of queries, and sets file (open for reading),
// spill (the part's lists for the merge, its queries included) and id. An
// empty string or one error line naming the file.
std::string open_part_results(const std::string &path, spill_file &file, part_lists &spill,
                              part_results_identity &id);

// The query mapping run: chunks, worker threads and output files.
#pragma once

#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "index_build.hpp"
#include "query_reader.hpp"
#include "references.hpp"
#include "settings.hpp"

// The output file, or with -s the 2 x n_threads split files (entry t forward
// NAMs of worker t, entry n_threads + t its reverse-complement NAMs).
struct mapping_outputs {
    std::vector<std::string> paths;       // final names
    std::vector<std::string> open_paths;  // names written to until the run ends
    std::vector<std::unique_ptr<std::ofstream>> streams;
    std::vector<std::unique_ptr<char[]>> buffers;
};

// What the records say about the references: names both ways and lengths.
struct reference_names {
    const idx_to_acc &acc_map;
    const acc_to_idx &acc_map_to_idx;
    const std::vector<uint32_t> &lengths;  // by reference index
};

// The ordered forward and reverse-complement NAM lists of one query.
void map_query(const run_settings &s, const seeding_plan &plan, const seed_index &idx,
               const acc_to_idx &acc_map_to_idx, const std::string &sequence, const std::string &acc,
               uint32_t q_id, std::vector<nam> &nams_fw, std::vector<nam> &nams_rc);

// The output paths of the run.
std::vector<std::string> output_paths(const run_settings &s);

// Creates every output file, regular files under a temporary name in the
// same directory; an empty string, or a one-line error naming the path that
// cannot be created (then nothing is left behind).
std::string open_mapping_outputs(const run_settings &s, mapping_outputs &outputs);

// Closes the outputs and removes their temporary files, for a run that ends
// before mapping.
void discard_mapping_outputs(mapping_outputs &outputs);

// The reverse complement of read: A<->T and C<->G swapped, any other byte
// kept, the order reversed.
std::string reverse_complement(const std::string &read);

// Maps every query record and writes its NAMs, then gives every output its
// final name; returns the exit status (0 when the whole file was mapped and
// written).
int run_mapping(const run_settings &s, const seeding_plan &plan, const seed_index &idx,
                const reference_names &refs, query_reader &reader,
                mapping_outputs &outputs, std::ostream &out, std::ostream &err);

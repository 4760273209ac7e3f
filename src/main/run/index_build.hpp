// The index build run: seed every reference, flatten, sort, build the table.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/dispatch.hpp"
#include "index.hpp"
#include "io/progress.hpp"
#include "io/references.hpp"

// The seed index shared read-only by the mapping workers.
struct seed_index {
    vector_index table;    // seed hash -> its run of reference seeds
};

// Seeds every reference with plan, builds the index on up to n_threads
// threads and writes the timing and size lines to out, and each finished
// stage to progress when given. error receives a one-line message when the
// index cannot be built. for_lookups: queries will be looked up in it, which
// pays for the slower build on huge pages. candidates, when given, receives
// the seed hashes with at least candidate_min records (as hashes_with_count
// would find them in the index).
seed_index run_index_build(const seeding_plan &plan, const references &ref_seqs, int n_threads,
                           std::ostream &out, std::string &error, progress *meter = nullptr,
                           bool for_lookups = false, uint64_t candidate_min = 0,
                           std::vector<uint64_t> *candidates = nullptr);

// The two size lines of the index: its seeds and its distinct hashes, 24
// bytes each.
void print_diagnostics_new4(const vector_index &table, std::ostream &out);

// Seconds truncated to tenths through single precision, as the timing lines
// print them (1.99 s shows as 1.9).
double truncated_tenths(double seconds);

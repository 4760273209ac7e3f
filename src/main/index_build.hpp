// The index build run: seed every reference, flatten, sort, build the table.
#pragma once

#include <iosfwd>

#include "dispatch.hpp"
#include "index.hpp"
#include "references.hpp"

// The seed index shared read-only by the mapping workers.
struct seed_index {
    mers_vector flat;      // every reference seed, sorted by the whole record
    vector_index table;    // seed hash -> its run in flat
};

// Seeds every reference with plan, builds the index and writes the timing and
// size lines to out.
seed_index run_index_build(const seeding_plan &plan, const references &ref_seqs, std::ostream &out);

// The two size lines of the flat vector and the table.
void print_diagnostics_new4(const mers_vector &flat, const vector_index &table, std::ostream &out);

// Seconds truncated to tenths through single precision, as the timing lines
// print them (1.99 s shows as 1.9).
double truncated_tenths(double seconds);

// The counts of seed hashes over the parts of a reference, for -C and -u:
// round 1 finds the candidates of each part (hashes with more than C / P
// records in it), round 2 sums the candidates' counts over all parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index.hpp"

// Round 1's bound: a hash with more than cutoff records over n_parts parts
// has at least this many in one of them.
uint64_t candidate_min_count(uint64_t cutoff, size_t n_parts);

// The candidates whose summed count (counts, by candidate) is above cutoff,
// in their order.
std::vector<uint64_t> counted_above(const std::vector<uint64_t> &candidates, const std::vector<uint64_t> &counts,
                                    uint64_t cutoff);

// The hashes of idx with at least min_count records, on n_threads threads
// (in blocks of buckets, the blocks' lists joined in order).
std::vector<uint64_t> hashes_with_count(const vector_index &idx, uint64_t min_count, int n_threads);

// Adds to counts[i] the records of candidates[i] in idx (counts sized as
// candidates), on n_threads threads.
void add_counts(const vector_index &idx, const std::vector<uint64_t> &candidates, std::vector<uint64_t> &counts,
                int n_threads);

// Sorts v and drops repeats.
void sort_unique(std::vector<uint64_t> &v);

// The counts of seed hashes over the parts of a reference, for -C and -u:
// round 1 finds the candidates of each part (hashes with more than C / P
// records in it), round 2 sums the candidates' counts over all parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "index.hpp"
#include "parts/reference_parts.hpp"

// Round 1's bound: a hash with more than cutoff records over n_parts parts
// has at least this many in one of them.
uint64_t candidate_min_count(uint64_t cutoff, size_t n_parts);

// The hashes of idx with at least min_count records, on n_threads threads
// (in blocks of buckets, the blocks' lists joined in order); with n_slices
// above 1, only those of the given slice of the hash space (in_slice).
std::vector<uint64_t> hashes_with_count(const vector_index &idx, uint64_t min_count, int n_threads,
                                        size_t slice = 0, size_t n_slices = 1);

// Whether hash lies in slice `slice` of n_slices (a power of two): by the
// top bits of the hash multiplied by an odd constant, so that the slices
// are even whatever bits the hashes use.
bool in_slice(uint64_t hash, size_t slice, size_t n_slices);

// The slices of the hash space the counting rounds take one at a time, so
// that the candidates of a slice, with their sums, stay within max_bytes:
// over total_bases bases (a part has at most a seed a base), at most
// total_bases / candidate_min candidates. A power of two; 1 when they fit.
size_t count_slices(uint64_t total_bases, uint64_t candidate_min, uint64_t max_bytes);

// What the counting rounds of a run may hold beside a part's index and a
// part mapped from its file: a quarter of the estimated index of the
// largest part (whose build holds more), at least 64 MiB.
uint64_t counting_bytes(uint64_t largest_part_bases);

// The slices of the counting rounds over parts of these bases (count_slices
// over their total, with the counting bytes of the largest).
size_t count_slices_of_parts(const std::vector<uint64_t> &part_bases, uint64_t candidate_min);
size_t count_slices_of_parts(const std::vector<reference_part> &parts, uint64_t candidate_min);

// The hashes whose count over n_parts parts is above cutoff, with that
// count (ascending by hash), in n_slices slices of the hash space: for each
// slice, round 1 over every part, then round 2 over every part. visit(p,
// use) calls use on part p's index (held, mapped or loaded); it may throw.
using part_visitor = std::function<void(size_t p, const std::function<void(const vector_index &)> &use)>;
std::vector<std::pair<uint64_t, uint64_t>> hashes_above_in_slices(size_t n_parts, uint64_t cutoff, size_t n_slices,
                                                                  int n_threads, const part_visitor &visit);

// Round 2: the candidates (sorted, repeats dropped) whose count summed over
// the n_parts parts is above cutoff, with that count, ascending by hash.
// visit (as for hashes_above_in_slices) is called for the last part first,
// which a round 1 in order still holds, then for the others in order.
std::vector<std::pair<uint64_t, uint64_t>> candidates_above(std::vector<uint64_t> candidates, size_t n_parts,
                                                            uint64_t cutoff, int n_threads, const part_visitor &visit);

// The hashes of pairs (hash, count), in their order.
std::vector<uint64_t> hashes_of(const std::vector<std::pair<uint64_t, uint64_t>> &pairs);

// Adds to counts[i] the records of candidates[i] in idx (counts sized as
// candidates), on n_threads threads.
void add_counts(const vector_index &idx, const std::vector<uint64_t> &candidates, std::vector<uint64_t> &counts,
                int n_threads);

// Sorts v and drops repeats.
void sort_unique(std::vector<uint64_t> &v);

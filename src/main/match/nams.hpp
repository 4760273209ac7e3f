// NAM construction from seed hits, de-duplication and ordering.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "index.hpp"
#include "match/nam.hpp"
#include "io/references.hpp"

// NAMs of one query orientation: every query seed looked up in the index
// (runs longer than filter_cutoff skipped before any record is read, matches
// on the reference carrying the query's own accession dropped), hits merged
// per reference into co-linear runs. Shared inputs are only read.
std::vector<nam> find_nams(const mers_vector &query_mers, const vector_index &mers_index, int k,
                           const acc_to_idx &acc_map_to_idx, std::string query_acc, uint32_t filter_cutoff);

// As find_nams, from query seeds whose hash occurs exactly once among the
// reference seeds; no cutoff and no own-accession rule. Writes the line
// "ENTER FIND NAMS UNIQUE " to notices (standard output unless the records
// go there; nullptr: nowhere) first.
std::vector<nam> find_nams_unique(const mers_vector &query_mers, const vector_index &mers_index, int k,
                                  std::FILE *notices = stdout);

// One query orientation of a batch looked up together; the NAMs go to
// *nams (its contents replaced). Matches on reference `skipped` are dropped
// when has_skipped.
struct nam_query {
    const mers_vector *mers = nullptr;
    bool has_skipped = false;
    uint32_t skipped = 0;
    std::vector<nam> *nams = nullptr;
};

// find_nams for each of n queries, their lookups interleaved (the memory
// reads of a short query's seeds overlap those of the next queries'); each
// query gets the NAMs find_nams gives it alone. blocked, when given: seed
// hashes (ascending) skipped although their run is short enough, as a part of
// the reference skips those whose count over the whole reference is above
// the cutoff.
void find_nams_batch(const nam_query *queries, size_t n, const vector_index &mers_index, int k,
                     uint32_t filter_cutoff, const std::vector<uint64_t> *blocked = nullptr);

// find_nams_unique for each of n queries, interleaved as find_nams_batch
// (has_skipped ignored): the line "ENTER FIND NAMS UNIQUE " is written to
// notices as each query's lookups begin; blocked as for find_nams_batch
// (a part skips the hashes that occur in other parts too).
void find_nams_unique_batch(const nam_query *queries, size_t n, const vector_index &mers_index, int k,
                            std::FILE *notices = stdout, const std::vector<uint64_t> *blocked = nullptr);

// The bucket fingerprints of several indexes side by side, so that one
// memory line tells which of them may hold a seed (the others need not be
// read): entry e holds, for each index i, the fingerprint of the bucket of i
// that the mixed hashes of e fall into (fingerprints[e * n_indexes + i]);
// e is the bucket of the index with the most buckets. Empty (no entries)
// where it cannot serve: the indexes mix hashes differently, one is empty,
// or there are more than max_directory_indexes.
struct fingerprint_directory {
    std::shared_ptr<uint32_t> fingerprints;  // on huge pages where it can
    size_t n_indexes = 0;
    uint64_t n_entries = 0;
    int shift = 0;  // mixed hash >> shift: its entry
};

constexpr size_t max_directory_indexes = 32;

// The bytes the directory of these indexes takes; 0 when it cannot serve them.
uint64_t fingerprint_directory_bytes(const std::vector<const vector_index *> &indexes);

// The directory of these indexes, filled on up to n_threads threads.
fingerprint_directory make_fingerprint_directory(const std::vector<const vector_index *> &indexes, int n_threads);

// find_nams_batch (find_nams_unique_batch with unique: no notices) of the n
// queries in each of the indexes of dir at once, their seeds mixed once and
// told absent from an index by the directory's line: the NAMs of query q in
// index i go to *nams[i * n + q] (the queries' own nams are not used), each
// exactly those the index gives alone.
void find_nams_batch_in_each(const nam_query *queries, size_t n, const std::vector<const vector_index *> &indexes,
                             const fingerprint_directory &dir, int k, uint32_t filter_cutoff, bool unique,
                             const std::vector<uint64_t> *blocked, std::vector<nam> *const *nams);

// The notice line of -u ("ENTER FIND NAMS UNIQUE "), in one write; nullptr:
// nowhere.
void write_unique_notice(std::FILE *notices);

// Merges the hits of reference ref_id, taken in the order given, into NAMs
// and appends them to out. A hit joins the first open NAM, in creation order,
// whose previous hit starts strictly earlier on the query and not later on
// the reference and whose query and reference ends reach the hit's starts;
// otherwise it opens a new NAM. Once the query start has moved on by more
// than k since the last closing pass, the open NAMs that end before it are
// closed, in creation order; the rest follow at the end, in creation order.
void merge_ref_hits(uint32_t ref_id, const hit *begin, const hit *end, int k, std::vector<nam> &out);

// The most hits of one query orientation whose indices the grouping by
// reference packs beside the reference number (32 bits each).
constexpr uint64_t packed_hits_limit = uint64_t{1} << 32;

// Appends to nams the NAMs of hits (hit i on reference refs[i]) merged per
// reference as a query's are: in ascending reference order, each
// reference's hits in the order given. Up to packed_limit hits the sort keys
// are packed; beyond, they are pairs (the same NAMs at any count; the limit
// is lowered only to test the wide keys).
void merge_hits_by_reference(const std::vector<hit> &hits, const std::vector<uint32_t> &refs, int k,
                             std::vector<nam> &nams, uint64_t packed_limit = packed_hits_limit);

bool equal_ends(const nam &a, const nam &b);
bool compareByQueryEnd(const nam &a, const nam &b);
bool compareByReferenceEnd(const nam &a, const nam &b);
bool compareByQueryCoord(const nam &a, const nam &b);
// The comparator of the score order, highest score first: a before b when
// its (query_e - query_s) * n_hits, in 64 bits, is larger.
bool score(const nam &a, const nam &b);
uint64_t nam_score(const nam &n);

// Drops every NAM whose reference and both ends equal those of an earlier one
// (the earliest of each group survives); sorts nams by reference, then
// reference end, then query end, and returns the shortened list.
std::vector<nam> remove_duplicates(std::vector<nam> &nams);

// De-duplication in place: as remove_duplicates, without the copy.
void remove_duplicates_in_place(std::vector<nam> &nams);

// The ordering after de-duplication: sort by score, keep the best
// max_lines, then coordinate order unless sort_on_score.
void cut_nams(std::vector<nam> &nams, uint32_t max_lines, bool sort_on_score);


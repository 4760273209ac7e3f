// The query mapping run: chunks, worker threads and output files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "match/chains.hpp"
#include "cli/dispatch.hpp"
#include "run/index_build.hpp"
#include "match/nam.hpp"
#include "io/output_files.hpp"
#include "io/progress.hpp"
#include "io/query_reader.hpp"
#include "io/references.hpp"
#include "cli/settings.hpp"

// What the records say about the references: names both ways and lengths.
struct reference_names {
    const idx_to_acc &acc_map;
    const acc_to_idx &acc_map_to_idx;
    const std::vector<uint32_t> &lengths;  // by reference index
    // The query file is the reference file: a query is kept off its own
    // record, not off the last reference of its name.
    bool queries_are_references = false;
    // The names several references carry; nullptr: none.
    const repeated_names *repeated = nullptr;
};

// The NAM lists of one query: of the query and of its reverse complement.
struct query_nams {
    std::vector<nam> forward;
    std::vector<nam> reverse;
};

// What matching a query needs of the run settings.
struct matching_options {
    uint32_t filter_cutoff = 1000;  // -C
    bool unique = false;            // -u
    uint32_t max_lines = 1000;      // -L
    bool sort_on_score = false;     // -S
    uint32_t secondaries = 5;       // --secondary
    // Where -u writes its notice line; nullptr: nowhere.
    std::FILE *notices = nullptr;
    // Seed hashes skipped although their run in this index is short enough
    // (ascending; a part of the reference in a run in parts); nullptr: none.
    const std::vector<uint64_t> *blocked = nullptr;
    // The reference names by index when the query file is the reference
    // file: query q_id is then kept off reference q_id (when that carries its
    // name) instead of the last reference of its name; nullptr: by name.
    const idx_to_acc *own_records = nullptr;
};

// The reference a query is kept off (matches on it dropped): the last one of
// its name, or its own record with own_records.
struct own_reference {
    bool has = false;
    uint32_t ref = 0;
    bool by_record = false;
};
own_reference own_reference_of(const matching_options &m, const acc_to_idx &acc_map_to_idx, const std::string &acc,
                               uint32_t q_id);

// The matching options of the run settings (notices on standard output
// unless the records go there).
matching_options matching_options_of(const run_settings &s);

// One query of a batch: its sequence, its accession (the name up to the
// first space) and its number.
struct batch_query {
    const std::string *sequence;
    const std::string *acc;
    uint32_t q_id;
};

// map_query_nams for each of n queries into nams[0, n), their seed lookups
// interleaved; each query's lists are those it gets alone.
void map_batch_nams(const matching_options &m, const seeding_plan &plan, const seed_index &idx,
                    const acc_to_idx &acc_map_to_idx, const batch_query *queries, size_t n, query_nams *nams);

// The de-duplicated NAM lists of one query, before the -L cut (what
// chaining starts from).
void map_query_nams(const matching_options &m, const seeding_plan &plan, const seed_index &idx,
                    const acc_to_idx &acc_map_to_idx, const std::string &sequence, const std::string &acc,
                    uint32_t q_id, query_nams &nams);

// The chains to write (--chain) for the NAM lists of one query of
// query_length bases; ref_lengths by reference index.
std::vector<chain_line> chain_query(const matching_options &m, const std::vector<uint32_t> &ref_lengths,
                                    query_nams &&nams, uint32_t query_length);

// The output paths of the run: the output file, or with -s the
// 2 x n_threads split files (entry t forward NAMs of worker t, entry
// n_threads + t its reverse-complement NAMs).
std::vector<std::string> output_paths(const run_settings &s);

// The reverse complement of read: A<->T and C<->G swapped, any other byte
// kept, the order reversed.
std::string reverse_complement(const std::string &read);
// The same into rc, reusing its storage.
void reverse_complement_into(const std::string &read, std::string &rc);

// Maps every query record and writes its NAMs to outputs (in the order of
// output_paths), then commits them; counts the written records on meter.
// The first failed write stops the mapping: no further record is mapped
// or read. With -s, the split files of the output directory that the run
// did not write are then removed (not those of kept, the run's inputs), with
// a warning telling how many. Returns the exit status (0 when the whole file
// was mapped and written).
struct nam_spill;

// How a run in parts uses the mapping loop. A part's pass (spill set) maps
// every query against the part, skipping the blocked hashes, and keeps the
// de-duplicated lists in the spill instead of writing records; the merge
// pass (merged set) takes every query's lists from the spills of all parts
// instead of an index and writes the records as a single run does.
// With queries set (the whole query file, read in one chunk by an earlier
// pass, whose fingerprint is queries_fingerprint), the pass maps those
// instead of reading the file again. Every pass takes the fingerprint of the
// queries it maps: a part's pass leaves it in its spill, and the merge pass
// refuses (one line, the outputs discarded) queries other than those every
// spill of merged was made of.
struct parts_pass {
    const std::vector<uint64_t> *blocked = nullptr;
    nam_spill *spill = nullptr;
    const std::vector<nam_spill *> *merged = nullptr;
    const query_chunk *queries = nullptr;
    query_fingerprint queries_fingerprint;
    // The run's notes are written; not by the passes over the parts of one
    // run, whose merge pass writes them once.
    bool notes = true;
};

// The records the mapping loop reads at a time.
constexpr size_t query_chunk_records = 500000;

int run_mapping(const run_settings &s, const seeding_plan &plan, const seed_index &idx,
                const reference_names &refs, query_reader &reader, output_set &outputs,
                const std::vector<input_file> &kept, std::ostream &out, std::ostream &err, progress &meter,
                const parts_pass *pass = nullptr);

// The query mapping run: chunks, worker threads and output files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "match/chains.hpp"
#include "cli/dispatch.hpp"
#include "run/index_build.hpp"
#include "match/nam.hpp"
#include "match/nams.hpp"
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

// map_batch_nams for each index of indexes, the queries seeded once: take(i,
// lists) is given the lists of the queries in index i (it may move from
// them). With a directory of the indexes (dir, not empty) they are all looked
// up at once, the seeds absent from an index told by the directory;
// otherwise one after the other, in nams.
void map_batch_nams_in_each(const matching_options &m, const seeding_plan &plan,
                            const std::vector<const seed_index *> &indexes, const fingerprint_directory *dir,
                            const acc_to_idx &acc_map_to_idx, const batch_query *queries, size_t n,
                            query_nams *nams, const std::function<void(size_t i, query_nams *lists)> &take);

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

// A batch of queries of a mapping run: queries[0, n), numbered from first
// (their q_id holds the low 32 bits of their number).
struct query_batch {
    const batch_query *queries;
    size_t n;
    uint64_t first;
};

// What the source and the sink of a mapping run are given with each batch:
// the run's settings, its references (the query file as reference file and
// the names several references carry found) and its matching options.
struct batch_context {
    const run_settings &s;
    const reference_names &refs;
    const matching_options &m;
};

// What gives the queries their NAM lists, one batch at a time on a mapping
// thread: the index lookups, or the lists of the parts merged.
struct nam_source {
    // Fills nams[0, b.n) with the de-duplicated lists of the queries of b,
    // before the -L cut (they are empty on entry or hold a former batch's).
    std::function<void(const batch_context &c, const query_batch &b, query_nams *nams)> lists;
    // For lists made earlier for some queries (the parts' passes): at the end
    // of a run that mapped every query, an empty string, or the line telling
    // that the queries mapped are not those (the records are then discarded).
    // Empty: the lists are the run's own.
    std::function<std::string(const query_fingerprint &mapped)> check_queries;
};

// The index lookups of a run on one index (its -u notices written). The
// source refers to plan and idx, which outlive the run.
nam_source index_lookups(const seeding_plan &plan, const seed_index &idx);

// The lookups of a pass over one part of the reference: the blocked hashes
// skipped, and no -u notices (the merge pass writes those). The source refers
// to plan, idx and blocked.
nam_source part_lookups(const seeding_plan &plan, const seed_index &idx, const std::vector<uint64_t> &blocked);

// The lookups of one pass over several parts held at once: each query seeded
// once and looked up in every index of indexes as part_lookups looks it up
// (through dir, their fingerprint directory, when given and not empty);
// take(i, b, nams) gets the lists of the batch's queries in index i, on the
// mapping thread. The source's own lists stay empty. The source refers to
// plan, the indexes, dir and blocked.
nam_source parts_lookups(const seeding_plan &plan, const std::vector<const seed_index *> &indexes,
                         const fingerprint_directory *dir, const std::vector<uint64_t> &blocked,
                         const std::function<void(size_t i, const query_batch &b, query_nams *nams)> &take);

// The kind of reference of its own name a query was kept off, for the note
// at the end: none, the only one of its name, the last of a name several
// references carry, or its own record (the query file is the reference file).
enum class own_kind : uint8_t { none, only_one, last_of_name, own_record };

// What the sink makes of one query: its records, in the order they are
// written (for split files: forward to the thread's file, reverse to its
// _rc file).
struct query_text {
    std::string forward;
    std::string reverse;
    uint64_t bases = 0;             // the query's length, for the progress line
    own_kind own = own_kind::none;  // the query carries a reference's accession
};

// What takes the NAM lists of the queries, one batch at a time on a mapping
// thread, and what the run then writes.
struct nam_sink {
    // Makes text[0, b.n) of the lists of the queries of b, which it may move
    // from: their records, or (for a sink that keeps the lists itself) texts
    // without records.
    std::function<void(const batch_context &c, const query_batch &b, query_nams *nams, query_text *text)> take;
    // Where the texts are written in input order, and committed at the end;
    // nullptr: nowhere (the lists were kept by take).
    output_set *outputs = nullptr;
    // outputs are the 2 x n_threads split files of output_paths, each
    // thread's block of records to its own pair.
    bool split = false;
    // The run's inputs: a split-file clean-up leaves them alone.
    std::vector<input_file> kept;
    // Told the queries the run mapped at its end (a part's lists record
    // them); empty: not needed.
    std::function<void(const query_fingerprint &mapped)> queries_mapped;
};

// The records of the run to outputs (of output_paths(s)): NAM lines, PAF, or
// chains with --chain; split files with -s.
nam_sink record_sink(const run_settings &s, output_set &outputs, const std::vector<input_file> &kept);

// The queries a run maps: those reader reads, chunk by chunk; or, when the
// whole query file was read before into one chunk (by reader, which then
// holds its fingerprint), that chunk.
struct mapping_queries {
    query_reader &reader;
    const query_chunk *whole = nullptr;
};

// The records the mapping loop reads at a time.
constexpr size_t query_chunk_records = 500000;

// Maps every query: reads the chunks, gives each batch its lists from
// source on the threads, hands them to sink and writes the texts it makes in
// input order (or split), then commits the outputs; counts the queries on
// meter. The first failed write stops the mapping: no further record is
// mapped or read. With split outputs, the split files of the output
// directory that the run did not write are then removed (not those of the
// sink's kept inputs), with a warning telling how many. A run whose source
// or sink needs them takes the fingerprint of the queries it maps. notes:
// the run's notes are written; not by the passes over the parts of one run,
// whose merge pass writes them once. Returns the exit status (0 when every
// query was mapped and written).
int run_mapping(const run_settings &s, const reference_names &refs, const nam_source &source, const nam_sink &sink,
                const mapping_queries &queries, std::ostream &out, std::ostream &err, progress &meter,
                bool notes = true);

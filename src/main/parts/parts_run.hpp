// A run on a reference in parts: each part indexed and mapped in turn, the
// NAM lists of every query merged over the parts, and records written as
// one run on the whole reference writes them.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "run/mapping.hpp"
#include "io/output_files.hpp"
#include "io/progress.hpp"
#include "parts/reference_parts.hpp"
#include "io/references.hpp"
#include "cli/settings.hpp"

// The parts the run uses: --parts as asked; else the fewest parts that fit
// --max-memory or the default budget. One part (or none asked) means one run
// on the whole reference. error: one line when the longest sequence alone
// does not fit the budget, or when parts cannot serve the run.
std::vector<reference_part> choose_parts(const run_settings &s, const std::vector<uint32_t> &lengths,
                                         const idx_to_acc &acc_map, bool maps_queries, std::string &error);

// What the run holds at its peak, by the sizes the index build reaches,
// for a run over n_queries queries.
memory_model run_memory_model(const run_settings &s, const std::vector<uint32_t> &lengths, uint64_t n_queries = 0);

// About how many queries the query file at path holds: its size over the
// mean size of its first records (all of them when there are few). 0 when it
// cannot be read or is not a regular file.
uint64_t estimated_query_count(const std::string &path);

// The note of a run in parts (without "kelvane: note: "): the part count,
// why, and the cost against one part.
std::string parts_note(const run_settings &s, const std::vector<reference_part> &parts, uint64_t total_bases);

// Maps the queries against the parts (two or more) and writes the records
// to outputs; ref_seqs is emptied. The exit status; errors are reported on
// err, and the outputs are discarded on a failure before the records.
int run_in_parts(const run_settings &s, const seeding_plan &plan, const std::vector<reference_part> &parts,
                 references &ref_seqs, const reference_names &refs, output_set &outputs,
                 const std::vector<input_file> &inputs, std::ostream &messages, std::ostream &err, progress &meter);

// The passes of a run in parts over the query file: every part in order,
// index_of(p) giving part p's index (one held at a time), its lists appended
// to one private temporary file (a part without seeds skips its pass);
// after_passes() once they are done; then the merge pass, which writes the
// records to outputs. A query file of one chunk is read once for all the
// passes; otherwise every pass, and the merge pass, must read the queries of
// the first (their count and fingerprint). A failed pass (a bad query
// record, told on err) ends the run with its status, the outputs discarded.
// Returns the merge pass's status; throws std::runtime_error with one line on
// a failure of its own (nothing is left behind either way; the outputs are
// the caller's).
int map_parts_and_merge(const run_settings &s, const seeding_plan &plan, const std::vector<size_t> &order,
                        const std::function<const seed_index &(size_t)> &index_of,
                        const std::vector<uint64_t> *blocked, const reference_names &refs, output_set &outputs,
                        const std::vector<input_file> &inputs, std::ostream &messages, std::ostream &err,
                        progress &meter, const std::function<void()> &after_passes);

// One pass over the queries in a run in parts: the parts mapped in it and
// their indexes (held together until the next pass is asked for), each query
// seeded once for them all.
struct parts_pass {
    std::vector<size_t> parts;
    std::vector<const seed_index *> indexes;
    // the memory the pass may take beside them for their fingerprint
    // directory (which tells the indexes a seed is absent from)
    uint64_t directory_room = 0;
};

// map_parts_and_merge with passes over several parts at once: next_pass
// fills in the next pass (false: there is none) for n_parts parts in all.
int map_parts_and_merge(const run_settings &s, const seeding_plan &plan, size_t n_parts,
                        const std::function<bool(parts_pass &)> &next_pass, const std::vector<uint64_t> *blocked,
                        const reference_names &refs, output_set &outputs, const std::vector<input_file> &inputs,
                        std::ostream &messages, std::ostream &err, progress &meter,
                        const std::function<void()> &after_passes);

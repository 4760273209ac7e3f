// The runs on an index file of parts: the queries mapped part by part (one
// part in memory at a time) into the records of one run; one part alone
// into its part results file (--part); the part results of all parts merged
// into the records (--merge).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "store/index_file.hpp"
#include "run/mapping.hpp"
#include "io/output_files.hpp"
#include "store/part_index_file.hpp"
#include "io/progress.hpp"
#include "io/query_reader.hpp"
#include "cli/settings.hpp"

// The checks of the command line against the file (--parts, --part and the
// queries): -1 to go on, else the status after one error line on err.
int check_part_index_run(const run_settings &s, const index_file_source &source, const part_index &pi,
                         bool maps_queries, std::ostream &err);

// The note of a run that writes or maps an index of parts (without
// "kelvane: note: ").
std::string part_index_note(const run_settings &s, const std::string &path, const std::vector<uint64_t> &part_bases,
                            bool maps_queries);

// Runs the queries of reader (or, for a run over all parts, of the query
// file, read once per part) on the index file of parts in source, as --part
// and --merge ask, and writes the records (or the part results file) to
// outputs. Returns the exit status; errors go to err, and the outputs are
// discarded on a failure.
int run_part_index(const run_settings &s, const seeding_plan &plan, index_file_source &source, const part_index &pi,
                   const reference_names &refs, query_reader &reader, output_set &outputs,
                   const std::vector<input_file> &inputs, std::ostream &messages, std::ostream &err, progress &meter);

// With -i: loads and checks every part in turn. An empty string or one error line.
std::string check_index_parts(index_file_source &source, const part_index &pi, const seeding_plan &plan,
                              int n_threads, std::ostream &messages);

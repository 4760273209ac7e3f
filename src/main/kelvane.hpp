// Kelvane's public interface: what the program, the Python module and the
// benchmarks build on. The seeding and seed-index module keeps its own
// header (index.hpp); everything else of src/main is reached through this one.
#pragma once

// Settings: the command line checked into run settings, the protocols and
// the seeding plan that the settings give.
#include "cli/dispatch.hpp"
#include "cli/options.hpp"
#include "cli/protocols.hpp"
#include "cli/settings.hpp"

// The index: references read, the seed index built, loaded from an index
// file or saved to one.
#include "io/output_files.hpp"
#include "io/references.hpp"
#include "run/index_build.hpp"
#include "store/index_file.hpp"

// Mapping: query records read in chunks, each batch of queries mapped to its
// NAM lists, cut to the NAMs to write or chained.
#include "io/query_reader.hpp"
#include "match/chains.hpp"
#include "match/nams.hpp"
#include "run/mapping.hpp"

// Formatting: the records of NAMs and chains, in the text format and PAF.
#include "match/output.hpp"

// The program's run modes, for main.
#include "cli/run_modes.hpp"

// The index file's description of an index: its seeding settings, and the
// names and lengths of the references by reference index.
index_file_meta index_file_meta_of(const seeding_settings &seeding, const std::vector<uint32_t> &lengths,
                                   const idx_to_acc &acc_map);

// The reference names both ways, from an index file's description.
void reference_names_of(const index_file_meta &meta, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx);

// The seed index of a loaded index file (path names it in the messages), for
// seeds made by plan. An empty string, or one line telling what is wrong.
std::string load_seed_index(const loaded_index_file &file, const std::string &path, int n_threads,
                            const seeding_plan &plan, seed_index &idx);

// Writes idx as the index file of meta to out, opened by open_index_file,
// and commits it. An empty string, or one line telling what failed.
std::string save_seed_index(output_set &out, const index_file_meta &meta, const seed_index &idx, int n_threads);

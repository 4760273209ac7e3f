// The text record of one query orientation's NAMs.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "index.hpp"
#include "references.hpp"

// Appends the record of nams to record (see output_nams).
void format_nams(const std::vector<nam> &nams, const std::string &query_acc, const idx_to_acc &acc_map,
                 bool is_rc, std::string &record);

// Writes "> acc" (plus " Reverse" when is_rc), then one line per NAM:
// two spaces, reference accession, ref_s + 1, query_s + 1, ref_e - ref_s.
void output_nams(const std::vector<nam> &nams, std::ostream &output_file, std::string query_acc,
                 const idx_to_acc &acc_map, bool is_rc);

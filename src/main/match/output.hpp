// The records of one query orientation's NAMs: the text format and PAF.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "match/chains.hpp"
#include "match/nam.hpp"
#include "io/references.hpp"

// Appends the record of nams to record (see output_nams).
void format_nams(const std::vector<nam> &nams, const std::string &query_acc, const idx_to_acc &acc_map,
                 bool is_rc, std::string &record);

// Writes "> acc" (plus " Reverse" when is_rc), then one line per NAM:
// two spaces, reference accession, ref_s + 1, query_s + 1, ref_e - ref_s.
void output_nams(const std::vector<nam> &nams, std::ostream &output_file, std::string query_acc,
                 const idx_to_acc &acc_map, bool is_rc);

// A query interval [s, e) of the strand a NAM or chain was found on, on the
// forward query of query_length bases (PAF's query coordinates).
struct query_interval {
    uint32_t start, end;
};
query_interval forward_query_interval(uint32_t s, uint32_t e, uint32_t query_length, bool is_rc);

// Appends one PAF line per NAM to record: query name, query length, query
// start and end, strand, reference name, reference length, reference start
// and end, the smaller and the larger of the two spans, mapping quality 255,
// then nh:i: (hits) and sc:i: (score). Starts are 0-based, ends exclusive.
// NAMs of the reverse complement (is_rc) get '-' and query coordinates on
// the forward query. ref_lengths holds the length of every reference index.
void format_paf(const std::vector<nam> &nams, const std::string &query_acc, uint32_t query_length,
                const idx_to_acc &acc_map, const std::vector<uint32_t> &ref_lengths, bool is_rc,
                std::string &record);

// Appends one PAF line per chain line, in their order: columns 1 to 9 as
// format_paf, then the query bases covered by the chain's NAMs, the larger
// of its two spans, its mapping quality, and the tags tp:A:P (primary) or
// tp:A:S, cm:i: (NAMs), s1:i: (score), s2:i: (best competing score) and
// nh:i: (seed hits).
void format_chain_paf(const std::vector<chain_line> &lines, const std::string &query_acc, uint32_t query_length,
                      const idx_to_acc &acc_map, const std::vector<uint32_t> &ref_lengths, std::string &record);

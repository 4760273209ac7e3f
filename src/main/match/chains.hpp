// Chaining: the NAMs of one query, de-duplicated but before the -L cut,
// joined into mappings. Works on NAM lists alone; knows nothing of seeds or
// the index.
#pragma once

#include <cstdint>
#include <vector>

#include "match/nam.hpp"

// A chain of NAMs on one reference and strand, increasing in query and
// reference order. Query positions count on the strand the NAMs were found
// on (the reverse complement for a reverse chain).
struct chain {
    uint32_t ref_id = 0;
    bool reverse = false;
    uint32_t query_s = 0, query_e = 0;
    uint32_t ref_s = 0, ref_e = 0;
    uint32_t n_nams = 0;
    uint64_t n_hits = 0;          // seed hits of its NAMs
    uint32_t query_covered = 0;   // query bases inside at least one of its NAMs
    double score = 0;
    // The query intervals its NAMs cover, merged: start, end, start, end...
    // in increasing order, on the strand of the chain.
    std::vector<uint32_t> covered;
};

// A chain as written: primary or secondary, with its best competitor.
struct chain_line {
    chain c;
    bool primary = false;
    double competing = 0;  // the best score of another chain competing for its query bases
    int mapq = 0;
};

// The rules, with the values the program uses.
struct chain_rules {
    uint32_t look_back = 50;          // predecessors tried per NAM
    int64_t max_gap = 10000;          // longest gap between neighbours, on either sequence
    double indel_cost = 0.2;          // per base of the difference of the two gaps
    double indel_log_cost = 0.5;      // times log2(1 + that difference)
    double gap_cost = 0.01;           // per base of the shorter gap
    double secondary_fraction = 0.25; // a secondary scores at least this times the primary's
    double mostly_inside = 0.5;       // share of a chain's query bases that makes it lie inside another
    double min_overlap_score = 100;   // an overlap scores at least this, or it is judged as any chain
    uint32_t secondaries = 5;         // --secondary
};

// Every chain of one strand's NAMs (any order; the list is sorted in place,
// so a caller done with it moves it in), best score first. Each NAM is in
// exactly one chain; chains of no positive score are left out.
std::vector<chain> chain_strand(std::vector<nam> nams, bool reverse, const chain_rules &rules = {});

// The gap cost of following NAM a by NAM b on one reference and strand.
double link_cost(const nam &a, const nam &b, const chain_rules &rules = {});

// The lines to write for one query from the chains of both strands (best
// first, as chain_strand returns them, in any order of strands): the
// primary, then up to rules.secondaries secondaries by descending score.
// query_length and ref_lengths (by reference index) decide which chains
// have the shape of an overlap.
std::vector<chain_line> select_chains(const std::vector<chain> &fw, const std::vector<chain> &rc,
                                      uint32_t query_length, const std::vector<uint32_t> &ref_lengths,
                                      const chain_rules &rules = {});

// The mapping quality of a chain of score s1 against a competitor of score s2.
int chain_mapq(double s1, double s2);

// True when the chain reaches, at each of its ends, an end of the query or
// of the reference: a dovetail or containment overlap.
bool overlap_shape(const chain &c, uint32_t query_length, uint32_t ref_length);

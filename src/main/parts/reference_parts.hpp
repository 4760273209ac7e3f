// The plan of parts: the reference split into parts of whole sequences,
// balanced by length, and the fewest parts whose estimated memory fits a
// budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/references.hpp"

// One part: the global numbers of its sequences (their places in the whole
// reference), ascending, and their bases in all.
struct reference_part {
    std::vector<uint32_t> references;
    uint64_t bases = 0;
    bool operator==(const reference_part &) const = default;
};

// Splits the sequences of these lengths (by global number) into n_parts parts:
// longest first (equal lengths by global number), each to the part with the
// fewest bases so far (equal ones: the lower part number). Gives
// min(n_parts, number of sequences) parts, so none is empty, and one empty
// part for no sequences; n_parts 0 counts as 1.
std::vector<reference_part> split_references(const std::vector<uint32_t> &lengths, size_t n_parts);

// Lengths that stand for a file of `bases` bases before it is read: pieces
// of a mebibyte, so that whatever its sequences are, they give one index only
// if these do (a single long sequence would get a part of its own under the
// default budget: one index, however large).
std::vector<uint32_t> lengths_bound_of(uint64_t bases);

// The sequences of each part, moved out of ref_seqs (emptied).
std::vector<references> sequences_of_parts(const std::vector<reference_part> &parts, references &ref_seqs);

// What a run holds at its peak: the index of one part, index_bytes_per_base
// for each of its bases, and beside it the whole reference (sequences and
// names), the working memory of the threads, and what each part costs for
// the whole run (the offsets of every query's lists in each part's spill).
struct memory_model {
    double index_bytes_per_base = 0;
    uint64_t reference_bytes = 0;
    uint64_t working_bytes = 0;
    uint64_t per_part_bytes = 0;
};

// The estimated peak of a part of part_bases bases in a run of n_parts
// parts, rounded up (saturates at 2^64 - 1).
uint64_t estimated_peak(const memory_model &model, uint64_t part_bases, uint64_t n_parts = 1);

struct parts_plan {
    // The parts, as split_references gives them for their number; empty when
    // the longest sequence alone does not fit.
    std::vector<reference_part> parts;
    // The estimated peak of the largest part, or of the longest sequence alone
    // when it does not fit.
    uint64_t peak_bytes = 0;
    // When it does not fit: the global number of the longest sequence (the
    // first of the longest).
    std::optional<uint32_t> too_large;
};

// The fewest parts (split as split_references splits them) whose estimated
// peaks all fit in budget bytes; or, when the longest sequence alone does not
// fit, no parts and that sequence (also when no count up to the sequences or
// max_parts fits, the parts' own costs growing with their count). Tries the
// part counts upwards from the lowest the total allows, each split given up
// at its first part over the budget. No sequences: one empty part.
parts_plan plan_parts(const std::vector<uint32_t> &lengths, const memory_model &model, uint64_t budget);

// The error line (without "kelvane: error: ") for a sequence that does not fit
// alone: its name, length and estimated peak, the budget and where the budget
// comes from (such as "--max-memory 4G").
std::string sequence_too_large_message(const std::string &name, uint64_t length, uint64_t peak_bytes,
                                       uint64_t budget, const std::string &budget_origin);

// One-at-a-time forms of the library's batch and in-place functions: what
// only the tests call. Each gives what the program's own path gives for the
// same input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvane.hpp"

// The whole ordering of one list: de-duplicate, sort by score, keep the best
// max_lines, then coordinate order unless sort_on_score.
void order_nams(std::vector<nam> &nams, uint32_t max_lines, bool sort_on_score);

// The seeds of seq whose first strobe lies in the piece's share, seeded on a
// copy of the piece, in coordinates of seq: seed_piece_into with buffers of
// its own.
mers_vector seed_piece(const seeding_plan &plan, const std::string &seq, const seeding_piece &piece,
                       uint32_t index);

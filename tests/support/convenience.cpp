/*
 * Forwards to the library, changing the caller's list in place or returning seeds built with
 * call-local buffers.
 */
#include "convenience.hpp"

void order_nams(std::vector<nam> &nams, uint32_t max_lines, bool sort_on_score) {
    // Duplicates go first, or they would use up places among the max_lines kept.
    remove_duplicates_in_place(nams);
    cut_nams(nams, max_lines, sort_on_score);
}

mers_vector seed_piece(const seeding_plan &plan, const std::string &seq, const seeding_piece &piece,
                       uint32_t index) {
    piece_buffers buf;
    mers_vector seeds;
    seed_piece_into(plan, seq, piece, index, buf, seeds);
    return seeds;
}

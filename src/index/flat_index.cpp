// The flat sorted seed vector of all references and its table of seed runs.
#include <algorithm>

#include "index.hpp"

mers_vector construct_flat_vector_three_pos(three_pos_index &tmp_index, uint64_t &unique_mers) {
    mers_vector flat;
    size_t total = 0;
    for (const auto &entry : tmp_index) total += entry.second.size();
    flat.reserve(total);
    for (const auto &entry : tmp_index)
        flat.insert(flat.end(), entry.second.begin(), entry.second.end());
    unique_mers = 1;
    if (flat.empty()) return flat;
    std::sort(flat.begin(), flat.end());
    for (size_t i = 1; i < flat.size(); ++i)
        if (flat[i].seed_hash != flat[i - 1].seed_hash) ++unique_mers;
    return flat;
}

void index_vector_three_pos(mers_vector &flat_vector, vector_index &mers_index) {
    if (flat_vector.empty()) return;
    uint64_t run_hash = flat_vector[0].seed_hash;
    uint64_t run_start = 0;
    uint32_t run_count = 0;
    for (size_t i = 0; i < flat_vector.size(); ++i) {
        if (flat_vector[i].seed_hash == run_hash) {
            ++run_count;
        } else {
            mers_index[run_hash] = {run_start, run_count};
            run_hash = flat_vector[i].seed_hash;
            run_start = i;
            run_count = 1;
        }
    }
    mers_index[run_hash] = {run_start, run_count};
}

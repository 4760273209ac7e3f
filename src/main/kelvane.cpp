// The entry points of the public interface that join several stages.
#include "kelvane.hpp"

// Adapts between the program's own tables and the index file. The first two functions turn the
// name maps into a description with names in index order and back again, and the last two pass the
// plan's k, strobe order and hash limit, or the index's arrays, to the functions that read and
// write the file.
index_file_meta index_file_meta_of(const seeding_settings &seeding, const std::vector<uint32_t> &lengths,
                                   const idx_to_acc &acc_map) {
    index_file_meta meta;
    meta.seeding = seeding;
    // The reference indexes must run from 0 to size - 1 without a gap, since each is used as a
    // position here.
    meta.names.resize(acc_map.size());
    for (const auto &[r, name] : acc_map) meta.names[r] = name;
    meta.lengths = lengths;
    return meta;
}

void reference_names_of(const index_file_meta &meta, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx) {
    for (uint32_t r = 0; r < meta.names.size(); ++r) {
        acc_map[r] = meta.names[r];
        // When a name occurs twice, the later index wins in this direction.
        acc_map_to_idx[meta.names[r]] = r;
    }
}

std::string load_seed_index(const loaded_index_file &file, const std::string &path, int n_threads,
                            const seeding_plan &plan, seed_index &idx) {
    return seed_index_from_file(file, path, n_threads, static_cast<uint32_t>(plan.k), strobes_in_order(plan),
                                seed_hash_limit(plan), idx);
}

std::string save_seed_index(output_set &out, const index_file_meta &meta, const seed_index &idx, int n_threads) {
    seed_index_values values;
    return write_index_file(out, meta, seed_index_arrays(idx, values), n_threads);
}

// The seed index as sections.
#include "store/seed_sections.hpp"

#include <cstring>
#include <utility>

#include "run/index_build.hpp"
#include "store/index_file.hpp"

// Turns a seed index into five described arrays and back, without copying the arrays. The sections
// given here point into idx and values, so both must outlive them. Going back,
// seed_index_from_file has seed_sections_view check the shape of the sections, then
// index_from_arrays their contents, while move_seed_index only repoints an index this run built.
// These functions find sections and numbers by position, so a change of order must be made in all
// of them.
std::vector<index_array> seed_index_sections(const vector_index &idx, seed_index_values &values) {
    const vector_index_arrays a = index_arrays(idx);
    const record_layout &l = a.layout;
    // seed_sections_view reads these back by position. A negative offset_bias wraps to unsigned
    // here and is cast back there, so -5 survives the trip.
    values = {static_cast<uint64_t>(a.bucket_bits), a.entries, static_cast<uint64_t>(l.record_bytes),
              static_cast<uint64_t>(l.hash_bits), static_cast<uint64_t>(l.ref_bits),
              static_cast<uint64_t>(l.pos_bits), static_cast<uint64_t>(l.offset_bits),
              static_cast<uint64_t>(l.offset_bias)};
    const uint32_t record_bytes = static_cast<uint32_t>(l.record_bytes);
    return {
        {tag_parameters, 8, values.data(), sizeof values},
        {tag_records, record_bytes, a.records, a.n_records * record_bytes},
        {tag_bucket_starts, static_cast<uint32_t>(a.start_bytes), a.bucket_starts,
         bucket_start_fields(a.bucket_bits, a.n_records) * static_cast<uint64_t>(a.start_bytes)},
        {tag_ref_ids, 4, a.ref_ids, uint64_t{a.n_ref_ids} * 4},
        {tag_escapes, sizeof(index_escape), a.escapes, a.n_escapes * sizeof(index_escape)},
    };
}

std::vector<index_array> seed_index_arrays(const seed_index &idx, seed_index_values &values) {
    return seed_index_sections(idx.table, values);
}

std::string seed_sections_view(const std::vector<index_array> &arrays, vector_index_arrays &a) {
    // The count is tested first, as the later tests index up to arrays[4]. Holding the record size
    // to 8 or 16 also keeps the division below from meeting a zero.
    if (arrays.size() != seed_section_count || arrays[0].tag != tag_parameters ||
        arrays[0].bytes != sizeof(seed_index_values) || arrays[1].tag != tag_records ||
        (arrays[1].element_size != 8 && arrays[1].element_size != 16) || arrays[2].tag != tag_bucket_starts ||
        arrays[3].tag != tag_ref_ids || arrays[3].element_size != 4 || arrays[4].tag != tag_escapes ||
        arrays[4].element_size != sizeof(index_escape))
        return "its arrays are not those of a seed index";
    seed_index_values parameters;
    // Copied rather than read through a cast pointer, so the bytes need no alignment.
    std::memcpy(parameters.data(), arrays[0].data, sizeof parameters);
    a = vector_index_arrays{};
    a.records = static_cast<const unsigned char *>(arrays[1].data);
    a.n_records = arrays[1].bytes / arrays[1].element_size;
    a.bucket_starts = arrays[2].data;
    a.start_bytes = static_cast<int>(arrays[2].element_size);
    a.ref_ids = static_cast<const uint32_t *>(arrays[3].data);
    a.n_ref_ids = static_cast<uint32_t>(arrays[3].bytes / 4);
    a.escapes = static_cast<const index_escape *>(arrays[4].data);
    a.n_escapes = arrays[4].bytes / sizeof(index_escape);
    const auto small = [](uint64_t v) { return v <= 64; };
    const int64_t bias = static_cast<int64_t>(parameters[7]);
    // The limit of 40 must hold before bucket_start_fields shifts by this value. n_ref_ids was
    // already cut to 32 bits above; a count that the cut would change is refused here.
    if (parameters[0] > 40 || arrays[3].bytes / 4 > UINT32_MAX || parameters[2] != arrays[1].element_size ||
        !small(parameters[3]) || !small(parameters[4]) || !small(parameters[5]) || !small(parameters[6]) ||
        bias < -(int64_t{1} << 40) || bias > (int64_t{1} << 40))
        return "its index parameters are out of range";
    a.bucket_bits = static_cast<int>(parameters[0]);
    a.entries = parameters[1];
    a.layout.record_bytes = static_cast<int>(parameters[2]);
    a.layout.hash_bits = static_cast<int>(parameters[3]);
    a.layout.ref_bits = static_cast<int>(parameters[4]);
    a.layout.pos_bits = static_cast<int>(parameters[5]);
    a.layout.offset_bits = static_cast<int>(parameters[6]);
    a.layout.offset_bias = bias;
    // With records, 10 bucket bits and 4-byte starts, 2 * (1024 + 1) = 2050 fields make 8200
    // bytes; without records the section must be empty.
    if (arrays[2].bytes != bucket_start_fields(a.bucket_bits, a.n_records) * arrays[2].element_size)
        return "its bucket offsets do not match its bucket count";
    if (a.n_records == 0) a.bucket_starts = nullptr;
    return {};
}

void move_seed_index(vector_index &idx, const std::vector<index_array> &moved, std::shared_ptr<const void> storage) {
    // an array the index does not have stays absent
    const auto at = [&](const void *p, size_t i) { return p == nullptr ? nullptr : moved[i].data; };
    idx.records = static_cast<const unsigned char *>(at(idx.records, 1));
    // Both widths take the same section; a null one stays null, so the width in use does not
    // change.
    idx.starts32 = static_cast<const uint32_t *>(at(idx.starts32, 2));
    idx.starts64 = static_cast<const uint64_t *>(at(idx.starts64, 2));
    idx.ref_ids = static_cast<const uint32_t *>(at(idx.ref_ids, 3));
    idx.escapes = static_cast<const index_escape *>(at(idx.escapes, 4));
    // Done last, as letting go of the old storage may free the arrays the pointers held until now.
    idx.storage = std::move(storage);
}

std::string seed_index_from_file(const loaded_index_file &file, const std::string &path, int n_threads,
                                 uint32_t seed_k, bool ordered, uint64_t hash_limit, seed_index &idx) {
    const auto damaged = [&](const std::string &why) { return sections_damaged(path, why); };
    vector_index_arrays a;
    if (const std::string e = seed_sections_view(file.arrays, a); !e.empty()) return damaged(e);
    const std::vector<uint32_t> &lengths = file.meta.lengths;
    // The count is cast to 32 bits below, where 4294967296 references would become 0.
    if (lengths.size() > UINT32_MAX) return damaged("it has more references than 32-bit numbers can tell");
    static const uint32_t no_lengths[1] = {0};  // with no references every record is refused
    const index_record_bounds bounds{lengths.empty() ? no_lengths : lengths.data(), static_cast<uint32_t>(lengths.size()),
                                     seed_k, ordered, hash_limit};
    vector_index table;
    // The table is built apart, so idx is untouched on an error. The returned text must read as
    // the end of the sentence begun below.
    if (const std::string e = index_from_arrays(a, file.map, table, bounds, n_threads); !e.empty())
        return damaged("its seed index has " + e);
    idx.table = std::move(table);
    return {};
}

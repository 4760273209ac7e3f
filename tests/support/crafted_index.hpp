// Crafted index files for tests: a file taken apart into its settings,
// references and arrays, changed by a test, and put together again laid out
// as the program writes it, with every checksum recomputed (by the program's
// own checksum functions), so that the checks behind the checksums are what
// a test reaches.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "index.hpp"
#include "store/index_file.hpp"

namespace crafted {

// The parts of an index file. The seed index's arrays are, in order: the
// parameters (bucket bits, distinct hashes, the record layout), the records,
// the bucket offsets, the local reference numbers and the escapes.
struct index_file_parts {
    index_file_meta meta;
    std::vector<index_array_entry> table;  // tag, element size, alignment; offsets and checksums are recomputed
    std::vector<std::string> arrays;       // the bytes of each array
};

// The fixed part of the header: what the program's 64-byte header holds.
struct header {
    char magic[8];
    uint32_t version;
    uint32_t byte_order;
    uint64_t file_size;
    uint64_t meta_offset;
    uint64_t meta_size;
    uint64_t meta_checksum;
    uint64_t reserved;
    uint64_t header_checksum;
};
static_assert(sizeof(header) == 64);

inline void seal_header(header &h) { h.header_checksum = bytes_checksum(&h, offsetof(header, header_checksum)); }

// Splits the bytes of an index file into its parts; false when they do not
// parse (no checksum is verified).
inline bool split(const std::string &bytes, index_file_parts &out) {
    if (bytes.size() < sizeof(header)) return false;
    header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    size_t p = h.meta_offset;
    const auto take = [&](void *dst, size_t n) {
        if (p + n > bytes.size()) return false;
        std::memcpy(dst, bytes.data() + p, n);
        p += n;
        return true;
    };
    const auto text = [&](std::string &s) {
        uint32_t n = 0;
        if (!take(&n, 4) || p + n > bytes.size()) return false;
        s.assign(bytes.data() + p, n);
        p += n;
        return true;
    };
    seeding_settings &z = out.meta.seeding;
    if (!text(z.choice)) return false;
    for (int *v : {&z.n, &z.k, &z.k2, &z.k_boundary, &z.w_min, &z.w_max, &z.strobe_fraction})
        if (!take(v, 4)) return false;
    uint64_t refs = 0;
    if (!take(&refs, 8) || refs > bytes.size()) return false;
    out.meta.names.resize(refs);
    out.meta.lengths.resize(refs);
    for (uint64_t r = 0; r < refs; ++r)
        if (!text(out.meta.names[r]) || !take(&out.meta.lengths[r], 4)) return false;
    uint32_t n_arrays = 0;
    if (!take(&n_arrays, 4) || n_arrays > bytes.size() / sizeof(index_array_entry)) return false;
    out.table.resize(n_arrays);
    out.arrays.clear();
    for (index_array_entry &e : out.table) {
        if (!take(&e, sizeof e) || e.offset > bytes.size() || e.bytes > bytes.size() - e.offset) return false;
        out.arrays.push_back(bytes.substr(e.offset, e.bytes));
    }
    return true;
}

// The bytes of an index file of these parts, laid out as the program writes
// it (arrays at multiples of their alignment, zero padding), with the header,
// metadata and array checksums recomputed.
inline std::string join(const index_file_parts &parts) {
    std::vector<index_array_entry> table = parts.table;
    const auto put = [](std::string &s, const void *v, size_t n) { s.append(static_cast<const char *>(v), n); };
    const auto encode = [&] {
        std::string s;
        const seeding_settings &z = parts.meta.seeding;
        const uint32_t choice = static_cast<uint32_t>(z.choice.size());
        put(s, &choice, 4);
        s += z.choice;
        for (const int v : {z.n, z.k, z.k2, z.k_boundary, z.w_min, z.w_max, z.strobe_fraction}) put(s, &v, 4);
        const uint64_t refs = parts.meta.names.size();
        put(s, &refs, 8);
        for (size_t r = 0; r < refs; ++r) {
            const uint32_t n = static_cast<uint32_t>(parts.meta.names[r].size());
            put(s, &n, 4);
            s += parts.meta.names[r];
            put(s, &parts.meta.lengths[r], 4);
        }
        const uint32_t n_arrays = static_cast<uint32_t>(table.size());
        put(s, &n_arrays, 4);
        for (const index_array_entry &e : table) put(s, &e, sizeof e);
        // the syncmer setting follows the table, tagged, when it is set
        if (z.syncmer != 0) {
            const uint32_t tag = 0x434e5953;
            put(s, &tag, 4);
            put(s, &z.syncmer, 4);
        }
        return s;
    };
    std::string meta = encode();
    uint64_t at = sizeof(header) + meta.size();
    for (size_t i = 0; i < table.size(); ++i) {
        index_array_entry &e = table[i];
        const uint64_t align = e.alignment == 0 ? 1 : e.alignment;
        e.offset = (at + align - 1) / align * align;
        e.bytes = parts.arrays[i].size();
        e.checksum = section_checksum(parts.arrays[i].data(), e.bytes, e.element_size, 1);
        at = e.offset + e.bytes;
    }
    meta = encode();
    header h{};
    std::memcpy(h.magic, index_file_magic, sizeof h.magic);
    h.version = index_file_version;
    h.byte_order = 0x01020304;
    h.file_size = at;
    h.meta_offset = sizeof(header);
    h.meta_size = meta.size();
    h.meta_checksum = bytes_checksum(meta.data(), meta.size());
    seal_header(h);
    std::string out(reinterpret_cast<const char *>(&h), sizeof h);
    out += meta;
    for (size_t i = 0; i < table.size(); ++i) {
        out.append(table[i].offset - out.size(), '\0');
        out += parts.arrays[i];
    }
    return out;
}

// An array as a vector of T, and back.
template <class T>
std::vector<T> elements(const std::string &bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}
template <class T>
std::string bytes_of(const std::vector<T> &v) {
    return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
}

// The arrays of the seed index in the parts.
enum seed_array : size_t { parameters = 0, records = 1, bucket_starts = 2, ref_ids = 3, escapes = 4 };

// A record's fields, as a test changes them.
struct record_fields {
    uint64_t rest;  // the mixed hash's bits kept in the record
    uint64_t local;
    uint32_t strobe1_pos;
    uint32_t strobe3_pos;
};

inline record_layout layout_of(const index_file_parts &p) {
    const auto v = elements<uint64_t>(p.arrays[parameters]);
    record_layout l;
    l.record_bytes = static_cast<int>(v[2]);
    l.hash_bits = static_cast<int>(v[3]);
    l.ref_bits = static_cast<int>(v[4]);
    l.pos_bits = static_cast<int>(v[5]);
    l.offset_bits = static_cast<int>(v[6]);
    l.offset_bias = static_cast<int64_t>(v[7]);
    return l;
}

inline uint64_t low_bits(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// The records of the parts, their escapes resolved.
inline std::vector<record_fields> decode_records(const index_file_parts &p) {
    const record_layout l = layout_of(p);
    const std::string &bytes = p.arrays[records];
    const auto esc = elements<index_escape>(p.arrays[escapes]);
    const size_t stride = static_cast<size_t>(l.record_bytes);
    std::vector<record_fields> out(bytes.size() / stride);
    size_t next = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        uint64_t first, last;
        std::memcpy(&first, bytes.data() + i * stride, 8);
        std::memcpy(&last, bytes.data() + i * stride + stride - 8, 8);
        const uint64_t offset = first & low_bits(l.offset_bits);
        record_fields &r = out[i];
        r.strobe1_pos = static_cast<uint32_t>((first >> l.offset_bits) & low_bits(l.pos_bits));
        r.local = (first >> (l.offset_bits + l.pos_bits)) & low_bits(l.ref_bits);
        const int bucket_bits = static_cast<int>(elements<uint64_t>(p.arrays[parameters])[0]);
        r.rest = last >> (64 - (l.hash_bits - bucket_bits));
        r.strobe3_pos = offset == low_bits(l.offset_bits) && next < esc.size()
                            ? static_cast<uint32_t>(esc[next++].strobe3_pos)
                            : static_cast<uint32_t>(r.strobe1_pos + offset + static_cast<uint64_t>(l.offset_bias));
    }
    return out;
}

// Writes records back into the parts with the parts' layout, escaping the
// last strobes whose distance does not fit.
inline void encode_records(index_file_parts &p, const std::vector<record_fields> &recs) {
    const record_layout l = layout_of(p);
    const int bucket_bits = static_cast<int>(elements<uint64_t>(p.arrays[parameters])[0]);
    const size_t stride = static_cast<size_t>(l.record_bytes);
    std::string bytes(recs.size() * stride, '\0');
    std::vector<index_escape> esc;
    const uint64_t mask = low_bits(l.offset_bits);
    for (size_t i = 0; i < recs.size(); ++i) {
        const record_fields &r = recs[i];
        const int64_t field = int64_t{r.strobe3_pos} - int64_t{r.strobe1_pos} - l.offset_bias;
        uint64_t offset = static_cast<uint64_t>(field);
        if (field < 0 || offset >= mask) {
            offset = mask;
            esc.push_back({i, r.strobe3_pos});
        }
        const uint64_t first =
            (r.local << (l.offset_bits + l.pos_bits)) | (uint64_t{r.strobe1_pos} << l.offset_bits) | offset;
        const uint64_t last = r.rest << (64 - (l.hash_bits - bucket_bits));
        if (stride == 8) {
            const uint64_t word = first | last;
            std::memcpy(bytes.data() + i * stride, &word, 8);
        } else {
            std::memcpy(bytes.data() + i * stride, &first, 8);
            std::memcpy(bytes.data() + i * stride + 8, &last, 8);
        }
    }
    p.arrays[records] = bytes;
    p.arrays[escapes] = bytes_of(esc);
}

}  // namespace crafted

// Crafted part results files for tests: a file taken apart into its header,
// body (the lists and the table of queries) and trailer, changed by a test,
// and put together again with every checksum recomputed (by the program's
// own checksum function), so that the checks behind the checksums are what
// a test reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "store/index_file.hpp"
#include "match/nam.hpp"

namespace crafted_results {

struct header {
    char magic[8];
    uint32_t version;
    uint32_t byte_order;
    uint64_t index_size;
    uint64_t index_checksum;
    uint32_t part;
    uint32_t n_parts;
    uint32_t filter_cutoff;
    uint32_t unique;
    uint64_t n_queries;
    uint64_t queries_low;
    uint64_t queries_high;
    uint64_t reserved[2];
    uint64_t header_checksum;
};
static_assert(sizeof(header) == 96);

struct trailer {
    uint64_t n_queries;
    uint64_t offsets_at;
    uint64_t body_checksum;
    uint64_t trailer_checksum;
};
static_assert(sizeof(trailer) == 32);

// A query without NAMs in the table of queries.
constexpr uint64_t no_nams = ~uint64_t{0};

struct file {
    header h{};
    std::string body;  // the bytes between header and trailer (offsets are of the whole file)
    trailer t{};
};

inline bool split(const std::string &bytes, file &f) {
    if (bytes.size() < sizeof(header) + sizeof(trailer)) return false;
    std::memcpy(&f.h, bytes.data(), sizeof f.h);
    std::memcpy(&f.t, bytes.data() + bytes.size() - sizeof f.t, sizeof f.t);
    f.body = bytes.substr(sizeof f.h, bytes.size() - sizeof f.h - sizeof f.t);
    return true;
}

// The bytes of f with its checksums recomputed (the counts and offsets as f holds them).
inline std::string join(file f) {
    f.t.body_checksum = bytes_checksum(f.body.data(), f.body.size());
    f.t.trailer_checksum = bytes_checksum(&f.t, offsetof(trailer, trailer_checksum));
    f.h.header_checksum = bytes_checksum(&f.h, offsetof(header, header_checksum));
    std::string out(reinterpret_cast<const char *>(&f.h), sizeof f.h);
    out += f.body;
    out.append(reinterpret_cast<const char *>(&f.t), sizeof f.t);
    return out;
}

// The table of queries: the offset of each query's lists.
inline std::vector<uint64_t> offsets(const file &f) {
    std::vector<uint64_t> at(f.t.n_queries);
    const uint64_t from = f.t.offsets_at - sizeof(header);
    if (from + at.size() * 8 <= f.body.size()) std::memcpy(at.data(), f.body.data() + from, at.size() * 8);
    return at;
}

// Where in body the lists of the first query with NAMs begin (their two
// sizes); npos when no query has any.
inline size_t first_lists(const file &f) {
    for (const uint64_t at : offsets(f))
        if (at != no_nams) return static_cast<size_t>(at - sizeof(header));
    return std::string::npos;
}

}  // namespace crafted_results

// Helpers shared by the fuzz targets: reading parameters from the input bytes,
// temporary files, and the libFuzzer entry point that turns a reported problem
// into a crash. The regression tests include the targets with
// KELVANE_FUZZ_HARNESS_ONLY defined and call their check functions directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "index.hpp"
#include <zlib.h>

namespace fuzz_support {

// Consumes the input from the front; past the end every byte reads as 0.
struct byte_reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;

    uint8_t next() { return pos < size ? data[pos++] : 0; }
    uint32_t next_u32() {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v = (v << 8) | next();
        return v;
    }
    // Everything not read yet.
    std::string rest() {
        const size_t from = pos < size ? pos : size;
        pos = size;
        return std::string(reinterpret_cast<const char *>(data) + from, size - from);
    }
};

// A temporary file name private to this process, removed when it ends.
inline const std::string &temp_path() {
    struct holder {
        std::string path;
        holder() {
            const char *dir = std::getenv("TMPDIR");
            std::string pattern =
                std::string(dir != nullptr && *dir ? dir : "/tmp") + "/kelvane_fuzz_XXXXXX";
            const int fd = mkstemp(pattern.data());
            if (fd < 0) std::abort();
            close(fd);
            path = pattern;
        }
        ~holder() { std::remove(path.c_str()); }
    };
    static holder h;
    return h.path;
}

// Writes bytes to path as they are; false on a write error.
inline bool write_plain(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Writes bytes gzip-compressed to path and sets full_size to the size of the
// whole compressed file; with keep_bytes below full_size the file is then cut
// after that many bytes (a truncated gzip file).
inline bool write_gzip(const std::string &path, const std::string &bytes, size_t keep_bytes,
                       size_t &full_size) {
    gzFile g = gzopen(path.c_str(), "wb");
    if (g == nullptr) return false;
    const bool ok =
        bytes.empty() || gzwrite(g, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                             static_cast<int>(bytes.size());
    if (gzclose(g) != Z_OK || !ok) return false;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fseek(f, 0, SEEK_END) != 0) return false;
    full_size = static_cast<size_t>(std::ftell(f));
    std::fclose(f);
    if (keep_bytes < full_size) return truncate(path.c_str(), static_cast<off_t>(keep_bytes)) == 0;
    return true;
}

// True when a file cut after keep of full bytes is a damaged gzip file: at
// least the two magic bytes are left (with fewer the reader takes the bytes
// as plain text) and something is missing.
inline bool is_truncated_gzip(size_t keep, size_t full_size) {
    return keep >= 2 && keep < full_size;
}

// The invariants every seed vector keeps, for a sequence of seq_len bytes
// seeded with stamp index and matched with k-mer length k_match: every
// position leaves room for a k-mer inside the sequence, strobe1_pos never
// decreases, seq_index is the stamp, at most one seed per byte. Empty when
// they hold, otherwise what broke.
inline std::string seed_vector_problem(const mers_vector &seeds, size_t seq_len, int k_match,
                                       uint32_t index) {
    if (seeds.size() > seq_len) return "more seeds than sequence bytes";
    const uint64_t k = k_match > 0 ? static_cast<uint64_t>(k_match) : 0;
    for (size_t i = 0; i < seeds.size(); ++i) {
        const seed &s = seeds[i];
        const std::string at = "seed " + std::to_string(i) + ": ";
        if (s.seq_index != index) return at + "seq_index is not the given index";
        for (const uint32_t pos : {s.strobe1_pos, s.strobe2_pos, s.strobe3_pos})
            if (pos + k > seq_len)
                return at + "position " + std::to_string(pos) + " + k " + std::to_string(k) +
                       " runs past the sequence of " + std::to_string(seq_len);
        if (i > 0 && s.strobe1_pos < seeds[i - 1].strobe1_pos) return at + "strobe1_pos decreases";
    }
    return {};
}

}  // namespace fuzz_support

// The libFuzzer entry point of a target whose check function is CHECK: a
// non-empty problem text is printed and ends the run as a crash.
#ifdef KELVANE_FUZZ_HARNESS_ONLY
#define KELVANE_FUZZ_ENTRY(CHECK)
#else
#define KELVANE_FUZZ_ENTRY(CHECK)                                             \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { \
        const std::string problem = CHECK(data, size);                        \
        if (!problem.empty()) {                                               \
            std::fprintf(stderr, "fuzz check failed: %s\n", problem.c_str()); \
            std::abort();                                                     \
        }                                                                     \
        return 0;                                                             \
    }
#endif

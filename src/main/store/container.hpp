// What every stored file of the program is made of: checksums (XXH3), reads
// and writes at an offset that go on until every byte is moved, named
// sections (a tag, an element size, an alignment, an offset, a size and a
// checksum each) appended at their alignment, and file ranges mapped back.
// The index file, the index file of parts, the part results file and the
// kept indexes of a run in parts are all written and read through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/output_files.hpp"

// --- Checksums: XXH3 (64 bits)

// The checksum of a byte range (seed 0).
uint64_t bytes_checksum(const void *data, uint64_t bytes);

// bytes_checksum over bytes that arrive in pieces: the same value as over
// all of them at once.
struct checksum_stream_state;
struct checksum_stream_free {
    void operator()(checksum_stream_state *s) const;
};
struct checksum_stream {
    std::unique_ptr<checksum_stream_state, checksum_stream_free> state;
    checksum_stream();
    void add(const void *data, uint64_t bytes);
    uint64_t finish() const;
};

// The checksum of a record whose last 8 bytes hold the checksum of the bytes
// before them (a header or a trailer).
template <class Record>
uint64_t sealed_checksum(const Record &r) {
    static_assert(sizeof(Record) >= 8);
    return bytes_checksum(&r, sizeof(Record) - 8);
}

// The checksum of a section as the file stores it: blocks of about 4 MiB of
// whole elements (section_block), each summed with its number as the seed,
// in parallel on up to n_threads threads, then the blocks' checksums summed
// (combine_blocks).
uint64_t section_checksum(const void *data, uint64_t bytes, uint32_t element_size, int n_threads);
uint64_t section_block(uint32_t element_size);
uint64_t block_checksum(const void *data, uint64_t bytes, uint64_t block_number);
uint64_t combine_blocks(const std::vector<uint64_t> &sums, uint64_t bytes);

// --- Reading and writing at an offset

// Reads exactly n bytes at offset; false at the end of the file or on error
// (errno 0 at the end).
bool read_at(int fd, void *dst, uint64_t n, uint64_t offset);

// Writes exactly n bytes at offset; false on error (errno set: EIO when the
// file takes nothing).
bool write_at(int fd, const void *src, uint64_t n, uint64_t offset);

// v rounded up to a multiple of a.
inline uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// --- Sections

// One section in memory: a tag naming its role, the size of one element and
// the bytes.
struct index_array {
    uint32_t tag = 0;
    uint32_t element_size = 0;
    const void *data = nullptr;
    uint64_t bytes = 0;
};

// One row of a file's table of sections.
struct index_array_entry {
    uint32_t tag;
    uint32_t element_size;
    uint64_t alignment;
    uint64_t offset;
    uint64_t bytes;
    uint64_t checksum;
};
static_assert(sizeof(index_array_entry) == 40);

// The row of section a, placed at the first multiple of alignment from at,
// its checksum summed on up to n_threads threads.
index_array_entry section_entry(const index_array &a, uint64_t alignment, uint64_t at, int n_threads);

// Appends to out, at `written` bytes, the zero padding up to e.offset and
// then the e.bytes bytes of data; returns where the file then ends.
uint64_t write_section(output_set &out, uint64_t written, const index_array_entry &e, const void *data);

// Writes the sections at offsets start + their offsets (the first multiple
// of alignment after the section before, from 0), the gaps left as holes, and
// sets the file's size to their end. offsets receives where each begins
// (from start), bytes their end. false on error (errno set).
bool write_sections_at(int fd, uint64_t start, const std::vector<index_array> &sections, uint64_t alignment,
                       std::vector<uint64_t> &offsets, uint64_t &bytes);

// --- Mapping back

// Bytes [from, from + bytes) of the file fd, mapped read-only: the kernel maps
// from a page boundary, so the mapping starts at the boundary below from (for
// pages of page_size bytes) and data points at from. Nothing for no bytes.
struct file_window {
    std::shared_ptr<const void> map;
    const char *data = nullptr;
};
std::string map_file_range(int fd, uint64_t from, uint64_t bytes, uint64_t page_size, file_window &out);
// The same, populate: every page read in at once; 0 or the errno of the fault.
int map_file_range(int fd, uint64_t from, uint64_t bytes, uint64_t page_size, bool populate, file_window &out);

// The machine's page size (4096 when it cannot be read).
uint64_t system_page_size();

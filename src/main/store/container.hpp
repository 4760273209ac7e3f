// What every stored file of the program is made of: checksums (XXH3), reads
// and writes at an offset that go on until every byte is moved, named
// sections (a tag, an element size, an alignment, an offset, a size and a
// checksum each) appended at their alignment, file ranges mapped back, and
// the file of sections (header, head with the table of sections, sections)
// with its one checked, parallel loader. The index file and the index file
// of parts are files of sections; the part results file (a header, a body
// and a trailer, each checksummed), the spills and the kept indexes of a run
// in parts are written and read through the same pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/output_files.hpp"

struct stat;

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

// --- Files of sections (the index file and the index file of parts)
//
// Layout: a 64-byte header (container_header), the head at its end (the
// file's own fields, then the table of sections: a uint32 count and the
// rows), then each section at its offset, the padding zero.

inline constexpr uint32_t byte_order_mark = 0x01020304;
inline constexpr uint64_t container_header_bytes = 64;
// The most a section may be aligned to; every section is kept at its offset
// within a page of this size.
inline constexpr uint64_t section_alignment_max = 4096;

struct container_header {
    char magic[8];
    uint32_t version;
    uint32_t byte_order;
    uint64_t file_size;
    uint64_t meta_offset;  // where the head begins
    uint64_t meta_size;
    uint64_t meta_checksum;
    uint64_t reserved;
    uint64_t header_checksum;  // of the 56 bytes before it
};
static_assert(sizeof(container_header) == container_header_bytes);

// The header and the head (fields, then the table) of a file of file_size
// bytes.
std::string container_head(const char (&magic)[8], uint32_t version, const std::string &head, uint64_t file_size);

// Appends the table of sections to a head being encoded.
void put_section_table(std::string &head, const std::vector<index_array_entry> &table);

// The head is read in pieces of this size.
inline constexpr uint64_t head_piece_bytes = uint64_t{1} << 20;

// Reads the head from the file in pieces, checksumming them as they arrive;
// every read is checked against what is left, so that no claimed size is
// allocated before its bytes have been read.
struct head_reader {
    int fd;
    uint64_t offset;  // of the next piece in the file
    uint64_t unread;  // metadata bytes not read from the file yet
    std::vector<unsigned char> piece;
    size_t pos = 0;
    checksum_stream sum;
    bool ok = true;
    int read_errno = 0;       // set when the file could not be read
    bool short_read = false;  // set when it ended early

    uint64_t left() const { return unread + (piece.size() - pos); }
    bool refill() {
        const uint64_t n = std::min(unread, head_piece_bytes);
        piece.resize(n);
        pos = 0;
        if (n == 0) return false;
        if (!read_at(fd, piece.data(), n, offset)) {
            if (errno == 0) short_read = true;
            else read_errno = errno;
            return false;
        }
        sum.add(piece.data(), n);
        offset += n;
        unread -= n;
        return true;
    }
    bool take(void *dst, uint64_t n) {
        if (!ok || n > left()) return ok = false;
        auto *out = static_cast<unsigned char *>(dst);
        while (n > 0) {
            if (pos == piece.size() && !refill()) return ok = false;
            const uint64_t m = std::min<uint64_t>(n, piece.size() - pos);
            std::memcpy(out, piece.data() + pos, m);
            out += m;
            pos += m;
            n -= m;
        }
        return true;
    }
    uint32_t u32() {
        uint32_t v = 0;
        take(&v, 4);
        return v;
    }
    uint64_t u64() {
        uint64_t v = 0;
        take(&v, 8);
        return v;
    }
    int i32() { return static_cast<int>(u32()); }
    std::string text(uint64_t max_bytes) {
        const uint32_t n = u32();
        if (!ok || n > left() || n > max_bytes) {
            ok = false;
            return {};
        }
        std::string s(n, '\0');
        take(s.data(), n);
        return s;
    }
};

// Reads the table of sections that ends a head: an empty string or what is
// wrong with it. after, when given, receives the count of bytes that follow
// the table (fields a file adds after it), which are then no fault.
std::string read_section_table(head_reader &r, std::vector<index_array_entry> &table, uint64_t *after = nullptr);

// The lines of a file of sections that cannot be used, or that changed
// while it was in use.
std::string sections_damaged(const std::string &path, const std::string &why);
std::string sections_changed(const std::string &path);

// When a file's contents or size last changed (its modification time: a
// rename or a new link changes only the status time).
int64_t changed_ns(const struct stat &st);

// A file of sections open for reading, as its header and head were found.
struct section_file {
    int fd;
    const std::string &path;
    uint64_t size;
    int64_t changed_ns;
    uint64_t head_end;
    const std::vector<index_array_entry> &table;
};

// Checks the table of sections against the file, then reads sections first
// .. first + count - 1 into the process's own memory (on huge pages where
// large; map keeps it), each block checksummed as it arrives, on up to
// n_threads threads, the padding before each of them checked to be zero;
// arrays receives them. context goes before the fault in the error line (as
// "part 2 of 4: "). An empty string or one error line.
std::string load_sections(const section_file &file, size_t first, size_t count, int n_threads,
                          const std::string &context, std::shared_ptr<const void> &map, std::vector<index_array> &arrays);

// The pieces every stored file is made of.
#include "store/container.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t
#include <xxhash.h>
#if KELVANE_XXH3_DISPATCH  // set by the build when the library has the dispatch
#include <xxh_x86dispatch.h>
#endif

static_assert(std::endian::native == std::endian::little, "the stored files are little-endian");

namespace {
constexpr uint64_t checksum_block_bytes = uint64_t{1} << 22;
// The most one read or write moves.
constexpr uint64_t io_piece_bytes = uint64_t{1} << 30;

// On x86-64 through the library's dispatch to the widest vector unit of the
// machine: several times the speed of a scalar checksum over blocks in
// cache, which is where the load checksums them.
inline uint64_t xxh3(const void *p, uint64_t n, uint64_t seed) {
#if KELVANE_XXH3_DISPATCH
    return XXH3_64bits_withSeed_dispatch(p, n, seed);
#else
    return XXH3_64bits_withSeed(p, n, seed);
#endif
}
}  // namespace

uint64_t bytes_checksum(const void *data, uint64_t bytes) { return xxh3(data, bytes, 0); }

struct checksum_stream_state {
    XXH3_state_t state;
};

void checksum_stream_free::operator()(checksum_stream_state *s) const { delete s; }

checksum_stream::checksum_stream() : state(new checksum_stream_state) { XXH3_64bits_reset_withSeed(&state->state, 0); }

void checksum_stream::add(const void *data, uint64_t bytes) {
#if KELVANE_XXH3_DISPATCH
    XXH3_64bits_update_dispatch(&state->state, data, bytes);
#else
    XXH3_64bits_update(&state->state, data, bytes);
#endif
}

uint64_t checksum_stream::finish() const { return XXH3_64bits_digest(&state->state); }

uint64_t block_checksum(const void *data, uint64_t bytes, uint64_t block_number) {
    return xxh3(data, bytes, block_number);
}

uint64_t section_block(uint32_t element_size) {
    const uint64_t elem = std::max<uint32_t>(element_size, 1);
    return std::max<uint64_t>(checksum_block_bytes / elem, 1) * elem;
}

uint64_t combine_blocks(const std::vector<uint64_t> &sums, uint64_t bytes) {
    return block_checksum(sums.data(), sums.size() * 8, bytes);
}

uint64_t section_checksum(const void *data, uint64_t bytes, uint32_t element_size, [[maybe_unused]] int n_threads) {
    const uint64_t block = section_block(element_size);
    const uint64_t blocks = (bytes + block - 1) / block;
    std::vector<uint64_t> sums(blocks);
    const auto *base = static_cast<const unsigned char *>(data);
    const int64_t n_blocks = static_cast<int64_t>(blocks);
#pragma omp parallel for schedule(dynamic, 4) num_threads(std::max(n_threads, 1))
    for (int64_t b = 0; b < n_blocks; ++b) {
        const uint64_t lo = static_cast<uint64_t>(b) * block;
        sums[static_cast<size_t>(b)] = block_checksum(base + lo, std::min(block, bytes - lo), static_cast<uint64_t>(b));
    }
    return combine_blocks(sums, bytes);
}

bool read_at(int fd, void *dst, uint64_t n, uint64_t offset) {
    auto *p = static_cast<char *>(dst);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, std::min(n, io_piece_bytes), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = 0;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<uint64_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

bool write_at(int fd, const void *src, uint64_t n, uint64_t offset) {
    const auto *p = static_cast<const char *>(src);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, std::min(n, io_piece_bytes), static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        p += put;
        n -= static_cast<uint64_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

index_array_entry section_entry(const index_array &a, uint64_t alignment, uint64_t at, int n_threads) {
    return {a.tag, a.element_size, alignment, align_up(at, alignment), a.bytes,
            section_checksum(a.data, a.bytes, a.element_size, n_threads)};
}

uint64_t write_section(output_set &out, uint64_t written, const index_array_entry &e, const void *data) {
    // padding comes in pieces below this size
    static const char zeros[4096] = {};
    for (uint64_t gap = e.offset - written; gap > 0;) {
        const uint64_t n = std::min<uint64_t>(gap, sizeof zeros);
        write_output(out, 0, std::string_view(zeros, n));
        gap -= n;
    }
    const char *p = static_cast<const char *>(data);
    if (e.bytes > 0) write_output(out, 0, std::string_view(p, e.bytes));
    return e.offset + e.bytes;
}

bool write_sections_at(int fd, uint64_t start, const std::vector<index_array> &sections, uint64_t alignment,
                       std::vector<uint64_t> &offsets, uint64_t &bytes) {
    offsets.clear();
    uint64_t at = 0;
    for (const index_array &s : sections) {
        at = align_up(at, alignment);
        offsets.push_back(at);
        if (!write_at(fd, s.data, s.bytes, start + at)) return false;
        at += s.bytes;
    }
    // the file reaches the last section's end, empty sections and gaps included
    if (::ftruncate(fd, static_cast<off_t>(start + at)) != 0) return false;
    bytes = at;
    return true;
}

int map_file_range(int fd, uint64_t from, uint64_t bytes, uint64_t page_size, bool populate, file_window &out) {
    out = file_window{};
    if (bytes == 0) return 0;
    // the kernel maps from page boundaries only: from the one below, pointing inside
    const uint64_t start = from / page_size * page_size;
    const uint64_t length = bytes + (from - start);
    void *map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | (populate ? MAP_POPULATE : 0), fd,
                       static_cast<off_t>(start));
    if (map == MAP_FAILED) return errno;
    out.map = std::shared_ptr<const void>(map, [length](const void *m) { ::munmap(const_cast<void *>(m), length); });
    out.data = static_cast<const char *>(map) + (from - start);
    return 0;
}

std::string map_file_range(int fd, uint64_t from, uint64_t bytes, uint64_t page_size, file_window &out) {
    const int e = map_file_range(fd, from, bytes, page_size, false, out);
    return e == 0 ? std::string() : std::strerror(e);
}

uint64_t system_page_size() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

// The pieces every stored file is made of.
#include "store/container.hpp"

#include "store/file_lease.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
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

// Builds, writes, maps and checks the sections of a stored file: a header and metadata holding a
// table of entries, then the arrays at aligned offsets with zero padding between them. On the way
// out, section_entry fixes an array's offset and checksum and write_section then writes padding
// and bytes in that order. On the way in, read_section_table recovers the entries and
// load_sections checks them against the file before it hands out pointers. Both ways cut an array
// into blocks with section_block and join the block sums with combine_blocks, so a change to
// either must hold for both. Structs are stored as their raw bytes.
static_assert(std::endian::native == std::endian::little, "the stored files are little-endian");

namespace {
// 4 MiB. The size is part of the stored format: another value would move the block boundaries and
// so change the checksums of longer arrays.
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

// The seed is 0, as in checksum_stream, so a stream given the same bytes in pieces of whatever
// size ends with this same value.
uint64_t bytes_checksum(const void *data, uint64_t bytes) { return xxh3(data, bytes, 0); }

struct checksum_stream_state {
    XXH3_state_t state;
};

// Defined where checksum_stream_state is complete, since delete needs the full type.
void checksum_stream_free::operator()(checksum_stream_state *s) const { delete s; }

// new leaves the XXH3 state uninitialised, so the reset must come before the first add.
// XXH3_state_t asks for a stricter alignment than usual, which new honours for such types.
checksum_stream::checksum_stream() : state(new checksum_stream_state) { XXH3_64bits_reset_withSeed(&state->state, 0); }

void checksum_stream::add(const void *data, uint64_t bytes) {
#if KELVANE_XXH3_DISPATCH
    XXH3_64bits_update_dispatch(&state->state, data, bytes);
#else
    XXH3_64bits_update(&state->state, data, bytes);
#endif
}

// The digest leaves the state as it was, so more bytes can be added afterwards and finish called
// again.
uint64_t checksum_stream::finish() const { return XXH3_64bits_digest(&state->state); }

// The block number is the seed, so two blocks of different content that change places also change
// their sums.
uint64_t block_checksum(const void *data, uint64_t bytes, uint64_t block_number) {
    return xxh3(data, bytes, block_number);
}

// The block length in bytes, rounded down to whole elements: 12-byte elements give 349525 * 12 =
// 4194300. An element size of 0 counts as 1, and an element larger than 4 MiB gets a block of its
// own.
uint64_t section_block(uint32_t element_size) {
    const uint64_t elem = std::max<uint32_t>(element_size, 1);
    return std::max<uint64_t>(checksum_block_bytes / elem, 1) * elem;
}

// Checksums the list of block sums, 8 bytes each, with the section's total length as the seed. An
// empty section has no sums and the seed 0.
uint64_t combine_blocks(const std::vector<uint64_t> &sums, uint64_t bytes) {
    return block_checksum(sums.data(), sums.size() * 8, bytes);
}

// Each block is summed on its own and the sums are joined in block order, so the result does not
// depend on the number of threads. 10 MiB of 8-byte elements make 3 blocks, the last of 2 MiB.
// load_sections repeats this split while reading, and the two must agree.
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

// Reads exactly n bytes or fails. pread leaves the descriptor's file position alone, so several
// threads can read through one fd. On failure errno tells the cause, with 0 meaning that the file
// ended too early; load_sections relies on that difference.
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

// Writes all n bytes, going on after short writes and interrupted calls; on failure part of them
// may already be in the file.
bool write_at(int fd, const void *src, uint64_t n, uint64_t offset) {
    const auto *p = static_cast<const char *>(src);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, std::min(n, io_piece_bytes), static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that moves nothing sets no errno, so one is given for the caller to report.
            if (put == 0) errno = EIO;
            return false;
        }
        p += put;
        n -= static_cast<uint64_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

// The checksum covers the array's bytes but not the padding before them; load_sections checks
// separately that the padding is zero.
index_array_entry section_entry(const index_array &a, uint64_t alignment, uint64_t at, int n_threads) {
    return {a.tag, a.element_size, alignment, align_up(at, alignment), a.bytes,
            section_checksum(a.data, a.bytes, a.element_size, n_threads)};
}

// written is the position reached so far and must not exceed e.offset, or the unsigned gap would
// wrap around. The result is the position to pass as written for the next section. From 100 to an
// offset of 8192 the gap is 8092 bytes, written as 4096 and 3996.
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

// Offsets and alignment count from start, not from the beginning of the file. Sections of 10 and
// 20 bytes with alignment 8 get the offsets 0 and 16, and bytes becomes 36. The gaps are skipped,
// not written. The final ftruncate also drops whatever the file held beyond the last section.
// bytes is set only on success.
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

// Returns 0 or the errno of mmap. With 4096-byte pages, 100 bytes from 5000 are mapped as 1004
// bytes from 4096, and out.data points 904 bytes into the map. An empty range succeeds with an
// empty window, as mmap refuses a length of 0.
int map_file_range(int fd, uint64_t from, uint64_t bytes, uint64_t page_size, bool populate, file_window &out) {
    out = file_window{};
    if (bytes == 0) return 0;
    // the kernel maps from page boundaries only: from the one below, pointing inside
    const uint64_t start = from / page_size * page_size;
    const uint64_t length = bytes + (from - start);
    void *map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | (populate ? MAP_POPULATE : 0), fd,
                       static_cast<off_t>(start));
    if (map == MAP_FAILED) return errno;
    // munmap needs the full mapped length, which the deleter keeps. out.data is valid only while
    // some copy of out.map lives; the descriptor may be closed earlier.
    out.map = std::shared_ptr<const void>(map, [length](const void *m) { ::munmap(const_cast<void *>(m), length); });
    out.data = static_cast<const char *>(map) + (from - start);
    return 0;
}

// The same without populating, the error given as text; an empty string means success.
std::string map_file_range(int fd, uint64_t from, uint64_t bytes, uint64_t page_size, file_window &out) {
    const int e = map_file_range(fd, from, bytes, page_size, false, out);
    return e == 0 ? std::string() : std::strerror(e);
}

uint64_t system_page_size() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

std::string container_head(const char (&magic)[8], uint32_t version, const std::string &head, uint64_t file_size) {
    // Zeroed first, so that a field not set below is stored as zero.
    container_header h{};
    std::memcpy(h.magic, magic, sizeof h.magic);
    h.version = version;
    h.byte_order = byte_order_mark;
    h.file_size = file_size;
    h.meta_offset = container_header_bytes;
    h.meta_size = head.size();
    h.meta_checksum = bytes_checksum(head.data(), head.size());
    // Computed last, once the other fields hold their final values.
    h.header_checksum = sealed_checksum(h);
    return std::string(reinterpret_cast<const char *>(&h), sizeof h) + head;
}

// A 4-byte count, then the entries as raw bytes: the layout of index_array_entry is thereby part
// of the file format, and read_section_table takes it back the same way.
void put_section_table(std::string &head, const std::vector<index_array_entry> &table) {
    const uint32_t n = static_cast<uint32_t>(table.size());
    head.append(reinterpret_cast<const char *>(&n), 4);
    for (const index_array_entry &e : table) head.append(reinterpret_cast<const char *>(&e), sizeof e);
}

std::string read_section_table(head_reader &r, std::vector<index_array_entry> &table, uint64_t *after) {
    const uint32_t arrays = r.u32();
    // The count is held against the bytes left before the resize, so a damaged count cannot ask
    // for a huge allocation.
    if (!r.ok || arrays > r.left() / sizeof(index_array_entry)) return "the table of arrays is cut short";
    table.resize(arrays);
    for (index_array_entry &e : table) r.take(&e, sizeof e);
    // A caller that passes after expects more metadata behind the table and gets the number of
    // bytes left; otherwise leftover bytes are an error.
    if (after != nullptr) {
        *after = r.left();
        return {};
    }
    if (r.left() != 0) return "the metadata has " + std::to_string(r.left()) + " unexpected bytes at its end";
    return {};
}

std::string sections_damaged(const std::string &path, const std::string &why) {
    return "index file '" + path + "' cannot be used: " + why;
}

std::string sections_changed(const std::string &path) { return "index file '" + path + "' changed while in use"; }

// The modification time in nanoseconds, compared for equality to notice a change: 2 s and 5 ns
// give 2000000005.
int64_t changed_ns(const struct stat &st) { return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec; }

namespace {
// The anonymous memory that holds the sections of a loaded file.
struct section_memory {
    void *data = nullptr;
    size_t bytes = 0;
    ~section_memory() {
        if (data) munmap(data, bytes);
    }
};
}  // namespace

// Returns an empty string on success, otherwise the message. The pointers put in arrays lead into
// the memory that map owns, so map must outlive their use. Running out of memory is thrown, not
// returned.
std::string load_sections(const section_file &source, size_t first_array, size_t count, [[maybe_unused]] int n_threads,
                          const std::string &context, std::shared_ptr<const void> &map, std::vector<index_array> &arrays) {
    const std::string &path = source.path;
    const auto damaged = [&](const std::string &p, const std::string &why) { return sections_damaged(p, context + why); };
    const auto changed_in_use = [](const std::string &p) { return sections_changed(p); };
    // Under a read lease the file can change no more once its size and time
    // are checked: it is then used in place (and copied only should the
    // lease break).
    std::shared_ptr<file_lease> lease = take_read_lease(source.fd, path);
    // The file may have been cut or extended since the settings were read.
    struct stat st {};
    if (fstat(source.fd, &st) != 0) return "cannot read index file '" + path + "': " + std::strerror(errno);
    if (static_cast<uint64_t>(st.st_size) != source.size || changed_ns(st) != source.changed_ns)
        return changed_in_use(path);
    const uint64_t size = source.size;
    // A fault found in what was read is a change of the file while it was
    // read when the file has changed since the peek.
    const auto fault = [&](const std::string &why) {
        struct stat now {};
        if (fstat(source.fd, &now) != 0 || static_cast<uint64_t>(now.st_size) != source.size ||
            changed_ns(now) != source.changed_ns)
            return changed_in_use(path);
        return damaged(path, why);
    };
    const std::vector<index_array_entry> &table = source.table;

    // The whole table is checked, even when few arrays are wanted: the offsets computed further
    // down rely on entries that are in order, do not overlap and lie within the file.
    uint64_t end = source.head_end;
    for (size_t i = 0; i < table.size(); ++i) {
        const index_array_entry &e = table[i];
        const std::string which = "array " + std::to_string(i);
        if (e.element_size == 0 || e.bytes % e.element_size != 0)
            return damaged(path, which + " is not a whole number of elements");
        // every array is read as 8-byte words or narrower, and kept at its offset within a page
        if (e.alignment == 0 || e.alignment > section_alignment_max || section_alignment_max % e.alignment != 0 ||
            e.offset % e.alignment != 0 || e.offset % 8 != 0)
            return damaged(path, which + " is not aligned");
        // The offset is compared with size first, so that size - e.offset cannot wrap; adding
        // offset and bytes instead could overflow on a damaged entry.
        if (e.offset < end || e.offset > size || e.bytes > size - e.offset)
            return damaged(path, which + " lies outside the file or overlaps what comes before it");
        end = e.offset + e.bytes;
    }
    if (end != size) return damaged(path, "it has bytes after its last array");
    // Written as a subtraction because first_array + count could overflow.
    if (first_array > table.size() || count > table.size() - first_array)
        return damaged(path, "it has no arrays " + std::to_string(first_array) + " to " +
                                 std::to_string(first_array + count - 1));
    const size_t last_array = first_array + count;
    // where the padding before the first array read begins
    const uint64_t start = first_array == 0 ? source.head_end : table[first_array - 1].offset + table[first_array - 1].bytes;
    // With count 0 nothing is to be read, and last_array - 1 would wrap when first_array is 0 too.
    const uint64_t stop = count == 0 ? start : table[last_array - 1].offset + table[last_array - 1].bytes;

    // The arrays and the padding between them, in the process's own memory
    // at their file offsets from a page boundary, so that they keep their
    // alignment.
    const uint64_t first = start / section_alignment_max * section_alignment_max;
    file_window leased;
    const bool in_place = stop > first && map_under_lease(lease, first, stop - first, leased);
    lease.reset();
    if (in_place) settle_in_huge_pages(leased, stop - first, n_threads);
    auto memory = std::make_shared<section_memory>();
    if (stop > first && !in_place) {
        memory->bytes = stop - first;
        memory->data = mmap(nullptr, memory->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory->data == MAP_FAILED) {
            // MAP_FAILED is not null, so without this the destructor would try to unmap it.
            memory->data = nullptr;
            throw std::bad_alloc();
        }
#ifdef MADV_HUGEPAGE
        // Only advice for speed from 32 MiB up; its result is ignored because the memory works
        // either way.
        if (memory->bytes >= (uint64_t{32} << 20)) madvise(memory->data, memory->bytes, MADV_HUGEPAGE);
#endif
    }
    // The const is cast away only to share one pointer type. A leased window is never written: the
    // sole write through base is the read_at below, which is skipped when in_place.
    auto *base = in_place ? reinterpret_cast<unsigned char *>(const_cast<char *>(leased.data))
                          : static_cast<unsigned char *>(memory->data);
    // The pieces to read: every checksum block of every array, and the padding.
    struct piece {
        uint64_t offset, bytes;
        int64_t array;   // -1: padding, which must be zero
        uint64_t block;  // its number in the array
    };
    std::vector<piece> pieces;
    // Indexed by the array's number in the table; the entries of arrays not asked for stay empty.
    std::vector<std::vector<uint64_t>> sums(table.size());
    end = start;
    for (size_t i = first_array; i < last_array; ++i) {
        const index_array_entry &e = table[i];
        // Pieces are added in file order, so a lower piece number means an earlier place in the
        // file.
        if (e.offset > end) pieces.push_back({end, e.offset - end, -1, 0});
        const uint64_t block = section_block(e.element_size);
        sums[i].resize((e.bytes + block - 1) / block);
        for (uint64_t b = 0; b < sums[i].size(); ++b)
            pieces.push_back({e.offset + b * block, std::min(block, e.bytes - b * block), static_cast<int64_t>(i), b});
        end = e.offset + e.bytes;
    }
    // Each piece is checksummed while it is still in cache; the first fault
    // in file order is reported.
    const int64_t n_pieces = static_cast<int64_t>(pieces.size());
    // n_pieces stands for none found. The min reduction keeps the lowest piece number whatever
    // order the threads work in.
    int64_t first_short = n_pieces, first_error = n_pieces, first_padding = n_pieces;
    int read_errno = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(n_threads, 1)) \
    reduction(min : first_short, first_error, first_padding)
    for (int64_t j = 0; j < n_pieces; ++j) {
        const piece &p = pieces[static_cast<size_t>(j)];
        // The byte at file offset x lies at base + (x - first), in place or copied.
        unsigned char *at = base + (p.offset - first);
        if (!in_place && !read_at(source.fd, at, p.bytes, p.offset)) {
            if (errno == 0) {
                first_short = std::min(first_short, j);
            } else {
                first_error = std::min(first_error, j);
#pragma omp critical(index_file_read_errno)
                // errno belongs to the thread that failed, so it is copied to the shared variable
                // here; when several reads fail, the last one stored is reported.
                read_errno = errno;
            }
            continue;
        }
        if (p.array < 0) {
            for (uint64_t q = 0; q < p.bytes; ++q)
                if (at[q] != 0) {
                    first_padding = std::min(first_padding, j);
                    break;
                }
            continue;
        }
        // Each block has its own slot, sized beforehand, so the threads need no lock.
        sums[static_cast<size_t>(p.array)][p.block] = block_checksum(at, p.bytes, p.block);
    }
    // Read failures are reported before checksums are compared, because a piece that was not read
    // leaves its sum at 0 and would pass for damage.
    if (first_error < n_pieces) return "cannot read index file '" + path + "': " + std::strerror(read_errno);
    // The table was found to end exactly at the file's checked size, so a read that comes up short
    // means the file was cut since.
    if (first_short < n_pieces) return changed_in_use(path);
    if (first_padding < n_pieces) {
        // Names the first array that starts beyond the faulty padding: padding from 100 to 128
        // belongs to the array at 128, not to the one that ended at 100.
        for (size_t i = first_array; i < last_array; ++i)
            if (pieces[static_cast<size_t>(first_padding)].offset < table[i].offset)
                return fault("the padding before array " + std::to_string(i) + " is not zero");
    }
    for (size_t i = first_array; i < last_array; ++i) {
        const index_array_entry &e = table[i];
        if (combine_blocks(sums[i], e.bytes) != e.checksum)
            return fault("the checksum of array " + std::to_string(i) + " does not match");
        arrays.push_back({e.tag, e.element_size, base + (e.offset - first), e.bytes});
    }
    // For copied sections the pointer shows the data but owns the section_memory, which unmaps it
    // when the last copy goes.
    map = in_place ? leased.map : std::shared_ptr<const void>(memory, memory->data);
    return {};
}


// Writing and loading the index file.
#include "store/index_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "store/container.hpp"

static_assert(std::endian::native == std::endian::little, "the index file is little-endian");

namespace {

constexpr uint32_t byte_order_mark = 0x01020304;
constexpr uint64_t header_bytes = 64;
constexpr uint64_t array_alignment = index_array_alignment;
// Longest accepted protocol keyword; a longer one is damage.
constexpr uint32_t max_choice_bytes = 256;
// The metadata is read in pieces of this size.
constexpr uint64_t meta_piece_bytes = uint64_t{1} << 20;

struct file_header {
    char magic[8];
    uint32_t version;
    uint32_t byte_order;
    uint64_t file_size;
    uint64_t meta_offset;
    uint64_t meta_size;
    uint64_t meta_checksum;
    uint64_t reserved;
    uint64_t header_checksum;  // of the 56 bytes before it
};
static_assert(sizeof(file_header) == header_bytes);

using array_entry = index_array_entry;

// --- Metadata encoding

void put_u32(std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }
void put_u64(std::string &s, uint64_t v) { s.append(reinterpret_cast<const char *>(&v), 8); }
void put_i32(std::string &s, int v) { put_u32(s, static_cast<uint32_t>(v)); }

// Reads the metadata from the file in pieces, checksumming them as they
// arrive; every read is checked against what is left, so that no claimed
// size is allocated before its bytes have been read.
struct meta_reader {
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
        const uint64_t n = std::min(unread, meta_piece_bytes);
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

std::string encode_meta(const index_file_meta &meta, const std::vector<array_entry> &table) {
    std::string s;
    const seeding_settings &z = meta.seeding;
    put_u32(s, static_cast<uint32_t>(z.choice.size()));
    s += z.choice;
    for (const int v : {z.n, z.k, z.k2, z.k_boundary, z.w_min, z.w_max, z.strobe_fraction}) put_i32(s, v);
    put_u64(s, meta.names.size());
    for (size_t r = 0; r < meta.names.size(); ++r) {
        put_u32(s, static_cast<uint32_t>(meta.names[r].size()));
        s += meta.names[r];
        put_u32(s, meta.lengths[r]);
    }
    put_u32(s, static_cast<uint32_t>(table.size()));
    for (const array_entry &e : table) s.append(reinterpret_cast<const char *>(&e), sizeof e);
    return s;
}

// Decodes the metadata as it is read; an empty string or what is wrong.
std::string decode_meta(meta_reader &r, index_file_meta &meta, std::vector<array_entry> &table) {
    seeding_settings &z = meta.seeding;
    z.choice = r.text(max_choice_bytes);
    z.n = r.i32();
    z.k = r.i32();
    z.k2 = r.i32();
    z.k_boundary = r.i32();
    z.w_min = r.i32();
    z.w_max = r.i32();
    z.strobe_fraction = r.i32();
    const uint64_t refs = r.u64();
    if (!r.ok) return "the settings are cut short";
    // each reference takes at least 8 bytes, so a wild count is refused before any allocation
    if (refs > r.left() / 8) return "the reference count " + std::to_string(refs) + " does not fit the metadata";
    meta.names.resize(refs);
    meta.lengths.resize(refs);
    for (uint64_t i = 0; i < refs && r.ok; ++i) {
        meta.names[i] = r.text(UINT32_MAX);
        meta.lengths[i] = r.u32();
    }
    if (!r.ok) return "the reference names are cut short";
    const uint32_t arrays = r.u32();
    if (!r.ok || arrays > r.left() / sizeof(array_entry)) return "the table of arrays is cut short";
    table.resize(arrays);
    for (array_entry &e : table) r.take(&e, sizeof e);
    if (r.left() != 0) return "the metadata has " + std::to_string(r.left()) + " unexpected bytes at its end";
    return {};
}

// Checks the header; an empty string or what is wrong with it.
std::string check_header(const file_header &h, uint64_t actual_size, bool parts) {
    if (std::memcmp(h.magic, parts ? part_index_file_magic : index_file_magic, sizeof h.magic) != 0)
        return "it does not begin with the magic bytes";
    if (h.byte_order != byte_order_mark) return "its byte order is not this machine's";
    if (parts && h.version != part_index_file_version)
        return "it is an index file of parts of format version " + std::to_string(h.version) +
               "; this program reads version " + std::to_string(part_index_file_version) +
               " (build the index again with -d)";
    if (!parts && h.version != index_file_version)
        return "it has format version " + std::to_string(h.version) + "; this program reads version " +
               std::to_string(index_file_version) + " (build the index again with -d)";
    if (sealed_checksum(h) != h.header_checksum)
        return "its header checksum does not match";
    if (actual_size < h.file_size)
        return "it is truncated: " + std::to_string(actual_size) + " bytes of " + std::to_string(h.file_size);
    if (actual_size > h.file_size)
        return "it has " + std::to_string(actual_size - h.file_size) + " bytes after its end";
    if (h.meta_offset != header_bytes || h.meta_size > h.file_size - header_bytes)
        return "the metadata lies outside the file";
    return {};
}

std::string damaged(const std::string &path, const std::string &why) {
    return "index file '" + path + "' cannot be used: " + why;
}

std::string changed_in_use(const std::string &path) { return "index file '" + path + "' changed while in use"; }

// When a file's contents or size last changed (its modification time: a
// rename or a new link changes only the status time).
int64_t changed_ns(const struct stat &st) { return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec; }

// The anonymous memory that holds the arrays of a loaded file.
struct array_memory {
    void *data = nullptr;
    size_t bytes = 0;
    ~array_memory() {
        if (data) munmap(data, bytes);
    }
};

// Reads the header and the metadata of the open file in source; is_index
// false (and an empty string) when the file does not begin as an index file.
std::string read_head(index_file_source &source, bool &is_index) {
    is_index = false;
    const std::string &path = source.path;
    struct stat st {};
    if (fstat(source.fd, &st) != 0) return "cannot read index file '" + path + "': " + std::strerror(errno);
    source.size = static_cast<uint64_t>(st.st_size);
    source.changed_ns = changed_ns(st);
    file_header h{};
    const uint64_t got = std::min<uint64_t>(source.size, header_bytes);
    if (!read_at(source.fd, &h, got, 0)) {
        if (errno == 0) return changed_in_use(path);
        return "cannot read index file '" + path + "': " + std::strerror(errno);
    }
    // A FASTA file never begins with the first magic byte; a short file that
    // holds the beginning of the magic is a cut index file.
    if (got == 0 || h.magic[0] != index_file_magic[0]) return {};
    const uint64_t shown = std::min<uint64_t>(got, sizeof h.magic);
    const bool single = std::memcmp(h.magic, index_file_magic, shown) == 0;
    if (!single && std::memcmp(h.magic, part_index_file_magic, shown) != 0) return {};
    is_index = true;
    source.parts = !single;
    if (got < header_bytes)
        return damaged(path, "it is truncated: " + std::to_string(source.size) + " bytes, shorter than its header");
    if (const std::string e = check_header(h, source.size, source.parts); !e.empty()) return damaged(path, e);
    source.header_checksum = h.header_checksum;
    meta_reader r{source.fd, h.meta_offset, h.meta_size, {}, 0, {}};
    const std::string e = decode_meta(r, source.meta, source.table);
    if (r.read_errno != 0) return "cannot read index file '" + path + "': " + std::strerror(r.read_errno);
    // the file's size was checked: a cut now is a change while it is read
    if (r.short_read) return changed_in_use(path);
    if (!e.empty()) return damaged(path, e);
    if (r.sum.finish() != h.meta_checksum) return damaged(path, "its metadata checksum does not match");
    for (size_t i = 0; i < source.meta.names.size(); ++i)
        if (const std::string why = bad_reference_name(source.meta.names[i]); !why.empty())
            return damaged(path, "the name of reference " + std::to_string(i) + " " + why);
    source.meta_end = h.meta_offset + h.meta_size;
    return {};
}

// Opens path for peek_index_file: false (and no error) when it is left to
// the reference reader.
bool open_regular(const std::string &path, index_file_source &source) {
    // A FIFO is not opened here at all: an open and close of its reading end
    // would let a waiting writer in only to fail it with a broken pipe, and
    // the reference reader would then wait for a writer that is gone.
    struct stat named {};
    if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return false;
    // A FIFO swapped in after that must not block the open; a regular file
    // ignores O_NONBLOCK.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (source.fd >= 0) close(source.fd);
    source.fd = fd;
    source.path = path;
    source.size = source.meta_end = 0;
    source.parts = false;
    source.header_checksum = 0;
    source.meta = {};
    source.table.clear();
    return true;
}

}  // namespace

index_file_source::~index_file_source() {
    if (fd >= 0) close(fd);
}

std::string bad_reference_name(const std::string &name) {
    for (const char c : name) {
        if (c == ' ') return "holds a blank";
        if (c == '\t') return "holds a tab";
        if (c == '\n') return "holds a newline";
        if (c == '\0') return "holds a NUL byte";
    }
    return {};
}

std::string peek_index_file(const std::string &path, std::optional<seeding_settings> &stored,
                            index_file_source &source) {
    stored.reset();
    if (!open_regular(path, source)) return {};  // the reference reader reports it
    bool is_index = false;
    const std::string e = read_head(source, is_index);
    if (!e.empty()) return e;
    if (!is_index) {
        close(source.fd);
        source.fd = -1;
        return {};
    }
    stored = source.meta.seeding;
    return {};
}

std::string peek_index_file(const std::string &path, std::optional<seeding_settings> &stored) {
    index_file_source source;
    return peek_index_file(path, stored, source);
}

std::string load_index_file(const std::string &path, int n_threads, loaded_index_file &out) {
    index_file_source source;
    source.path = path;
    source.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (source.fd < 0) return "cannot open index file '" + path + "': " + std::strerror(errno);
    struct stat st {};
    if (fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "cannot read index file '" + path + "': an index file must be a regular file";
    bool is_index = false;
    if (const std::string e = read_head(source, is_index); !e.empty()) return e;
    if (!is_index) {
        if (source.size < header_bytes)
            return damaged(path, "it is truncated: " + std::to_string(source.size) + " bytes, shorter than its header");
        return damaged(path, "it does not begin with the magic bytes");
    }
    return load_index_file(source, n_threads, out);
}

std::string load_index_file(index_file_source &source, int n_threads, loaded_index_file &out) {
    struct closer {
        index_file_source &s;
        ~closer() {
            if (s.fd >= 0) close(s.fd);
            s.fd = -1;
        }
    } const close_at_end{source};
    if (const std::string e = load_index_arrays(source, 0, source.table.size(), n_threads, "", out); !e.empty())
        return e;
    out.meta = std::move(source.meta);
    return {};
}

std::string load_index_arrays(index_file_source &source, size_t first_array, size_t count,
                              [[maybe_unused]] int n_threads, const std::string &context, loaded_index_file &out) {
    const std::string &path = source.path;
    if (source.fd < 0) return "cannot read index file '" + path + "': it is not open";
    const auto damaged = [&](const std::string &p, const std::string &why) { return ::damaged(p, context + why); };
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
    const std::vector<array_entry> &table = source.table;

    uint64_t end = source.meta_end;
    for (size_t i = 0; i < table.size(); ++i) {
        const array_entry &e = table[i];
        const std::string which = "array " + std::to_string(i);
        if (e.element_size == 0 || e.bytes % e.element_size != 0)
            return damaged(path, which + " is not a whole number of elements");
        // every array is read as 8-byte words or narrower, and kept at its offset within a page
        if (e.alignment == 0 || e.alignment > array_alignment || array_alignment % e.alignment != 0 ||
            e.offset % e.alignment != 0 || e.offset % 8 != 0)
            return damaged(path, which + " is not aligned");
        if (e.offset < end || e.offset > size || e.bytes > size - e.offset)
            return damaged(path, which + " lies outside the file or overlaps what comes before it");
        end = e.offset + e.bytes;
    }
    if (end != size) return damaged(path, "it has bytes after its last array");
    if (first_array > table.size() || count > table.size() - first_array)
        return damaged(path, "it has no arrays " + std::to_string(first_array) + " to " +
                                 std::to_string(first_array + count - 1));
    const size_t last_array = first_array + count;
    // where the padding before the first array read begins
    const uint64_t start = first_array == 0 ? source.meta_end : table[first_array - 1].offset + table[first_array - 1].bytes;
    const uint64_t stop = count == 0 ? start : table[last_array - 1].offset + table[last_array - 1].bytes;

    // The arrays and the padding between them, in the process's own memory
    // at their file offsets from a page boundary, so that they keep their
    // alignment.
    const uint64_t first = start / array_alignment * array_alignment;
    auto memory = std::make_shared<array_memory>();
    if (stop > first) {
        memory->bytes = stop - first;
        memory->data = mmap(nullptr, memory->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory->data == MAP_FAILED) {
            memory->data = nullptr;
            throw std::bad_alloc();
        }
#ifdef MADV_HUGEPAGE
        if (memory->bytes >= (uint64_t{32} << 20)) madvise(memory->data, memory->bytes, MADV_HUGEPAGE);
#endif
    }
    auto *base = static_cast<unsigned char *>(memory->data);
    // The pieces to read: every checksum block of every array, and the padding.
    struct piece {
        uint64_t offset, bytes;
        int64_t array;   // -1: padding, which must be zero
        uint64_t block;  // its number in the array
    };
    std::vector<piece> pieces;
    std::vector<std::vector<uint64_t>> sums(table.size());
    end = start;
    for (size_t i = first_array; i < last_array; ++i) {
        const array_entry &e = table[i];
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
    int64_t first_short = n_pieces, first_error = n_pieces, first_padding = n_pieces;
    int read_errno = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(n_threads, 1)) \
    reduction(min : first_short, first_error, first_padding)
    for (int64_t j = 0; j < n_pieces; ++j) {
        const piece &p = pieces[static_cast<size_t>(j)];
        unsigned char *at = base + (p.offset - first);
        if (!read_at(source.fd, at, p.bytes, p.offset)) {
            if (errno == 0) {
                first_short = std::min(first_short, j);
            } else {
                first_error = std::min(first_error, j);
#pragma omp critical(index_file_read_errno)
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
        sums[static_cast<size_t>(p.array)][p.block] = block_checksum(at, p.bytes, p.block);
    }
    if (first_error < n_pieces) return "cannot read index file '" + path + "': " + std::strerror(read_errno);
    if (first_short < n_pieces) return changed_in_use(path);
    if (first_padding < n_pieces) {
        for (size_t i = first_array; i < last_array; ++i)
            if (pieces[static_cast<size_t>(first_padding)].offset < table[i].offset)
                return fault("the padding before array " + std::to_string(i) + " is not zero");
    }
    for (size_t i = first_array; i < last_array; ++i) {
        const array_entry &e = table[i];
        if (combine_blocks(sums[i], e.bytes) != e.checksum)
            return fault("the checksum of array " + std::to_string(i) + " does not match");
        out.arrays.push_back({e.tag, e.element_size, base + (e.offset - first), e.bytes});
    }
    out.map = std::shared_ptr<const void>(memory, memory->data);
    return {};
}

std::string open_index_file(const std::string &path, const std::vector<input_file> &inputs,
                            const std::vector<std::string> &other_outputs, output_set &out) {
    // the other outputs may not exist yet: compare their names
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(path, ec);
    for (const std::string &other : other_outputs) {
        std::error_code ec2;
        if (!ec && std::filesystem::weakly_canonical(other, ec2) == canonical && !ec2)
            return "option -d: index file '" + path + "' is also the output file '" + other + "'";
    }
    return open_outputs({path}, inputs, out);
}

std::string index_file_head(const index_file_meta &meta, const std::vector<index_array_entry> &table, bool parts,
                            uint64_t file_size) {
    const std::string encoded = encode_meta(meta, table);
    file_header h{};
    std::memcpy(h.magic, parts ? part_index_file_magic : index_file_magic, sizeof h.magic);
    h.version = parts ? part_index_file_version : index_file_version;
    h.byte_order = byte_order_mark;
    h.file_size = file_size;
    h.meta_offset = header_bytes;
    h.meta_size = encoded.size();
    h.meta_checksum = bytes_checksum(encoded.data(), encoded.size());
    h.header_checksum = sealed_checksum(h);
    return std::string(reinterpret_cast<const char *>(&h), sizeof h) + encoded;
}

std::string write_index_file(output_set &out, const index_file_meta &meta, const std::vector<index_array> &arrays,
                             int n_threads) {
    // a name that loading would refuse is not written
    for (size_t i = 0; i < meta.names.size(); ++i)
        if (const std::string why = bad_reference_name(meta.names[i]); !why.empty()) {
            const std::string path = out.files.empty() ? std::string() : out.files[0].path;
            discard_outputs(out);
            return "cannot write index file '" + path + "': the name of reference " + std::to_string(i) + " " + why;
        }
    std::vector<array_entry> table;
    for (const index_array &a : arrays)
        table.push_back(section_entry(a, array_alignment, 0, n_threads));
    // the table holds the offsets, whose values do not change its size
    std::string encoded = encode_meta(meta, table);
    uint64_t at = header_bytes + encoded.size();
    for (array_entry &e : table) {
        e.offset = align_up(at, array_alignment);
        at = e.offset + e.bytes;
    }
    const std::string head = index_file_head(meta, table, false, at);
    write_output(out, 0, head);
    uint64_t written = head.size();
    for (size_t i = 0; i < arrays.size(); ++i) written = write_section(out, written, table[i], arrays[i].data);
    flush_outputs(out);
    // an index file cut short is of no use: nothing under the final name then
    if (const int e = out.files[0].write_errno; e != 0) {
        const std::string path = out.files[0].path;
        discard_outputs(out);
        return "cannot write index file '" + path + "': " + std::strerror(e);
    }
    return commit_outputs(out);
}


// Writing and loading the index file.
#include "store/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "store/container.hpp"

static_assert(std::endian::native == std::endian::little, "the index file is little-endian");

namespace {

constexpr uint64_t array_alignment = index_array_alignment;
// Longest accepted protocol keyword; a longer one is damage.
constexpr uint32_t max_choice_bytes = 256;

// --- Metadata encoding

void put_u32(std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }
void put_u64(std::string &s, uint64_t v) { s.append(reinterpret_cast<const char *>(&v), 8); }
void put_i32(std::string &s, int v) { put_u32(s, static_cast<uint32_t>(v)); }

// The settings added after the format's fields follow the table of
// sections, each a tag and a 32-bit value, and only when they are not
// their default: a file without them is one of the settings before them,
// and a file built without them stays as it was.
constexpr uint32_t syncmer_tag = 0x434e5953;  // "SYNC"

std::string encode_meta(const index_file_meta &meta, const std::vector<index_array_entry> &table) {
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
    put_section_table(s, table);
    if (z.syncmer != 0) {
        put_u32(s, syncmer_tag);
        put_i32(s, z.syncmer);
    }
    return s;
}

// Decodes the metadata as it is read; an empty string or what is wrong.
std::string decode_meta(head_reader &r, index_file_meta &meta, std::vector<index_array_entry> &table) {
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
    z.syncmer = 0;
    uint64_t after = 0;
    if (const std::string e = read_section_table(r, table, &after); !e.empty()) return e;
    if (after == 8) {
        const uint32_t tag = r.u32();
        const int value = r.i32();
        if (r.ok && tag == syncmer_tag && value != 0) {
            z.syncmer = value;
            return {};
        }
    }
    if (after != 0) return "the metadata has " + std::to_string(after) + " unexpected bytes at its end";
    return {};
}

// Checks the header; an empty string or what is wrong with it.
std::string check_header(const container_header &h, uint64_t actual_size, bool parts) {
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
    if (h.meta_offset != container_header_bytes || h.meta_size > h.file_size - container_header_bytes)
        return "the metadata lies outside the file";
    return {};
}

std::string damaged(const std::string &path, const std::string &why) { return sections_damaged(path, why); }

std::string changed_in_use(const std::string &path) { return sections_changed(path); }

// Reads the header and the metadata of the open file in source; is_index
// false (and an empty string) when the file does not begin as an index file.
std::string read_head(index_file_source &source, bool &is_index) {
    is_index = false;
    const std::string &path = source.path;
    struct stat st {};
    if (fstat(source.fd, &st) != 0) return "cannot read index file '" + path + "': " + std::strerror(errno);
    source.size = static_cast<uint64_t>(st.st_size);
    source.changed_ns = changed_ns(st);
    container_header h{};
    const uint64_t got = std::min<uint64_t>(source.size, container_header_bytes);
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
    if (got < container_header_bytes)
        return damaged(path, "it is truncated: " + std::to_string(source.size) + " bytes, shorter than its header");
    if (const std::string e = check_header(h, source.size, source.parts); !e.empty()) return damaged(path, e);
    source.header_checksum = h.header_checksum;
    head_reader r{source.fd, h.meta_offset, h.meta_size, {}, 0, {}};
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
        if (source.size < container_header_bytes)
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

std::string load_index_arrays(index_file_source &source, size_t first_array, size_t count, int n_threads,
                              const std::string &context, loaded_index_file &out) {
    if (source.fd < 0) return "cannot read index file '" + source.path + "': it is not open";
    const section_file file{source.fd, source.path, source.size, source.changed_ns, source.meta_end, source.table};
    return load_sections(file, first_array, count, n_threads, context, out.map, out.arrays);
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
    return container_head(parts ? part_index_file_magic : index_file_magic,
                          parts ? part_index_file_version : index_file_version, encode_meta(meta, table), file_size);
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
    std::vector<index_array_entry> table;
    for (const index_array &a : arrays)
        table.push_back(section_entry(a, array_alignment, 0, n_threads));
    // the table holds the offsets, whose values do not change its size
    std::string encoded = encode_meta(meta, table);
    uint64_t at = container_header_bytes + encoded.size();
    for (index_array_entry &e : table) {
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


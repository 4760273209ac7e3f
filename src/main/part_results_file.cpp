// Writing and opening part results files.
#include "part_results_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "index_file.hpp"

// Turns one part's spill into a self-contained, checksummed file and reads such a file back for
// the merge. Writing has a fixed order: begin_part_results puts the header at the start, the
// part's lists are appended while the spill records their offsets, and finish_part_results adds
// the offset table and trailer and commits the file. open_part_results checks header, trailer,
// table and body before it hands the offsets to the spill. The structs are written and read as raw
// memory, hence the byte order asserted here.
static_assert(std::endian::native == std::endian::little, "the part results file is little-endian");

namespace {
constexpr char results_magic[8] = {'\x89', 'K', 'L', 'V', 'N', 'A', 'M', '\n'};
constexpr uint32_t results_version = 1;
constexpr uint32_t byte_order_mark = 0x01020304;
// The block size is part of the format: the body's sum is made from the blocks' sums, so another
// size gives another sum for the same bytes.
constexpr uint64_t block_bytes = uint64_t{1} << 22;  // of the body's checksum

struct results_header {
    char magic[8];
    uint32_t version;
    uint32_t byte_order;
    uint64_t index_size;
    uint64_t index_checksum;
    uint32_t part;
    uint32_t n_parts;
    uint32_t filter_cutoff;
    uint32_t unique;
    uint64_t reserved;
    uint64_t header_checksum;  // of the 56 bytes before it
};
// 8 + 2 * 4 + 2 * 8 + 4 * 4 + 2 * 8 = 64, so there is no padding that could enter the checksum or
// shift a field.
static_assert(sizeof(results_header) == 64);

struct results_trailer {
    uint64_t n_queries;
    uint64_t offsets_at;
    uint64_t body_checksum;     // of the bytes between header and trailer
    uint64_t trailer_checksum;  // of the 24 bytes before it
};
static_assert(sizeof(results_trailer) == 32);

// Loops because pread may return fewer bytes than asked; one request is at most 1 GiB. The file
// position is not used or moved.
bool read_at(int fd, void *to, uint64_t n, uint64_t at) {
    auto *p = static_cast<char *>(to);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, std::min<uint64_t>(n, uint64_t{1} << 30), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // pread does not set errno at the end of the file, so it is cleared here; callers take 0
        // to mean that the file is shorter than expected.
        if (got == 0) errno = 0;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<uint64_t>(got);
        at += static_cast<uint64_t>(got);
    }
    return true;
}

// The checksum of bytes [from, to) of the file: of the checksums of its
// blocks. false when the file cannot be read (errno set, 0 at its end).
bool body_checksum(int fd, uint64_t from, uint64_t to, uint64_t &sum) {
    std::vector<char> block(static_cast<size_t>(std::min(block_bytes, to - from)));
    std::vector<uint64_t> sums;
    for (uint64_t at = from; at < to;) {
        const uint64_t n = std::min(block_bytes, to - at);
        if (!read_at(fd, block.data(), n, at)) return false;
        sums.push_back(index_bytes_checksum(block.data(), n));
        at += n;
    }
    // The length joins the blocks' sums, so even an empty body has one value to sum. A body of 5
    // MiB gives blocks of 4 MiB and 1 MiB, hence three values or 24 bytes.
    sums.push_back(to - from);
    sum = index_bytes_checksum(sums.data(), sums.size() * 8);
    return true;
}
}  // namespace

void begin_part_results(nam_spill &spill, const part_results_identity &id) {
    results_header h{};
    std::memcpy(h.magic, results_magic, sizeof h.magic);
    h.version = results_version;
    h.byte_order = byte_order_mark;
    h.index_size = id.index_size;
    h.index_checksum = id.index_checksum;
    h.part = id.part;
    h.n_parts = id.n_parts;
    h.filter_cutoff = id.filter_cutoff;
    h.unique = id.unique;
    h.header_checksum = index_bytes_checksum(&h, offsetof(results_header, header_checksum));
    write_output(spill.file, 0, std::string_view(reinterpret_cast<const char *>(&h), sizeof h));
    // finish_part_results takes written as the place of the offset table, so the header's 64 bytes
    // must be counted too.
    spill.written = sizeof h;
}

std::string finish_part_results(nam_spill &spill, uint64_t n_queries) {
    output_file &f = spill.file.files.front();
    // A copy, because the error line is built after discard_outputs has run on the object that
    // holds the name.
    const std::string path = f.path;
    const auto fail = [&](const std::string &why) {
        discard_outputs(spill.file);
        return "cannot write part results file '" + path + "': " + why;
    };
    std::vector<uint64_t> offsets = spill.offsets;
    // A query past the end of the recorded table gets offset 0, which points into the header;
    // open_part_results refuses a file with such an offset.
    offsets.resize(n_queries, 0);
    const uint64_t offsets_at = spill.written;
    write_output(spill.file, 0,
                 std::string_view(reinterpret_cast<const char *>(offsets.data()), offsets.size() * sizeof(uint64_t)));
    // Buffered bytes must reach the file before write_errno is looked at and before the body is
    // read back through a second descriptor.
    flush_outputs(spill.file);
    if (f.write_errno != 0) return fail(std::strerror(f.write_errno));
    if (f.temp_path.empty()) return fail("a part results file must be a regular file");
    // the body is read back for its checksum
    const int fd = ::open(f.temp_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    results_trailer t{n_queries, offsets_at, 0, 0};
    // The sum covers the lists and the offset table. With lists ending at byte 1000 and 3 queries
    // it runs over bytes 64 to 1024, where the trailer will begin.
    const bool read = body_checksum(fd, sizeof(results_header), offsets_at + offsets.size() * sizeof(uint64_t),
                                    t.body_checksum);
    // Saved first, since close may change errno.
    const int read_errno = errno;
    ::close(fd);
    if (!read) return fail(read_errno == 0 ? "it was cut while it was written" : std::strerror(read_errno));
    // Must follow body_checksum, whose result is among the 24 bytes summed here.
    t.trailer_checksum = index_bytes_checksum(&t, offsetof(results_trailer, trailer_checksum));
    write_output(spill.file, 0, std::string_view(reinterpret_cast<const char *>(&t), sizeof t));
    return commit_outputs(spill.file);
}

std::string open_part_results(const std::string &path, nam_spill &spill, part_results_identity &id,
                              uint64_t &n_queries) {
    const auto bad = [&](const std::string &why) { return "part results file '" + path + "' cannot be used: " + why; };
    // O_NONBLOCK keeps the open from waiting for a writer when path is a FIFO; the regular-file
    // check below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "cannot open part results file '" + path + "': " + std::strerror(errno);
    // From here on the descriptor belongs to spill, on the error returns as well; this function
    // does not close it.
    spill.read_fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot read part results file '" + path + "': " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return bad("it is not a regular file");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const auto unreadable = [&] {
        return errno == 0 ? bad("it changed while it was read")
                          : "cannot read part results file '" + path + "': " + std::strerror(errno);
    };
    results_header h{};
    if (size >= sizeof h && !read_at(fd, &h, sizeof h, 0)) return unreadable();
    if (size < sizeof h || std::memcmp(h.magic, results_magic, sizeof h.magic) != 0)
        return bad("it is not a part results file (written by --part)");
    // Checked before the version, because version 1 in the other byte order would read as 16777216
    // and be reported as an unknown version.
    if (h.byte_order != byte_order_mark) return bad("its byte order is not this machine's");
    if (h.version != results_version)
        return bad("it has format version " + std::to_string(h.version) + "; this program reads version " +
                   std::to_string(results_version) + " (map the part again with --part)");
    if (index_bytes_checksum(&h, offsetof(results_header, header_checksum)) != h.header_checksum)
        return bad("its header checksum does not match");
    results_trailer t{};
    // With at least 96 bytes the trailer cannot overlap the header, and the subtractions of sizeof
    // t cannot wrap.
    if (size < sizeof h + sizeof t) return bad("it is truncated: " + std::to_string(size) + " bytes");
    if (!read_at(fd, &t, sizeof t, size - sizeof t)) return unreadable();
    if (index_bytes_checksum(&t, offsetof(results_trailer, trailer_checksum)) != t.trailer_checksum)
        return bad("its trailer checksum does not match (the file is truncated or damaged)");
    const uint64_t body_end = size - sizeof t;
    // The table must fill the space up to the trailer exactly: offsets_at 1000 and body_end 1024
    // leave 24 bytes, so n_queries must be 3. Dividing the space avoids n_queries * 8, which could
    // wrap for a damaged count, and bounds the resize below by the file's size.
    if (t.offsets_at < sizeof h || t.offsets_at > body_end || (body_end - t.offsets_at) / 8 != t.n_queries ||
        (body_end - t.offsets_at) % 8 != 0)
        return bad("its table of queries does not fit the file");
    uint64_t sum = 0;
    if (!body_checksum(fd, sizeof h, body_end, sum)) return unreadable();
    if (sum != t.body_checksum) return bad("its checksum does not match");
    spill.offsets.resize(t.n_queries);
    if (!read_at(fd, spill.offsets.data(), t.n_queries * 8, t.offsets_at)) return unreadable();
    // The 8 bytes are the two uint32 sizes that begin a query's lists; they must fit before the
    // table.
    for (const uint64_t at : spill.offsets)
        if (at < sizeof h || at + 8 > t.offsets_at) return bad("the lists of a query lie outside the file");
    // Set only after the checks have passed, so on an error id and n_queries keep the caller's
    // values.
    id = {h.index_size, h.index_checksum, h.part, h.n_parts, h.filter_cutoff, h.unique};
    n_queries = t.n_queries;
    spill.path = path;
    spill.queries = t.n_queries;
    return {};
}

// Writing and opening part results files.
#include "store/part_results_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "store/container.hpp"

// Writes one part's lists front to back and opens such a file again after checking it.
// begin_part_results reserves 96 zero bytes, the lists then go out through the spill while a hook
// adds them to a running checksum, and finish_part_results appends the offset table and the
// trailer and fills in the header last. open_part_results checks sizes and positions before it
// uses them. The structs go to disk as raw memory, hence the fixed byte order.
static_assert(std::endian::native == std::endian::little, "the part results file is little-endian");

namespace {
constexpr char results_magic[8] = {'\x89', 'K', 'L', 'V', 'N', 'A', 'M', '\n'};
constexpr uint64_t read_block = uint64_t{1} << 22;  // of the body's checksum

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
    uint64_t n_queries;
    uint64_t queries_low;   // the queries' fingerprint
    uint64_t queries_high;
    uint64_t reserved[2];
    uint64_t header_checksum;  // of the 88 bytes before it
};
static_assert(sizeof(results_header) == 96);

// Where the version is, in every version.
struct results_start {
    // The same first 16 bytes as results_header, so that another version is told apart before a
    // header of this version's size is read.
    char magic[8];
    uint32_t version;
    uint32_t byte_order;
};

struct results_trailer {
    uint64_t n_queries;
    uint64_t offsets_at;
    uint64_t body_checksum;     // of the bytes between header and trailer
    uint64_t trailer_checksum;  // of the 24 bytes before it
};
static_assert(sizeof(results_trailer) == 32);

// The checksum of bytes [from, to) of the file. false when the file cannot
// be read (errno set, 0 at its end).
bool body_checksum(int fd, uint64_t from, uint64_t to, uint64_t &sum) {
    // Holds at most 4 MiB at a time: a body of 10 MiB is read as 4, 4 and 2. The difference is
    // unsigned, so to must not be below from; when they are equal nothing is read.
    std::vector<char> block(static_cast<size_t>(std::min(read_block, to - from)));
    checksum_stream st;
    for (uint64_t at = from; at < to;) {
        const uint64_t n = std::min(read_block, to - at);
        if (!read_at(fd, block.data(), n, at)) return false;
        st.add(block.data(), n);
        at += n;
    }
    sum = st.finish();
    return true;
}
}  // namespace

struct part_results_sum {
    checksum_stream state;
};

void part_results_sum_free::operator()(part_results_sum *s) const { delete s; }

void begin_part_results(part_results_output &w, output_set &out, const part_results_identity &id) {
    w.id = id;
    w.file.out = &out;
    // spill points into w itself, so w must stay at its address until the file is finished.
    w.spill.file = &w.file;
    w.sum.reset(new part_results_sum);
    checksum_stream *st = &w.sum->state;
    w.file.appended = [st](std::string_view bytes) { st->add(bytes.data(), bytes.size()); };
    // the header is written last, with the queries' fingerprint
    const results_header space{};
    // These bytes bypass the appended hook, as the body checksum starts after the header. Counting
    // them in written makes the list offsets positions in the file, from 96 on.
    write_output(out, 0, std::string_view(reinterpret_cast<const char *>(&space), sizeof space));
    w.file.written = sizeof space;
}

std::string finish_part_results(part_results_output &w, const query_fingerprint &queries) {
    output_set &out = *w.file.out;
    output_file &f = out.files.front();
    const std::string path = f.path;
    const auto fail = [&](const std::string &why) {
        discard_outputs(out);
        return "cannot write part results file '" + path + "': " + why;
    };
    std::vector<uint64_t> &offsets = w.spill.offsets;
    // every query mapped has its entry
    if (offsets.size() != queries.queries ||
        std::find(offsets.begin(), offsets.end(), spill_missing) != offsets.end()) {
        discard_outputs(out);
        return "internal error: part results file '" + path + "': the lists of a query are missing";
    }
    const uint64_t offsets_at = w.file.written;
    const std::string_view table(reinterpret_cast<const char *>(offsets.data()), offsets.size() * sizeof(uint64_t));
    // write_output does not feed the checksum, so the table is added by hand, before finish()
    // below. With 3 queries and offsets_at 1000, the trailer starts at 1024 and the file ends at
    // 1056.
    w.file.appended(table);
    write_output(out, 0, table);
    results_trailer t{queries.queries, offsets_at, w.sum->state.finish(), 0};
    t.trailer_checksum = sealed_checksum(t);
    write_output(out, 0, std::string_view(reinterpret_cast<const char *>(&t), sizeof t));
    flush_outputs(out);
    // The writes above are not checked one by one. Until the header goes in below, the file starts
    // with zeros and open_part_results refuses it by its magic.
    if (f.write_errno != 0) return fail(std::strerror(f.write_errno));

    results_header h{};
    std::memcpy(h.magic, results_magic, sizeof h.magic);
    h.version = part_results_version;
    h.byte_order = byte_order_mark;
    h.index_size = w.id.index_size;
    h.index_checksum = w.id.index_checksum;
    h.part = w.id.part;
    h.n_parts = w.id.n_parts;
    h.filter_cutoff = w.id.filter_cutoff;
    h.unique = w.id.unique;
    h.n_queries = queries.queries;
    h.queries_low = queries.low;
    h.queries_high = queries.high;
    h.header_checksum = sealed_checksum(h);
    if (!write_at(f.fd, &h, sizeof h, 0)) return fail(std::strerror(errno));
    return commit_outputs(out);
}

std::string open_part_results(const std::string &path, spill_file &file, part_lists &spill,
                              part_results_identity &id) {
    const auto bad = [&](const std::string &why) { return "part results file '" + path + "' cannot be used: " + why; };
    close_spill_file(file);
    file.path = path;
    spill.file = &file;
    // O_NONBLOCK keeps the open from waiting for a writer when path is a FIFO, which the regular
    // file test then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "cannot open part results file '" + path + "': " + std::strerror(errno);
    file.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot read part results file '" + path + "': " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return bad("it is not a regular file");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // read_at leaves errno at 0 when it meets the end of the file, which means that the file has
    // shrunk since fstat.
    const auto unreadable = [&] {
        return errno == 0 ? bad("it changed while it was read")
                          : "cannot read part results file '" + path + "': " + std::strerror(errno);
    };
    results_start s{};
    if (size >= sizeof s && !read_at(fd, &s, sizeof s, 0)) return unreadable();
    if (size < sizeof s || std::memcmp(s.magic, results_magic, sizeof s.magic) != 0)
        return bad("it is not a part results file (written by --part)");
    // Tested before the version, which would be misread in the other byte order: 2 would appear as
    // 33554432.
    if (s.byte_order != byte_order_mark) return bad("its byte order is not this machine's");
    if (s.version != part_results_version)
        return bad("it has format version " + std::to_string(s.version) + "; this program reads version " +
                   std::to_string(part_results_version) + " (map the part again with --part)");
    results_header h{};
    results_trailer t{};
    if (size < sizeof h + sizeof t) return bad("it is truncated: " + std::to_string(size) + " bytes");
    if (!read_at(fd, &h, sizeof h, 0)) return unreadable();
    if (sealed_checksum(h) != h.header_checksum)
        return bad("its header checksum does not match");
    if (!read_at(fd, &t, sizeof t, size - sizeof t)) return unreadable();
    if (sealed_checksum(t) != t.trailer_checksum)
        return bad("its trailer checksum does not match (the file is truncated or damaged)");
    // In a file of 1056 bytes this is 1024, and a table from 1000 must hold 3 queries. The test
    // below compares before it subtracts, which could wrap, and divides the size because 2^61 + 3
    // queries times 8 would wrap to 24 and pass.
    const uint64_t body_end = size - sizeof t;
    // the table of queries fills the end of the body exactly, so its size is bounded by the file's
    if (t.offsets_at < sizeof h || t.offsets_at > body_end || (body_end - t.offsets_at) % 8 != 0 ||
        (body_end - t.offsets_at) / 8 != t.n_queries || t.n_queries != h.n_queries)
        return bad("its table of queries does not fit the file");
    uint64_t sum = 0;
    if (!body_checksum(fd, sizeof h, body_end, sum)) return unreadable();
    if (sum != t.body_checksum) return bad("its checksum does not match");
    spill.offsets.resize(t.n_queries);
    if (t.n_queries > 0 && !read_at(fd, spill.offsets.data(), t.n_queries * 8, t.offsets_at)) return unreadable();
    // A query's lists need at least their two 8-byte sizes before the table: with offsets_at 1000,
    // an offset of 984 passes and 985 does not.
    for (const uint64_t at : spill.offsets)
        if (at != spill_no_nams && (at < sizeof h || at > t.offsets_at || t.offsets_at - at < 2 * sizeof(uint64_t)))
            return bad("the lists of a query lie outside the file");
    // id is set only when the checks have passed, whereas file and spill may already be changed
    // after an error.
    id = {h.index_size, h.index_checksum, h.part, h.n_parts, h.filter_cutoff, h.unique};
    spill.lists_end = t.offsets_at;
    spill.queries = {h.n_queries, h.queries_low, h.queries_high};
    return {};
}

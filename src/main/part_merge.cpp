// Spilling the NAM lists of a part and merging those of all parts.
#include "part_merge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "nams.hpp"

namespace {
// Marks a query number that no batch has stored; 0 cannot serve, since it is where the first
// record begins.
constexpr uint64_t no_offset = ~uint64_t{0};

// A query's record: the two list sizes, then the forward and the reverse
// NAMs, in the layout of struct nam.
void append_lists(std::string &out, const query_nams &q) {
    // The sizes go first so that append_spilled knows how many bytes follow; a query without NAMs
    // still takes 8 bytes.
    const uint32_t sizes[2] = {static_cast<uint32_t>(q.forward.size()), static_cast<uint32_t>(q.reverse.size())};
    out.append(reinterpret_cast<const char *>(sizes), sizeof sizes);
    out.append(reinterpret_cast<const char *>(q.forward.data()), q.forward.size() * sizeof(nam));
    out.append(reinterpret_cast<const char *>(q.reverse.data()), q.reverse.size() * sizeof(nam));
}

// Loops because pread may return fewer bytes than asked. The end of the file (0 bytes) throws just
// as a read error does, so a truncated record never passes for a complete one.
void read_exactly(int fd, void *to, size_t n, uint64_t at) {
    auto *p = static_cast<char *>(to);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("a temporary file of the parts could not be read back");
        p += got;
        n -= static_cast<size_t>(got);
        at += static_cast<uint64_t>(got);
    }
}

void append_spilled(int fd, uint64_t at, std::vector<nam> &fw, std::vector<nam> &rc) {
    uint32_t sizes[2];
    read_exactly(fd, sizes, sizeof sizes, at);
    at += sizeof sizes;
    // The lists may already hold NAMs of earlier parts, so the new ones go behind them.
    const size_t f0 = fw.size(), r0 = rc.size();
    fw.resize(f0 + sizes[0]);
    rc.resize(r0 + sizes[1]);
    if (sizes[0] > 0) read_exactly(fd, fw.data() + f0, sizes[0] * sizeof(nam), at);
    at += uint64_t{sizes[0]} * sizeof(nam);
    if (sizes[1] > 0) read_exactly(fd, rc.data() + r0, sizes[1] * sizeof(nam), at);
}
}  // namespace

std::string open_spill(nam_spill &spill, const std::string &dir, size_t part, const std::vector<input_file> &inputs) {
    return open_outputs({dir + "/kelvane-part-" + std::to_string(part) + ".nams"}, inputs, spill.file);
}

// The records are serialized into per-thread buffers before the lock is taken, so threads wait for
// each other only while offsets are assigned and bytes appended.
void spill_batch(nam_spill &spill, uint64_t first_q_id, const query_nams *nams, size_t n) {
    thread_local std::string bytes;
    thread_local std::vector<uint64_t> sizes;
    bytes.clear();
    sizes.resize(n);
    for (size_t j = 0; j < n; ++j) {
        const size_t before = bytes.size();
        append_lists(bytes, nams[j]);
        sizes[j] = bytes.size() - before;
    }
    std::lock_guard<std::mutex> lock(spill.m);
    // Batches may arrive in any order; the numbers skipped here keep no_offset until their own
    // batch comes.
    if (spill.offsets.size() < first_q_id + n) spill.offsets.resize(first_q_id + n, no_offset);
    // Offsets and write must stay under one lock, so that file order matches them. With 1000 bytes
    // written, two queries without NAMs get offsets 1000 and 1008, and written becomes 1016.
    uint64_t at = spill.written;
    for (size_t j = 0; j < n; ++j) {
        spill.offsets[first_q_id + j] = at;
        at += sizes[j];
    }
    if (!write_output(spill.file, 0, bytes)) spill.failed.store(true);
    spill.written = at;
    // A thread_local buffer keeps its capacity between batches, so one above 16 MiB is released.
    if (bytes.capacity() > (size_t{1} << 24)) std::string().swap(bytes);
}

std::string finish_spill(nam_spill &spill) {
    flush_outputs(spill.file);
    output_file &f = spill.file.files.front();
    if (f.write_errno != 0)
        return "cannot write temporary file '" + f.temp_path + "' of the reference parts: " + std::strerror(f.write_errno);
    // Opened only after the flush, and by its temporary name, as the spill is never renamed.
    spill.read_fd = ::open(f.temp_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (spill.read_fd < 0)
        return "cannot read temporary file '" + f.temp_path + "' of the reference parts: " + std::strerror(errno);
    return "";
}

void discard_spill(nam_spill &spill) {
    if (spill.read_fd >= 0) ::close(spill.read_fd);
    // Reset so that a second call does not close a descriptor number reused since.
    spill.read_fd = -1;
    discard_outputs(spill.file);
}

void merge_part_nams(const std::vector<nam_spill *> &spills, uint64_t q_id, query_nams &nams) {
    nams.forward.clear();
    nams.reverse.clear();
    for (const nam_spill *spill : spills)
        if (q_id < spill->offsets.size() && spill->offsets[q_id] != no_offset)
            append_spilled(spill->read_fd, spill->offsets[q_id], nams.forward, nams.reverse);
    // no NAM of one part has the ends of another's, so this only sorts
    remove_duplicates_in_place(nams.forward);
    remove_duplicates_in_place(nams.reverse);
}

std::string spill_directory(const run_settings &s) {
    // An empty TMPDIR counts as unset.
    if (const char *t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') return t;
    if (s.exalto_output) return s.output_file_name;
    const std::string &out = s.output_file_name;
    if (out.empty() || out == standard_output_name) return ".";
    const size_t slash = out.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/out" the slash is at 0 and substr would give an empty name, hence "/"; "a/b" gives
    // "a".
    return slash == 0 ? "/" : out.substr(0, slash);
}

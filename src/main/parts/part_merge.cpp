// Spilling the NAM lists of a part and merging those of all parts.
#include "parts/part_merge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "match/nams.hpp"
#include "store/container.hpp"

namespace {
// The write buffer of the temporary file while a pass runs.
constexpr size_t spill_buffer_bytes = size_t{1} << 20;

// A query's record: the two list sizes (64 bits each), then the forward and
// the reverse NAMs, in the layout of struct nam.
void append_lists(std::string &out, const query_nams &q) {
    // 3 forward and 2 reverse NAMs make 16 bytes of sizes and then 5 * sizeof(nam) bytes. The NAMs
    // are copied as raw memory, so append_spilled can read them only with the same struct nam and
    // byte order.
    const uint64_t sizes[2] = {q.forward.size(), q.reverse.size()};
    out.append(reinterpret_cast<const char *>(sizes), sizeof sizes);
    out.append(reinterpret_cast<const char *>(q.forward.data()), q.forward.size() * sizeof(nam));
    out.append(reinterpret_cast<const char *>(q.reverse.data()), q.reverse.size() * sizeof(nam));
}

bool write_at(int fd, const char *p, size_t n, uint64_t at, int &error) {
    // The leading :: picks the global function of four arguments; without it the name would find
    // this one. errno is saved at once, before another call can change it.
    if (::write_at(fd, p, n, at)) return true;
    error = errno;
    return false;
}

// Writes out the buffer of the temporary file, which ends at file.written.
void flush_buffer(spill_file &file) {
    // file.written counts the buffered bytes too, so the buffer belongs that much further back:
    // with 1,500,000 written and 500,000 buffered it goes to offset 1,000,000. After a first error
    // nothing more is written and the buffer is just dropped; end_spill_pass reports that error.
    if (file.buffer.empty()) return;
    if (file.write_errno == 0)
        write_at(file.fd, file.buffer.data(), file.buffer.size(), file.written - file.buffer.size(), file.write_errno);
    file.buffer.clear();
}

// The one line of a spill that cannot be used: a part results file is the
// user's, named; the run's own temporary file holds what this run wrote.
[[noreturn]] void unusable(const spill_file &file, const std::string &why) {
    if (file.path.empty()) throw std::runtime_error("internal error: the temporary file of the reference parts' lists: " + why);
    throw std::runtime_error("part results file '" + file.path + "' cannot be used: " + why);
}

void read_exactly(const spill_file &file, void *to, uint64_t n, uint64_t at) {
    // A failed read that leaves errno at 0 is taken as the end of the file, any other value as a
    // read error with its own text.
    if (read_at(file.fd, to, n, at)) return;
    if (errno == 0) unusable(file, "it ends before the lists of a query (it changed while it was read)");
    const std::string why = std::strerror(errno);
    if (file.path.empty())
        throw std::runtime_error("cannot read back the temporary file of the reference parts' lists in " + file.where +
                                 ": " + why);
    throw std::runtime_error("cannot read part results file '" + file.path + "': " + why);
}

std::string query_number_text(uint64_t q_id) { return "query " + std::to_string(q_id + 1); }

// Appends the lists of query q_id at offset at; their sizes are checked
// against the end of the lists before anything is allocated.
void append_spilled(const part_lists &spill, uint64_t q_id, uint64_t at, std::vector<nam> &fw, std::vector<nam> &rc) {
    const spill_file &file = *spill.file;
    uint64_t sizes[2];
    // The comparisons subtract rather than add, so huge offsets or sizes from a damaged file
    // cannot overflow and slip through. With room for 10 NAMs, sizes of 7 and 4 are refused
    // because 4 > 10 - 7.
    if (at > spill.lists_end || spill.lists_end - at < sizeof sizes)
        unusable(file, "the lists of " + query_number_text(q_id) + " lie outside its lists");
    read_exactly(file, sizes, sizeof sizes, at);
    at += sizeof sizes;
    const uint64_t room = (spill.lists_end - at) / sizeof(nam);
    if (sizes[0] > room || sizes[1] > room - sizes[0])
        unusable(file, "the lists of " + query_number_text(q_id) + " claim " + std::to_string(sizes[0]) + " and " +
                           std::to_string(sizes[1]) + " NAMs, more than it holds");
    // The lists are added behind those of earlier parts; f0 and r0 mark where this part's NAMs
    // begin. A list of size 0 is not read at all.
    const size_t f0 = fw.size(), r0 = rc.size();
    fw.resize(f0 + sizes[0]);
    rc.resize(r0 + sizes[1]);
    if (sizes[0] > 0) read_exactly(file, fw.data() + f0, sizes[0] * sizeof(nam), at);
    at += sizes[0] * sizeof(nam);
    if (sizes[1] > 0) read_exactly(file, rc.data() + r0, sizes[1] * sizeof(nam), at);
}

// A NAM of a part results file lies on a reference of the index, within it
// and within the query, as every NAM a run makes.
void check_nams(const spill_file &file, uint64_t q_id, const nam *begin, const nam *end, uint32_t query_length,
                const std::vector<uint32_t> &ref_lengths) {
    for (const nam *n = begin; n != end; ++n) {
        const std::string which = "a NAM of " + query_number_text(q_id);
        // Must be the first test, as ref_id indexes ref_lengths further down.
        if (n->ref_id >= ref_lengths.size())
            unusable(file, which + " names reference number " + std::to_string(n->ref_id) + "; the index holds " +
                               std::to_string(ref_lengths.size()));
        // Starts must lie below the length, while ends may equal it, being one past the last base:
        // on a query of 100 bases, a start of 99 with an end of 100 passes and a start of 100 does
        // not.
        if (n->query_s >= query_length || n->query_e > query_length)
            unusable(file, which + " spans query bases " + std::to_string(n->query_s) + " to " +
                               std::to_string(n->query_e) + " of its " + std::to_string(query_length) +
                               " (another query file?)");
        if (n->ref_s >= ref_lengths[n->ref_id] || n->ref_e > ref_lengths[n->ref_id])
            unusable(file, which + " spans bases " + std::to_string(n->ref_s) + " to " + std::to_string(n->ref_e) +
                               " of reference number " + std::to_string(n->ref_id) + " of " +
                               std::to_string(ref_lengths[n->ref_id]) + " bases");
    }
}
}  // namespace

std::string open_spill_file(spill_file &file, const temporary_folder &folder) {
    // Lets a spill_file be opened again without leaking its descriptor; the counters below are
    // reset for the same reason, as offsets start again at 0 in a new file.
    close_spill_file(file);
    std::string error;
    file.fd = open_private_temporary(folder, "the NAM lists of the reference parts", error);
    file.where = folder.why == "TMPDIR" ? "TMPDIR '" + folder.dir + "'" : "'" + folder.dir + "' (" + folder.why + ")";
    file.written = 0;
    file.write_errno = 0;
    return file.fd < 0 ? error : "";
}

void begin_spill_pass(spill_file &file) {
    // Only the temporary file is buffered here; bytes for file.out go straight to write_output.
    // The reserved size is the limit spill_batch keeps to, so the buffer does not grow while a
    // pass runs.
    if (file.out == nullptr) file.buffer.reserve(spill_buffer_bytes);
}

std::string end_spill_pass(spill_file &file) {
    if (file.out != nullptr) return "";
    // Lists still in the buffer cannot be read back through fd, so a pass must end here before its
    // lists are merged.
    flush_buffer(file);
    // Swapping with an empty vector gives the memory back; clear() would keep it allocated.
    std::vector<char>().swap(file.buffer);
    if (file.write_errno != 0)
        return "cannot write the temporary file of the reference parts' lists in " + file.where + ": " +
               std::strerror(file.write_errno);
    return "";
}

void close_spill_file(spill_file &file) {
    if (file.fd >= 0) ::close(file.fd);
    // Makes a second call harmless: a descriptor already closed is not closed again.
    file.fd = -1;
    std::vector<char>().swap(file.buffer);
}

// Call it after the pass has ended, when w.queries is set. The file is shared by pointer and must
// outlive the lists. lists_end keeps its default of UINT64_MAX, so for these lists the size checks
// set no real limit.
part_lists written_lists(spill_writer &&w) {
    part_lists lists;
    lists.file = w.file;
    lists.offsets = std::move(w.offsets);
    lists.queries = w.queries;
    return lists;
}

void spill_batch(spill_writer &spill, uint64_t first_q_id, const query_nams *nams, size_t n) {
    // The records are built before the lock is taken, so threads wait for each other only while
    // offsets are given out and bytes appended. Both buffers are kept per thread to save
    // allocations from batch to batch.
    thread_local std::string bytes;
    thread_local std::vector<uint64_t> sizes;
    bytes.clear();
    sizes.resize(n);
    for (size_t j = 0; j < n; ++j) {
        const size_t before = bytes.size();
        // A query without NAMs adds no bytes. Any other record has at least its 16 bytes of sizes,
        // so a size of 0 can only mean "no NAMs".
        if (!nams[j].forward.empty() || !nams[j].reverse.empty()) append_lists(bytes, nams[j]);
        sizes[j] = bytes.size() - before;
    }
    spill_file &file = *spill.file;
    std::lock_guard<std::mutex> lock(file.m);
    // Batches may arrive out of order. If queries 200 to 299 come first, offsets grows to 300
    // entries and 0 to 199 stay spill_missing until their own batch fills them in.
    if (spill.offsets.size() < first_q_id + n) spill.offsets.resize(first_q_id + n, spill_missing);
    uint64_t at = file.written;
    for (size_t j = 0; j < n; ++j) {
        // With 1000 bytes written and records of 300, 0 and 200 bytes, the entries become 1000,
        // spill_no_nams and 1300, and at ends at 1500.
        spill.offsets[first_q_id + j] = sizes[j] == 0 ? spill_no_nams : at;
        at += sizes[j];
    }
    if (!bytes.empty()) {
        // Called under the lock, so that it sees the bytes in the order they have in the file.
        if (file.appended) file.appended(bytes);
        if (file.out != nullptr) {
            write_output(*file.out, 0, bytes);
        } else if (file.buffer.size() + bytes.size() > spill_buffer_bytes) {
            // The buffer goes out first, then this batch directly behind it without being copied.
            // file.written must not be advanced before this, as both offsets are taken from it.
            flush_buffer(file);
            if (file.write_errno == 0) write_at(file.fd, bytes.data(), bytes.size(), file.written, file.write_errno);
        } else {
            file.buffer.insert(file.buffer.end(), bytes.begin(), bytes.end());
        }
    }
    // Advanced even after a write error, which keeps the offsets consistent; the pass then fails
    // as a whole in end_spill_pass.
    file.written = at;
    // One unusually large batch would otherwise keep more than 16 MiB tied up in each thread that
    // met one.
    if (bytes.capacity() > (size_t{1} << 24)) std::string().swap(bytes);
}

void merge_part_nams(const std::vector<const part_lists *> &parts, uint64_t q_id, uint32_t query_length,
                     const std::vector<uint32_t> &ref_lengths, query_nams &nams) {
    nams.forward.clear();
    nams.reverse.clear();
    for (const part_lists *spill : parts) {
        // a query the part's pass did not map: the run tells the queries apart at its end
        if (q_id >= spill->queries.queries) continue;
        // A query past the end of offsets counts as missing, like an entry never filled in. Both
        // are errors, unlike spill_no_nams, because the part claims to have mapped the query.
        const uint64_t at = q_id < spill->offsets.size() ? spill->offsets[q_id] : spill_missing;
        if (at == spill_no_nams) continue;
        if (at == spill_missing) unusable(*spill->file, query_number_text(q_id) + " has no entry in the lists of a part");
        const size_t f0 = nams.forward.size(), r0 = nams.reverse.size();
        append_spilled(*spill, q_id, at, nams.forward, nams.reverse);
        // Only a named part results file is checked, and only the NAMs just added, from f0 and r0
        // on; the temporary file holds what this same run wrote.
        if (!spill->file->path.empty()) {
            check_nams(*spill->file, q_id, nams.forward.data() + f0, nams.forward.data() + nams.forward.size(),
                       query_length, ref_lengths);
            check_nams(*spill->file, q_id, nams.reverse.data() + r0, nams.reverse.data() + nams.reverse.size(),
                       query_length, ref_lengths);
        }
    }
    // no NAM of one part has the ends of another's, so this only sorts
    remove_duplicates_in_place(nams.forward);
    remove_duplicates_in_place(nams.reverse);
}

nam_sink spill_sink(spill_writer &w) {
    nam_sink sink;
    // Holds w by reference, so w must outlive the sink. Each text is reset to an empty one that
    // carries only the number of bases, since this pass makes no records.
    sink.take = [&w](const batch_context &, const query_batch &b, query_nams *nams, query_text *text) {
        spill_batch(w, b.first, nams, b.n);
        for (size_t j = 0; j < b.n; ++j) {
            text[j] = query_text{};
            text[j].bases = b.queries[j].sequence->size();
        }
    };
    sink.queries_mapped = [&w](const query_fingerprint &mapped) { w.queries = mapped; };
    return sink;
}

nam_sink spilled_sink(std::vector<spill_writer> &writers) {
    nam_sink sink;
    // Leaves the NAMs alone: the source has already spilled them, part by part, and spilling here
    // would store them twice.
    sink.take = [](const batch_context &, const query_batch &b, query_nams *, query_text *text) {
        for (size_t j = 0; j < b.n; ++j) {
            text[j] = query_text{};
            text[j].bases = b.queries[j].sequence->size();
        }
    };
    sink.queries_mapped = [&writers](const query_fingerprint &mapped) {
        for (spill_writer &w : writers) w.queries = mapped;
    };
    return sink;
}

namespace {
// The line refusing the records of queries other than those the lists of
// part were made of; empty: the same queries.
std::string other_queries(const part_lists &part, const query_fingerprint &mapped, const std::string &query_file) {
    // Compares the whole fingerprint; what follows only chooses the message. An empty path means
    // the run's own temporary file, so the query file must have changed between its passes. For a
    // part results file, a differing number of queries is told apart from the same number of other
    // queries.
    if (part.queries == mapped) return {};
    const std::string &results = part.file->path;
    const std::string query = "query file '" + query_file + "'";
    const uint64_t made = part.queries.queries;
    if (results.empty())
        return query + " changed while the run read it again: the parts were mapped for " + with_thousands(made) +
               (made == 1 ? " query" : " queries") + ", the records were to be written for " +
               with_thousands(mapped.queries) + (mapped.queries == made ? " other ones" : "") +
               " (a query file must stay as it is until the run ends)";
    if (made != mapped.queries)
        return query + " holds " + std::to_string(mapped.queries) + (mapped.queries == 1 ? " query" : " queries") +
               "; part results file '" + results + "' holds the lists of " + std::to_string(made) +
               " (of other queries)";
    return query + " holds other queries than part results file '" + results +
           "' was mapped for (their names or sequences differ)";
}
}  // namespace

nam_source merged_parts(const std::vector<const part_lists *> &parts, const std::string &query_file) {
    nam_source source;
    // Copies the pointers, not the lists: the part_lists and their files must live until the run
    // ends. b.first + j is the query's number in the whole run, the same number spill_batch filed
    // it under, so the queries must come in the same order as in the parts' passes.
    source.lists = [parts](const batch_context &c, const query_batch &b, query_nams *nams) {
        for (size_t j = 0; j < b.n; ++j) {
            merge_part_nams(parts, b.first + j, static_cast<uint32_t>(b.queries[j].sequence->size()),
                            c.refs.lengths, nams[j]);
            // the notices of a single run: one as the lookups of each strand begin
            if (c.m.unique) {
                write_unique_notice(c.m.notices);
                write_unique_notice(c.m.notices);
            }
        }
    };
    // Needed because merge_part_nams skips queries beyond those of a part without a word. Asked
    // with the queries the run has mapped, it returns the first part's mismatch, or an empty
    // string when all agree.
    source.check_queries = [parts, query_file](const query_fingerprint &mapped) {
        for (const part_lists *part : parts)
            if (std::string e = other_queries(*part, mapped, query_file); !e.empty()) return e;
        return std::string();
    };
    return source;
}

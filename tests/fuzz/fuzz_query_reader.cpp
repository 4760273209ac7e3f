// Fuzz target: the query reader. The first byte chooses the storage (bit 0:
// gzip; bits 0 and 1: a gzip file cut short, its length from the next byte),
// the chunk size (bits 2-3: 1 to 4 records) and, with bit 4, a small length
// limit from the next byte; the rest is the file. The file is read in small
// chunks and in one large chunk, which must agree, and in packed chunks,
// whose names and sequences must be the same.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "io/query_reader.hpp"

namespace fuzz_query_reader_target {

// Everything one pass over the file delivered.
struct reading {
    std::vector<query_record> records;
    std::string error;    // why the file could not be opened, or the record rejected
    std::string problem;  // a broken reader rule, if any
    bool opened = false;
};

// Reads path in chunks of at most chunk_size records until the reader stops.
inline reading read_all(const std::string &path, size_t chunk_size, uint64_t max_length) {
    reading r;
    query_reader_ptr reader = open_query_reader(path, r.error, max_length);
    if (!reader) {
        if (r.error.empty()) r.problem = "a file refused without a reason";
        return r;
    }
    r.opened = true;
    std::vector<query_record> chunk;
    bool first = true;
    size_t last_size = chunk_size;
    // The reader stops after each record at the latest; the bound only
    // guards against a reader that never does.
    for (size_t calls = 0;; ++calls) {
        const bool more = read_query_chunk(*reader, chunk_size, chunk);
        if (!more) {
            if (first) r.problem = "the first chunk was refused";
            if (!chunk.empty()) r.problem = "a refused chunk holds records";
            break;
        }
        if (chunk.size() > chunk_size) r.problem = "a chunk larger than asked for";
        if (!first && chunk.empty()) r.problem = "an empty chunk after the first";
        if (last_size < chunk_size) r.problem = "a chunk after a short chunk";
        if (calls > r.records.size() + 2) r.problem = "the reader does not stop";
        if (!r.problem.empty()) return r;
        last_size = chunk.size();
        first = false;
        for (query_record &rec : chunk) r.records.push_back(std::move(rec));
    }
    if (read_query_chunk(*reader, chunk_size, chunk)) r.problem = "a stopped reader read again";
    r.error = query_reader_error(*reader);
    return r;
}

// The first rule one record breaks, or empty.
inline std::string record_problem(const query_record &rec) {
    for (const char c : rec.name)
        if (c == ' ' || c == '\t' || c == '\n') return "a name with white space";
    if (rec.seq.find('\n') != std::string::npos) return "a sequence with a line break";
    if (!rec.qual.empty() && rec.qual.size() != rec.seq.size())
        return "a quality string of a different length than the sequence";
    return {};
}

// The names and sequences of the records, read in packed chunks of at most
// chunk_size records, as records without comments and qualities.
inline reading read_packed(const std::string &path, size_t chunk_size, uint64_t max_length) {
    reading r;
    query_reader_ptr reader = open_query_reader(path, r.error, max_length);
    if (!reader) return r;
    r.opened = true;
    query_chunk chunk;
    std::string seq;
    for (size_t calls = 0; read_query_chunk(*reader, chunk_size, chunk); ++calls) {
        if (calls > r.records.size() + 2) {
            r.problem = "the packed reader does not stop";
            return r;
        }
        for (size_t i = 0; i < chunk.size(); ++i) {
            unpack_sequence(chunk[i], seq);
            r.records.push_back({std::string(chunk[i].name), "", seq, ""});
        }
    }
    r.error = query_reader_error(*reader);
    return r;
}

inline bool same_records(const std::vector<query_record> &a, const std::vector<query_record> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].comment != b[i].comment || a[i].seq != b[i].seq ||
            a[i].qual != b[i].qual)
            return false;
    return true;
}

// Problems with reading one query file: empty when the reader behaved.
inline std::string check_input(const uint8_t *data, size_t size) {
    fuzz_support::byte_reader in{data, size};
    const uint8_t mode = in.next();
    const bool gzip = (mode & 1) != 0;
    const bool cut = gzip && (mode & 2) != 0;
    const size_t chunk_size = 1 + ((mode >> 2) & 3);
    const size_t keep = cut ? in.next() : SIZE_MAX;
    const uint64_t max_length = (mode & 16) ? in.next() % 40 : max_query_length;
    const std::string text = in.rest();
    const std::string &path = fuzz_support::temp_path();
    size_t full_size = 0;
    const bool written = gzip ? fuzz_support::write_gzip(path, text, keep, full_size)
                              : fuzz_support::write_plain(path, text);
    if (!written) return "cannot write the temporary file";

    const reading small = read_all(path, chunk_size, max_length);
    if (!small.problem.empty()) return small.problem;
    const reading whole = read_all(path, 1 << 20, max_length);
    if (!whole.problem.empty()) return whole.problem;
    if (!same_records(small.records, whole.records) || small.error != whole.error)
        return "reading in chunks of " + std::to_string(chunk_size) +
               " gives other records than reading at once";
    const reading packed = read_packed(path, chunk_size, max_length);
    if (!packed.problem.empty()) return packed.problem;
    bool same_packed = packed.records.size() == whole.records.size() && packed.error == whole.error;
    for (size_t i = 0; same_packed && i < packed.records.size(); ++i)
        same_packed = packed.records[i].name == whole.records[i].name && packed.records[i].seq == whole.records[i].seq;
    if (!same_packed) return "packed chunks give other names or sequences than the records";
    for (const query_record &rec : whole.records) {
        if (const std::string p = record_problem(rec); !p.empty()) return p;
        if (rec.seq.size() > max_length) return "a record longer than the limit";
    }
    if (!whole.error.empty()) {
        if (whole.error.find('\n') != std::string::npos) return "a multi-line error";
        if (whole.error.find(path) == std::string::npos) return "the error does not name the file";
        if (whole.opened && whole.error.find("record ") == std::string::npos)
            return "a read error that does not name the record";
    }
    if (cut && fuzz_support::is_truncated_gzip(keep, full_size) && whole.error.empty())
        return "a truncated gzip file was read without an error";
    return {};
}

}  // namespace fuzz_query_reader_target

KELVANE_FUZZ_ENTRY(fuzz_query_reader_target::check_input)

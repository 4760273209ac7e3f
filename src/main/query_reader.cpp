// The query reader: FASTA and FASTQ records, read strictly, from a plain or
// gzip-compressed file, with read errors kept.
#include "query_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input_files.hpp"

namespace {
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_blank_line(const std::string &line) {
    for (const char c : line)
        if (!is_blank(static_cast<unsigned char>(c))) return false;
    return true;
}

constexpr size_t read_block = 1 << 20;
}  // namespace

struct query_reader {
    std::string path;
    std::string kind = "query";  // what the file is, for the messages
    input_stream_ptr file;
    uint64_t max_length = max_query_length;
    // the lines of the file
    std::vector<char> buf = std::vector<char>(read_block);
    size_t pos = 0, end = 0;
    bool at_end = false;
    uint64_t line_no = 0;
    std::string line;         // the current line
    bool line_is_next = false;  // line is a header line read ahead, not yet used
    bool cut = false;         // the current line was cut short: it is too long
    // the records
    uint64_t records_read = 0;
    bool stopped = false;
    bool have_lookahead = false;
    query_record lookahead;
    query_record scratch;  // the record being read into a packed chunk
    std::string error;
};

void query_reader_closer::operator()(query_reader *r) const { delete r; }

query_reader_ptr open_query_reader(const std::string &path, std::string &error,
                                   uint64_t max_length) {
    // "-" is standard input, plain or gzip as any file. A copy of the
    // descriptor, so that closing the reader leaves fd 0 alone.
    std::string why;
    input_stream_ptr f;
    if (path == "-") {
        const int fd = dup(STDIN_FILENO);
        if (fd >= 0) f = open_input_descriptor(fd, why);
        else why = std::strerror(errno);
    } else {
        f = open_input_stream(path, why);
    }
    if (f == nullptr) {
        error = "cannot open query file '" + path + "': " + why;
        return nullptr;
    }
    return open_record_reader(std::move(f), path, "query", error, max_length);
}

query_reader_ptr open_record_reader(input_stream_ptr f, const std::string &path, const std::string &kind,
                                    std::string &error, uint64_t max_length) {
    // A file that is not FASTA or FASTQ would otherwise pass as one with few
    // or no records.
    int c = 0;
    do {
        c = input_getc(*f);
    } while (c >= 0 && is_blank(c));
    if (c < 0) {
        if (!input_error(*f).empty()) {
            error = "cannot read " + kind + " file '" + path + "': " + input_error(*f);
            return nullptr;
        }
    } else if (c != '>' && c != '@') {
        char shown[8];
        std::snprintf(shown, sizeof shown, c >= 0x20 && c < 0x7f ? "'%c'" : "0x%02x", c);
        error = kind + " file '" + path + "' is not FASTA or FASTQ: it begins with " + shown +
                ", not '>' or '@'";
        return nullptr;
    } else {
        input_ungetc(*f, c);
    }
    query_reader_ptr r(new query_reader);
    r->path = path;
    r->kind = kind;
    r->max_length = max_length;
    r->file = std::move(f);
    return r;
}

namespace {
// Reads the next line into r.line, without its line end (a carriage return
// before the newline goes too); false at the end of the file. A line longer
// than cap is cut there (r.cut).
bool read_line(query_reader &r, size_t cap) {
    r.line.clear();
    r.cut = false;
    bool got_any = false;
    for (;;) {
        if (r.pos == r.end) {
            if (r.at_end) break;
            r.pos = 0;
            r.end = read_input(*r.file, r.buf.data(), r.buf.size());
            if (r.end == 0) {
                r.at_end = true;
                // a line cut by a read error or damaged data is not whole
                if (!input_error(*r.file).empty()) return false;
                break;
            }
        }
        got_any = true;
        const char *begin = r.buf.data() + r.pos;
        const size_t avail = r.end - r.pos;
        const auto *nl = static_cast<const char *>(std::memchr(begin, '\n', avail));
        const size_t take = nl != nullptr ? static_cast<size_t>(nl - begin) : avail;
        if (r.line.size() + take > cap) {
            r.line.append(begin, cap - r.line.size());
            r.cut = true;
            return true;
        }
        r.line.append(begin, take);
        if (nl != nullptr) {
            r.pos += take + 1;
            break;
        }
        r.pos = r.end;
    }
    if (!got_any) return false;
    ++r.line_no;
    if (!r.line.empty() && r.line.back() == '\r') r.line.pop_back();
    return true;
}

// The name of a header line: after the marker up to the first white space;
// the comment is the rest after that one white-space character.
void parse_header(const std::string &line, query_record &rec) {
    size_t stop = 1;
    while (stop < line.size() && !is_blank(static_cast<unsigned char>(line[stop]))) ++stop;
    rec.name.assign(line, 1, stop - 1);
    rec.comment.assign(stop < line.size() ? line.substr(stop + 1) : std::string());
}

// Reads the next record; false at the end of the file or on a rejected
// record (then r.error says which).
bool next_record(query_reader &r, query_record &rec) {
    const uint64_t number = r.records_read + 1;
    const auto reject = [&](const std::string &why) {
        r.error = r.kind + " file '" + r.path + "' record " + std::to_string(number) + ": " + why;
        return false;
    };
    const auto line_ref = [&] { return "line " + std::to_string(r.line_no); };
    const size_t line_cap = r.max_length + 1;
    // A read error or damaged data ends the file early: the record is not whole.
    const auto end_of_file = [&](const std::string &what) {
        if (const std::string &why = input_error(*r.file); !why.empty()) return reject(why);
        return what.empty() ? false : reject(what);
    };

    // the header line, after any blank lines
    for (;;) {
        if (!r.line_is_next && !read_line(r, max_query_length)) return end_of_file("");
        r.line_is_next = false;
        if (!is_blank_line(r.line)) break;
    }
    const char marker = r.line[0];
    if (marker != '>' && marker != '@') {
        char shown[8];
        std::snprintf(shown, sizeof shown, marker >= 0x20 && marker < 0x7f ? "'%c'" : "0x%02x",
                      static_cast<unsigned char>(marker));
        return reject(line_ref() + " is not a header line: it begins with " + shown + ", not '>' or '@'");
    }
    if (r.cut) return reject(line_ref() + ": header line too long");
    const bool fastq = marker == '@';
    parse_header(r.line, rec);
    rec.seq.clear();
    rec.qual.clear();

    // the sequence lines
    size_t seq_lines = 0;
    const auto too_long = [&](size_t length, bool more) {
        return reject("sequence of " + std::string(more ? "more than " : "") + std::to_string(length) +
                      " bases, longer than the limit of " + std::to_string(r.max_length));
    };
    for (;;) {
        if (!read_line(r, line_cap)) {
            if (!fastq && input_error(*r.file).empty()) break;  // the last record of a FASTA file
            return end_of_file(seq_lines == 0 ? "the file ends after the header line, with no sequence"
                                              : "the file ends after the sequence, with no '+' line");
        }
        if (is_blank_line(r.line) && !r.cut) continue;
        const char c = r.line[0];
        if (c == '>' || c == '@') {
            if (fastq) return reject(line_ref() + " begins the next record before this one had its '+' line");
            r.line_is_next = true;
            break;
        }
        if (c == '+') {
            if (!fastq) return reject(line_ref() + ": a '+' line in a FASTA record");
            break;
        }
        if (r.cut || rec.seq.size() + r.line.size() > r.max_length)
            return too_long(rec.seq.size() + r.line.size(), r.cut);
        rec.seq += r.line;
        ++seq_lines;
    }
    if (!fastq) {
        ++r.records_read;
        return true;
    }

    // the quality: as long as the sequence, on one line when the sequence is
    const auto quality_mismatch = [&] {
        return reject("quality string of " + std::to_string(rec.qual.size()) + " characters for a sequence of " +
                      std::to_string(rec.seq.size()) + " bases (" + line_ref() + ")");
    };
    size_t qual_lines = 0;
    while (rec.qual.size() < rec.seq.size()) {
        if (!read_line(r, line_cap))
            return end_of_file(qual_lines == 0 ? "the file ends after the '+' line, with no quality string"
                                               : "the file ends inside the quality string");
        if (r.cut) return quality_mismatch();
        rec.qual += r.line;
        ++qual_lines;
        if (seq_lines <= 1 && rec.qual.size() != rec.seq.size()) return quality_mismatch();
    }
    if (rec.qual.size() != rec.seq.size()) return quality_mismatch();
    ++r.records_read;
    return true;
}
}  // namespace

bool read_query_chunk(query_reader &r, size_t max_records, std::vector<query_record> &chunk) {
    chunk.clear();
    if (r.stopped) return false;
    if (r.have_lookahead) {
        chunk.push_back(std::move(r.lookahead));
        r.have_lookahead = false;
    }
    query_record rec;
    while (chunk.size() < max_records) {
        if (!next_record(r, rec)) {
            r.stopped = true;
            return true;
        }
        chunk.push_back(std::move(rec));
    }
    // Look one record ahead, so that a file that fills its last chunk exactly
    // is known to be exhausted now.
    if (next_record(r, r.lookahead))
        r.have_lookahead = true;
    else
        r.stopped = true;
    return true;
}

namespace {
// Records no larger than this share blocks of shared_block bytes; a larger
// one gets a block of its own size, so that the unused ends of the shared
// blocks stay below an eighth of them.
constexpr size_t shared_block = size_t{4} << 20;
constexpr size_t own_block = shared_block / 8;
// Reading storage kept by the reader after an unusually long record is
// given back.
constexpr size_t kept_scratch = size_t{16} << 20;

// Room for size bytes in the chunk's storage.
char *chunk_room(query_chunk &chunk, size_t size) {
    if (size > own_block) {
        chunk.blocks.emplace_back(new char[size]);
        return chunk.blocks.back().get();
    }
    if (size > chunk.left) {
        chunk.blocks.emplace_back(new char[shared_block]);
        chunk.free = chunk.blocks.back().get();
        chunk.left = shared_block;
    }
    char *at = chunk.free;
    chunk.free += size;
    chunk.left -= size;
    return at;
}
}  // namespace

void add_to_chunk(query_chunk &chunk, const std::string &name, std::string &seq) {
    const bool take_over = seq.size() > own_block && seq.capacity() - seq.size() <= seq.size() / 8;
    char *at = chunk_room(chunk, name.size() + (take_over ? 0 : seq.size()));
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    const char *seq_at = at + name.size();
    const auto seq_size = static_cast<uint32_t>(seq.size());
    if (take_over) {
        chunk.moved.push_back(std::move(seq));
        seq_at = chunk.moved.back().data();
    } else if (!seq.empty()) {
        std::memcpy(at + name.size(), seq.data(), seq.size());
    }
    chunk.entries.push_back({at, seq_at, static_cast<uint32_t>(name.size()), seq_size});
}

void clear_chunk(query_chunk &chunk) {
    std::vector<query_chunk::entry>().swap(chunk.entries);
    std::vector<std::unique_ptr<char[]>>().swap(chunk.blocks);
    std::deque<std::string>().swap(chunk.moved);
    chunk.free = nullptr;
    chunk.left = 0;
}

bool read_query_chunk(query_reader &r, size_t max_records, query_chunk &chunk) {
    clear_chunk(chunk);
    if (r.stopped) return false;
    if (r.have_lookahead) {
        add_to_chunk(chunk, r.lookahead.name, r.lookahead.seq);
        r.lookahead = query_record{};
        r.have_lookahead = false;
    }
    query_record &rec = r.scratch;
    const auto trim_scratch = [&] {
        if (rec.seq.capacity() > kept_scratch || rec.qual.capacity() > kept_scratch) rec = query_record{};
        if (r.line.capacity() > kept_scratch) r.line.shrink_to_fit();  // it may hold the next header
    };
    while (chunk.size() < max_records) {
        if (!next_record(r, rec)) {
            r.stopped = true;
            trim_scratch();
            return true;
        }
        add_to_chunk(chunk, rec.name, rec.seq);
        trim_scratch();
    }
    if (next_record(r, r.lookahead))
        r.have_lookahead = true;
    else
        r.stopped = true;
    return true;
}

const std::string &query_reader_error(const query_reader &r) { return r.error; }

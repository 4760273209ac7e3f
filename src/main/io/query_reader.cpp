// The query reader: FASTA and FASTQ records, read strictly, from a plain or
// gzip-compressed file, with read errors kept.
#include "io/query_reader.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t
#include <xxhash.h>
#if KELVANE_XXH3_DISPATCH  // set by the build when the library has the dispatch
#include <xxh_x86dispatch.h>
#endif

#include "io/input_files.hpp"

namespace {
// A byte as the messages show it: itself when printable, else in hex.
std::string shown_byte(int c) {
    char shown[8];
    std::snprintf(shown, sizeof shown, c >= 0x20 && c < 0x7f ? "'%c'" : "0x%02x", c);
    return shown;
}

bool is_blank_line(const std::string &line) {
    for (const char c : line)
        if (!is_blank_byte(static_cast<unsigned char>(c))) return false;
    return true;
}
}  // namespace

struct query_reader {
    std::string path;
    std::string kind = "query";  // what the file is, for the messages
    input_lines in;  // the lines of the file
    uint64_t max_length = max_query_length;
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
    // the fingerprint of the records read, when asked for
    struct state_free {
        void operator()(XXH3_state_t *st) const { XXH3_freeState(st); }
    };
    std::unique_ptr<XXH3_state_t, state_free> fingerprint;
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
    return open_record_reader(open_input_lines(std::move(f)), path, kind, error, max_length);
}

query_reader_ptr open_record_reader(input_lines in, const std::string &path, const std::string &kind,
                                    std::string &error, uint64_t max_length) {
    // A file that is not FASTA or FASTQ would otherwise pass as one with few
    // or no records.
    const int c = peek_past_blanks(in);
    if (c < 0) {
        if (!input_error(*in.file).empty()) {
            error = "cannot read " + kind + " file '" + path + "': " + input_error(*in.file);
            return nullptr;
        }
    } else if (c != '>' && c != '@') {
        error = kind + " file '" + path + "' is not FASTA or FASTQ: it begins with " + shown_byte(c) +
                ", not '>' or '@'";
        return nullptr;
    }
    // the white space before the first record is not counted as lines
    skip_blanks(in);
    top_up_block(in);
    query_reader_ptr r(new query_reader);
    r->path = path;
    r->kind = kind;
    r->max_length = max_length;
    r->in = std::move(in);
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
        if (!more_input(r.in)) {
            // a line cut by a read error or damaged data is not whole
            if (!input_error(*r.in.file).empty()) return false;
            break;
        }
        got_any = true;
        const line_piece piece = next_line_piece(r.in);
        if (r.line.size() + piece.size > cap) {
            r.line.append(piece.data, cap - r.line.size());
            r.cut = true;
            return true;
        }
        r.line.append(piece.data, piece.size);
        take_line_piece(r.in, piece);
        if (piece.newline) break;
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
    while (stop < line.size() && !is_blank_byte(static_cast<unsigned char>(line[stop]))) ++stop;
    rec.name.assign(line, 1, stop - 1);
    rec.comment.assign(stop < line.size() ? line.substr(stop + 1) : std::string());
}

// A record read whole: counted, and added to the fingerprint when kept.
bool record_read(query_reader &r, const query_record &rec) {
    ++r.records_read;
    if (r.fingerprint) {
        // the lengths first, so that no two records' bytes run into one another
        const uint64_t sizes[2] = {rec.name.size(), rec.seq.size()};
        XXH3_128bits_update(r.fingerprint.get(), sizes, sizeof sizes);
        XXH3_128bits_update(r.fingerprint.get(), rec.name.data(), rec.name.size());
        XXH3_128bits_update(r.fingerprint.get(), rec.seq.data(), rec.seq.size());
    }
    return true;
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
        if (const std::string &why = input_error(*r.in.file); !why.empty()) return reject(why);
        return what.empty() ? false : reject(what);
    };

    // the header line, after any blank lines
    for (;;) {
        if (!r.line_is_next && !read_line(r, max_query_length)) return end_of_file("");
        r.line_is_next = false;
        if (!is_blank_line(r.line)) break;
    }
    const char marker = r.line[0];
    if (marker != '>' && marker != '@')
        return reject(line_ref() + " is not a header line: it begins with " +
                      shown_byte(static_cast<unsigned char>(marker)) + ", not '>' or '@'");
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
            if (!fastq && input_error(*r.in.file).empty()) break;  // the last record of a FASTA file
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
    if (!fastq) return record_read(r, rec);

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
    return record_read(r, rec);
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

constexpr std::array<uint8_t, 256> make_base_codes() {
    std::array<uint8_t, 256> t{};
    for (auto &c : t) c = 4;
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
}
constexpr std::array<uint8_t, 256> base_code = make_base_codes();

constexpr std::array<std::array<char, 4>, 256> make_base_quads() {
    std::array<std::array<char, 4>, 256> t{};
    for (size_t b = 0; b < 256; ++b)
        for (size_t i = 0; i < 4; ++i) t[b][i] = "ACGT"[(b >> (2 * i)) & 3];
    return t;
}
constexpr std::array<std::array<char, 4>, 256> base_quads = make_base_quads();

// A run of one byte other than ACGT in a packed sequence.
struct odd_run {
    uint32_t start;
    uint32_t length;
};
static_assert(sizeof(odd_run) == 8, "a run is stored as 8 bytes");

// The packed form of seq into out: the bases at two bits each, four to a
// byte from the lowest bits (the places of other bytes hold A), then the
// number of runs of other bytes (4 bytes), their starts and lengths (8 bytes
// each) and their bytes. False when that is not smaller than seq (a
// soft-masked or protein sequence, or a short one): then seq is kept as it
// stands.
bool pack_sequence(const std::string &seq, std::vector<unsigned char> &out) {
    const size_t n = seq.size();
    const auto *s = reinterpret_cast<const unsigned char *>(seq.data());
    const size_t max_runs = n / 16;  // 9 bytes each: at most about half the room of the bases
    std::vector<odd_run> runs;
    std::vector<unsigned char> bytes;
    const size_t base_bytes = (n + 3) / 4;
    out.assign(base_bytes, 0);
    unsigned char *packed = out.data();
    // another byte at i: false when there are too many runs
    const auto odd = [&](size_t i) {
        if (!runs.empty() && bytes.back() == s[i] && runs.back().start + runs.back().length == i) {
            ++runs.back().length;
            return true;
        }
        runs.push_back({static_cast<uint32_t>(i), 1});
        bytes.push_back(s[i]);
        return runs.size() <= max_runs;
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const unsigned c0 = base_code[s[i]], c1 = base_code[s[i + 1]], c2 = base_code[s[i + 2]],
                       c3 = base_code[s[i + 3]];
        if ((c0 | c1 | c2 | c3) < 4) {
            packed[i / 4] = static_cast<unsigned char>(c0 | (c1 << 2) | (c2 << 4) | (c3 << 6));
            continue;
        }
        unsigned char v = 0;
        for (size_t j = 0; j < 4; ++j) {
            const unsigned c = base_code[s[i + j]];
            if (c < 4)
                v = static_cast<unsigned char>(v | (c << (2 * j)));
            else if (!odd(i + j))
                return false;
        }
        packed[i / 4] = v;
    }
    for (; i < n; ++i) {
        const unsigned c = base_code[s[i]];
        if (c < 4)
            packed[i / 4] = static_cast<unsigned char>(packed[i / 4] | (c << (2 * (i % 4))));
        else if (!odd(i))
            return false;
    }
    const uint32_t n_runs = static_cast<uint32_t>(runs.size());
    if (base_bytes + 4 + 9 * size_t{n_runs} >= n) return false;
    out.resize(base_bytes + 4 + 9 * size_t{n_runs});
    unsigned char *tail = out.data() + base_bytes;
    std::memcpy(tail, &n_runs, 4);
    if (n_runs > 0) {
        std::memcpy(tail + 4, runs.data(), 8 * size_t{n_runs});
        std::memcpy(tail + 4 + 8 * size_t{n_runs}, bytes.data(), n_runs);
    }
    return true;
}
}  // namespace

void unpack_sequence(const query_view &rec, std::string &out) {
    const size_t n = rec.size;
    if (!rec.packed) {
        out.assign(rec.data, n);
        return;
    }
    out.resize(n);
    const auto *packed = reinterpret_cast<const unsigned char *>(rec.data);
    const char *tail = rec.data + (n + 3) / 4;
    uint32_t n_runs = 0;
    std::memcpy(&n_runs, tail, 4);
    const char *runs = tail + 4;
    const char *bytes = runs + 8 * size_t{n_runs};
    char *o = out.data();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) std::memcpy(o + i, base_quads[packed[i / 4]].data(), 4);
    for (; i < n; ++i) o[i] = base_quads[packed[i / 4]][i % 4];
    for (uint32_t r = 0; r < n_runs; ++r) {
        odd_run run;
        std::memcpy(&run, runs + 8 * size_t{r}, 8);
        std::memset(o + run.start, bytes[r], run.length);
    }
}

void add_to_chunk(query_chunk &chunk, const std::string &name, std::string &seq) {
    const auto seq_size = static_cast<uint32_t>(seq.size());
    const bool packed = pack_sequence(seq, chunk.packing);
    const bool take_over = !packed && seq.size() > own_block && seq.capacity() - seq.size() <= seq.size() / 8;
    const size_t stored = packed ? chunk.packing.size() : take_over ? 0 : seq.size();
    char *at = chunk_room(chunk, name.size() + stored);
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    const char *seq_at = at + name.size();
    if (packed) {
        std::memcpy(at + name.size(), chunk.packing.data(), stored);
    } else if (take_over) {
        chunk.moved.push_back(std::move(seq));
        seq_at = chunk.moved.back().data();
    } else if (!seq.empty()) {
        std::memcpy(at + name.size(), seq.data(), seq.size());
    }
    if (chunk.packing.capacity() > kept_scratch) std::vector<unsigned char>().swap(chunk.packing);
    chunk.entries.push_back({at, seq_at, static_cast<uint32_t>(name.size()), seq_size, packed});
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

void fingerprint_queries(query_reader &r) {
    if (r.fingerprint) return;
    r.fingerprint.reset(XXH3_createState());
    if (!r.fingerprint) throw std::bad_alloc();
    XXH3_128bits_reset(r.fingerprint.get());
}

query_fingerprint query_reader_fingerprint(const query_reader &r) {
    query_fingerprint f;
    f.queries = r.records_read;
    if (!r.fingerprint) return f;
    // the count last, on a copy: reading on adds to the state as before
    XXH3_state_t end;
    XXH3_copyState(&end, r.fingerprint.get());
    XXH3_128bits_update(&end, &f.queries, sizeof f.queries);
    const XXH128_hash_t h = XXH3_128bits_digest(&end);
    f.low = h.low64;
    f.high = h.high64;
    return f;
}

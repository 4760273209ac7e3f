// Reading the reference file: FASTA, or FASTQ for reads compared with reads.
#include "io/references.hpp"

#include <sys/stat.h>

#include <cstdio>

#include <functional>
#include <vector>

#include "store/index_file.hpp"
#include "io/input_files.hpp"
#include "io/query_reader.hpp"

std::string split_string(std::string str, std::string delimiter) {
    const size_t at = str.find(delimiter);
    return at == std::string::npos ? str : str.substr(0, at);
}

namespace {

// The lines of the reference file; a line may hold any byte but the newline.
struct line_source {
    input_lines in;
    bool cut = false;  // the last line was cut short: it is too long
};

// The next line without its newline; false at the end of the file (or where
// reading failed, after the part of a line read before). A line longer than
// max_bytes plus a carriage return is cut short (src.cut), so that a file
// without line ends cannot fill the memory.
bool read_line(line_source &src, std::string &line, uint64_t max_bytes) {
    line.clear();
    src.cut = false;
    bool got_any = false;
    for (;;) {
        if (!more_input(src.in)) return got_any;
        got_any = true;
        const line_piece piece = next_line_piece(src.in);
        line.append(piece.data, piece.size);
        take_line_piece(src.in, piece);
        if (piece.newline) return true;
        if (line.size() - 1 > max_bytes) {  // line is not empty here
            src.cut = true;
            return true;
        }
    }
}

// Where a finished sequence goes: the map, or a stream.
using sequence_store = std::function<void(uint32_t, std::string &&)>;

// A FASTQ reference file (reads compared with reads): records read by the
// strict record reader, qualities dropped.
std::string read_fastq_references(input_lines in, const sequence_store &store, idx_to_acc &acc_map,
                                  acc_to_idx &acc_map_to_idx, const std::string &fn, uint64_t max_length) {
    std::string error;
    const query_reader_ptr reader = open_record_reader(std::move(in), fn, "reference", error, max_length);
    if (!reader) return error;
    std::vector<query_record> chunk;
    uint32_t ref_index = 0;
    while (read_query_chunk(*reader, 4096, chunk)) {
        for (query_record &rec : chunk) {
            // Reference indices are 32-bit; the next one would wrap to 0.
            if (ref_index == UINT32_MAX)
                return "reference file '" + fn + "': more than " + std::to_string(UINT32_MAX) + " reference sequences";
            acc_map[ref_index] = rec.name;
            acc_map_to_idx[rec.name] = ref_index;
            if (!rec.seq.empty()) store(ref_index, std::move(rec.seq));
            ++ref_index;
        }
    }
    return query_reader_error(*reader);
}

}  // namespace

// The FASTA reader stays apart from the query record reader: a reference
// file keeps every line of a record as sequence (blank lines, lines that
// begin with '+' or '@'), counts every line, ends an accession at a blank or
// tab only, and refuses text before the first header; only its lines, the
// decompression and the telling of FASTQ are shared with the queries.
namespace {
std::string read_sequences(const sequence_store &store, reference_stream *stream, idx_to_acc &acc_map,
                           acc_to_idx &acc_map_to_idx, const std::string &fn, uint64_t max_length) {
    std::string why;
    input_stream_ptr f = open_input_stream(fn, why);
    if (f == nullptr) return "cannot open reference file '" + fn + "': " + why;
    line_source src{open_input_lines(std::move(f))};
    // A FASTQ file is told by its first byte other than white space; the
    // white space before it counts as lines of a FASTA file.
    if (peek_past_blanks(src.in) == '@')
        return read_fastq_references(std::move(src.in), store, acc_map, acc_map_to_idx, fn, max_length);
    std::string line;
    std::string pending;
    uint32_t ref_index = 0;
    bool seen_header = false;
    uint64_t line_no = 0;
    while (read_line(src, line, max_length)) {
        ++line_no;
        // Windows line ends: the carriage return is not part of the line.
        if (!src.cut && !line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '>') {
            if (src.cut || line.size() > max_length)
                return ("reference file '" + fn + "' line " + std::to_string(line_no) +
                            ": header line longer than " + std::to_string(max_length) + " characters");
            // Reference indices are 32-bit; the next one would wrap to 0.
            if (ref_index == UINT32_MAX)
                return ("reference file '" + fn + "' line " + std::to_string(line_no) +
                            ": more than " + std::to_string(UINT32_MAX) + " reference sequences");
            if (!pending.empty()) {
                store(ref_index - 1, std::move(pending));
                pending.clear();
            }
            // the accession ends at the first blank or tab, as a query name does
            const std::string acc = line.substr(1, line.find_first_of(" \t", 1) - 1);
            acc_map[ref_index] = acc;
            acc_map_to_idx[acc] = ref_index;
            ++ref_index;
            seen_header = true;
        } else if (!seen_header) {
            // an index file is recognised only as a regular file (it is read out of order)
            if (line_no == 1 && line.size() >= 7 && line.compare(0, 7, index_file_magic, 7) == 0)
                return "reference file '" + fn +
                       "' is an index file given through a pipe or FIFO: an index file can be read only from a "
                       "regular file";
            if (!line.empty())
                return ("reference file '" + fn + "' is not FASTA: line " + std::to_string(line_no) +
                            " is text before the first header line ('>')");
        } else {
            // Positions in seeds and NAMs are 32-bit; a longer sequence would wrap.
            if (src.cut || pending.size() + line.size() > max_length)
                return ("reference file '" + fn + "' record " + std::to_string(ref_index) +
                            " ('" + acc_map[ref_index - 1] + "'): sequence longer than " +
                            std::to_string(max_length) + " characters");
            pending += line;
            if (stream != nullptr && pending.size() >= stream->wanted) stream->grown(ref_index - 1, pending);
        }
    }
    if (const std::string &error = input_error(*src.in.file); !error.empty()) {
        return ("cannot read reference file '" + fn + "'" +
                    (line_no > 0 ? " after line " + std::to_string(line_no) : std::string()) +
                    ": " + error);
    }
    if (!pending.empty()) store(ref_index - 1, std::move(pending));
    return {};
}
}  // namespace

std::string read_references(references &seqs, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx,
                            std::string fn, uint64_t max_length) {
    const sequence_store store = [&seqs](uint32_t ref_index, std::string &&sequence) {
        seqs[ref_index] = std::move(sequence);
    };
    return read_sequences(store, nullptr, acc_map, acc_map_to_idx, fn, max_length);
}

std::string read_references(reference_stream &stream, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx,
                            const std::string &fn, uint64_t max_length) {
    const sequence_store store = [&stream](uint32_t ref_index, std::string &&sequence) {
        stream.finished(ref_index, std::move(sequence));
    };
    return read_sequences(store, &stream, acc_map, acc_map_to_idx, fn, max_length);
}

uint64_t estimated_reference_bases(const std::string &fn, bool *upper_bound) {
    if (upper_bound) *upper_bound = false;
    struct stat st;
    if (fn == "-" || ::stat(fn.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const bool compressed = is_gzip_file(fn);
    if (upper_bound) *upper_bound = !compressed;
    return static_cast<uint64_t>(st.st_size) * (compressed ? 4 : 1);
}

std::vector<uint32_t> reference_lengths(const references &seqs, size_t n_references) {
    std::vector<uint32_t> lengths(n_references, 0);
    for (const auto &[ref_index, sequence] : seqs)
        if (ref_index < n_references) lengths[ref_index] = static_cast<uint32_t>(sequence.size());
    return lengths;
}

repeated_names find_repeated_names(const idx_to_acc &acc_map, const acc_to_idx &acc_map_to_idx,
                                   size_t n_references) {
    repeated_names found;
    if (acc_map_to_idx.size() >= n_references) return found;
    for (uint32_t r = 0; r < n_references; ++r) {
        const auto name = acc_map.find(r);
        if (name == acc_map.end()) continue;
        const auto last = acc_map_to_idx.find(name->second);
        // every reference but the last of its name
        if (last == acc_map_to_idx.end() || last->second == r) continue;
        if (found.names.empty()) found.first = name->second;
        if (name->second == found.first) ++found.first_carriers;
        found.names.insert(name->second);
    }
    found.count = found.names.size();
    if (found.count > 0) ++found.first_carriers;  // the last one of the name
    return found;
}

std::string repeated_names_note(const repeated_names &repeated, const std::string &source, bool by_record) {
    if (repeated.count == 0) return {};
    const bool one = repeated.count == 1;
    return std::to_string(repeated.count) + (one ? " name is" : " names are") +
           " carried by more than one reference in " + source + " (" + (one ? "" : "the first ") + "'" +
           repeated.first + "', by " + std::to_string(repeated.first_carriers) + "): a query of " +
           (one ? "that" : "such a") + " name is kept off only " +
           (by_record ? "its own record (the query file is the reference file)"
                      : "the last reference of " + std::string(one ? "that" : "its") + " name") +
           ", not the others";
}

bool query_file_is_reference_file(const std::string &reference, const std::string &queries) {
    const auto path = [](const std::string &p) { return p == "-" ? std::string("/dev/stdin") : p; };
    struct stat a, b;
    return ::stat(path(reference).c_str(), &a) == 0 && ::stat(path(queries).c_str(), &b) == 0 && S_ISREG(a.st_mode) &&
           S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

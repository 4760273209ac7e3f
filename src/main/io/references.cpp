// Reading the reference file: FASTA, or FASTQ for reads compared with reads.
#include "io/references.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "store/index_file.hpp"
#include "io/input_files.hpp"
#include "io/query_reader.hpp"

std::string split_string(std::string str, std::string delimiter) {
    const size_t at = str.find(delimiter);
    return at == std::string::npos ? str : str.substr(0, at);
}

namespace {

// Lines of a plain or gzip-compressed file, read in large blocks; a line may
// hold any byte but the newline.
struct line_source {
    input_stream *file = nullptr;
    std::string path;
    std::vector<char> buf = std::vector<char>(1 << 20);
    size_t pos = 0;
    size_t end = 0;
    bool at_end = false;
    bool cut = false;   // the last line was cut short: it is too long
    std::string error;  // why reading stopped early, if it did
};

bool fill(line_source &src) {
    if (src.at_end) return false;
    const size_t got = read_input(*src.file, src.buf.data(), src.buf.size());
    if (got == 0) {
        src.at_end = true;
        src.error = input_error(*src.file);
        return false;
    }
    src.pos = 0;
    src.end = got;
    return true;
}

// The next line without its newline; false at the end of the file. A line
// longer than max_bytes plus a carriage return is cut short (src.cut), so
// that a file without line ends cannot fill the memory.
bool read_line(line_source &src, std::string &line, uint64_t max_bytes) {
    line.clear();
    src.cut = false;
    bool got_any = false;
    for (;;) {
        if (src.pos == src.end && !fill(src)) return got_any;
        got_any = true;
        const char *begin = src.buf.data() + src.pos;
        const auto *nl = static_cast<const char *>(std::memchr(begin, '\n', src.end - src.pos));
        if (nl != nullptr) {
            line.append(begin, nl);
            src.pos += static_cast<size_t>(nl - begin) + 1;
            return true;
        }
        line.append(begin, src.end - src.pos);
        src.pos = src.end;
        if (line.size() - 1 > max_bytes) {  // line is not empty here
            src.cut = true;
            return true;
        }
    }
}

bool is_blank_byte(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A FASTQ reference file (reads compared with reads): records read by the
// strict record reader, qualities dropped.
std::string read_fastq_references(input_stream_ptr f, references &seqs, idx_to_acc &acc_map,
                                  acc_to_idx &acc_map_to_idx, const std::string &fn, uint64_t max_length) {
    std::string error;
    const query_reader_ptr reader = open_record_reader(std::move(f), fn, "reference", error, max_length);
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
            if (!rec.seq.empty()) seqs[ref_index] = std::move(rec.seq);
            ++ref_index;
        }
    }
    return query_reader_error(*reader);
}

}  // namespace

std::string read_references(references &seqs, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx,
                            std::string fn, uint64_t max_length) {
    std::string why;
    input_stream_ptr f = open_input_stream(fn, why);
    if (f == nullptr) return "cannot open reference file '" + fn + "': " + why;
    // A FASTQ file is told by its first byte other than white space; the
    // bytes looked at go back to the FASTA reader otherwise.
    std::string looked_at;
    int c = input_getc(*f);
    while (c >= 0 && is_blank_byte(c)) {
        looked_at += static_cast<char>(c);
        c = input_getc(*f);
    }
    if (c == '@') {
        input_ungetc(*f, c);
        return read_fastq_references(std::move(f), seqs, acc_map, acc_map_to_idx, fn, max_length);
    }
    if (c >= 0) looked_at += static_cast<char>(c);
    line_source src;
    src.file = f.get();
    src.path = fn;
    if (looked_at.size() > src.buf.size()) src.buf.resize(looked_at.size());
    std::copy(looked_at.begin(), looked_at.end(), src.buf.begin());
    src.end = looked_at.size();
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
                seqs[ref_index - 1] = std::move(pending);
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
        }
    }
    if (!src.error.empty()) {
        return ("cannot read reference file '" + fn + "'" +
                    (line_no > 0 ? " after line " + std::to_string(line_no) : std::string()) +
                    ": " + src.error);
    }
    if (!pending.empty()) seqs[ref_index - 1] = std::move(pending);
    return {};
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

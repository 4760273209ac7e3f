// Reading the reference FASTA file.
#include "references.hpp"

#include <cstring>
#include <vector>

#include "index_file.hpp"
#include "input_files.hpp"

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

}  // namespace

std::string read_references(references &seqs, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx,
                            std::string fn, uint64_t max_length) {
    std::string why;
    const input_stream_ptr f = open_input_stream(fn, why);
    if (f == nullptr) return "cannot open reference file '" + fn + "': " + why;
    line_source src;
    src.file = f.get();
    src.path = fn;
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

// Reading the reference FASTA file.
#include "references.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <zlib.h>

std::string split_string(std::string str, std::string delimiter) {
    const size_t at = str.find(delimiter);
    return at == std::string::npos ? str : str.substr(0, at);
}

namespace {

// Lines of a plain or gzip-compressed file, read in large blocks; a line may
// hold any byte but the newline.
struct line_source {
    gzFile file = nullptr;
    std::vector<char> buf = std::vector<char>(1 << 20);
    size_t pos = 0;
    size_t end = 0;
    bool at_end = false;
    std::string error;  // why reading stopped early, if it did
};

bool fill(line_source &src) {
    if (src.at_end) return false;
    const int got = gzread(src.file, src.buf.data(), static_cast<unsigned>(src.buf.size()));
    if (got <= 0) {
        src.at_end = true;
        int errnum = Z_OK;
        const char *msg = gzerror(src.file, &errnum);
        if (got < 0 || (errnum != Z_OK && errnum != Z_STREAM_END))
            src.error = errnum == Z_ERRNO ? std::strerror(errno) : std::string(msg) + " (corrupt or truncated)";
        return false;
    }
    src.pos = 0;
    src.end = static_cast<size_t>(got);
    return true;
}

// The next line without its newline; false at the end of the file.
bool read_line(line_source &src, std::string &line) {
    line.clear();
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
    }
}

}  // namespace

std::string read_references(references &seqs, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx,
                            std::string fn) {
    gzFile f = gzopen(fn.c_str(), "r");
    if (f == nullptr) return "cannot open reference file '" + fn + "': " + std::strerror(errno);
    line_source src;
    src.file = f;
    std::string line;
    std::string pending;
    uint32_t ref_index = 0;
    bool seen_header = false;
    uint64_t line_no = 0;
    while (read_line(src, line)) {
        ++line_no;
        // Windows line ends: the carriage return is not part of the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '>') {
            if (!pending.empty()) {
                seqs[ref_index - 1] = std::move(pending);
                pending.clear();
            }
            const std::string acc = split_string(line.substr(1), " ");
            acc_map[ref_index] = acc;
            acc_map_to_idx[acc] = ref_index;
            ++ref_index;
            seen_header = true;
        } else if (!seen_header) {
            if (!line.empty()) {
                gzclose(f);
                return "reference file '" + fn + "' line " + std::to_string(line_no) +
                       ": sequence before the first header line ('>')";
            }
        } else {
            pending += line;
        }
    }
    if (!src.error.empty()) {
        gzclose(f);
        return "cannot read reference file '" + fn + "' after line " + std::to_string(line_no) +
               ": " + src.error;
    }
    if (!pending.empty()) seqs[ref_index - 1] = std::move(pending);
    gzclose(f);
    return {};
}

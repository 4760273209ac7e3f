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

// Reads one line without its newline into line; false at the end of the
// file. read_error is set when the stream cannot be read or decompressed.
bool read_line(gzFile f, std::string &line, std::vector<char> &buf, bool &read_error) {
    line.clear();
    bool got_any = false;
    for (;;) {
        if (gzgets(f, buf.data(), static_cast<int>(buf.size())) == nullptr) {
            int errnum = Z_OK;
            gzerror(f, &errnum);
            if (errnum != Z_OK && errnum != Z_STREAM_END) read_error = true;
            return got_any;
        }
        got_any = true;
        const size_t len = std::strlen(buf.data());
        if (len > 0 && buf[len - 1] == '\n') {
            line.append(buf.data(), len - 1);
            return true;
        }
        line.append(buf.data(), len);
    }
}

}  // namespace

std::string read_references(references &seqs, idx_to_acc &acc_map, acc_to_idx &acc_map_to_idx,
                            std::string fn) {
    gzFile f = gzopen(fn.c_str(), "r");
    if (f == nullptr) return "cannot open reference file '" + fn + "': " + std::strerror(errno);
    gzbuffer(f, 1 << 20);
    std::vector<char> buf(1 << 16);
    std::string line;
    std::string pending;
    uint32_t ref_index = 0;
    bool seen_header = false;
    bool read_error = false;
    uint64_t line_no = 0;
    while (read_line(f, line, buf, read_error)) {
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
    if (read_error) {
        gzclose(f);
        return "cannot read reference file '" + fn + "' (corrupt or truncated) after line " +
               std::to_string(line_no);
    }
    if (!pending.empty()) seqs[ref_index - 1] = std::move(pending);
    gzclose(f);
    return {};
}

// Fuzz target: the reference reader. The first byte chooses how the rest is
// stored (bit 0 clear: plain; set: gzip-compressed; bits 0 and 1 set: a gzip
// file cut short, its length from the next byte) and, with bit 2, a small
// length limit from the next byte; the rest is the file.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "io/references.hpp"

namespace fuzz_references_target {

// What a reader of the whole file must find: the lines split at newlines with
// one carriage return dropped from each end; headers ('>') give accessions up
// to the first blank or tab; other lines join into the pending sequence. A
// non-empty line before the first header, a header line or a sequence longer
// than max_length make the file invalid.
struct expected_references {
    bool valid = true;
    std::vector<std::string> accessions;
    std::vector<std::string> sequences;  // one per header, "" when none
};

inline expected_references expected_from(const std::string &text, uint64_t max_length) {
    expected_references x;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '>') {
            if (line.size() > max_length) x.valid = false;
            const size_t end = line.find_first_of(" \t", 1);
            x.accessions.push_back(line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
            x.sequences.emplace_back();
        } else if (x.accessions.empty()) {
            if (!line.empty()) x.valid = false;
        } else {
            x.sequences.back() += line;
            if (x.sequences.back().size() > max_length) x.valid = false;
        }
    }
    return x;
}

// Problems with reading one file: empty when the reader behaved.
inline std::string check_input(const uint8_t *data, size_t size) {
    fuzz_support::byte_reader in{data, size};
    const uint8_t mode = in.next();
    const bool gzip = (mode & 1) != 0;
    const bool cut = gzip && (mode & 2) != 0;
    const size_t keep = cut ? in.next() : SIZE_MAX;
    const uint64_t max_length = (mode & 4) ? in.next() % 40 : max_reference_length;
    const std::string text = in.rest();
    const std::string &path = fuzz_support::temp_path();
    size_t full_size = 0;
    const bool written = gzip ? fuzz_support::write_gzip(path, text, keep, full_size)
                              : fuzz_support::write_plain(path, text);
    if (!written) return "cannot write the temporary file";

    references seqs;
    idx_to_acc acc_map;
    acc_to_idx acc_map_to_idx;
    const std::string error = read_references(seqs, acc_map, acc_map_to_idx, path, max_length);
    // A damaged gzip file may be read in part; plain bytes that look like gzip
    // are decompressed by the reader, so neither has a known content.
    const bool looks_gzip = text.size() >= 2 && text[0] == '\x1f' && text[1] == '\x8b';
    // A file whose first byte other than white space is '@' is FASTQ, read by
    // the record reader, whose records the query reader's target checks.
    const size_t first = text.find_first_not_of(" \t\n\r\v\f");
    const bool fastq = first != std::string::npos && text[first] == '@';
    const bool known = !cut && !(!gzip && looks_gzip) && !fastq;
    const expected_references x = expected_from(text, max_length);
    if (!error.empty()) {
        if (error.find('\n') != std::string::npos) return "a multi-line error: " + error;
        if (error.find(path) == std::string::npos)
            return "the error does not name the file: " + error;
        if (known && x.valid) return "a well-formed file was rejected: " + error;
        return {};
    }
    if (cut && fuzz_support::is_truncated_gzip(keep, full_size))
        return "a truncated gzip file was read without an error";
    // Every stored entry belongs to a header.
    for (const auto &[idx, seq] : seqs) {
        if (acc_map.find(idx) == acc_map.end()) return "a sequence without an accession";
        if (seq.empty()) return "an empty stored sequence";
    }
    for (const auto &[acc, idx] : acc_map_to_idx) {
        const auto it = acc_map.find(idx);
        if (it == acc_map.end() || it->second != acc) return "the two accession maps disagree";
    }
    if (!known) return {};
    if (!x.valid) return "a file with sequence before its first header was accepted";
    if (acc_map.size() != x.accessions.size()) return "wrong number of accessions";
    size_t stored = 0;
    for (size_t i = 0; i < x.accessions.size(); ++i) {
        const auto idx = static_cast<uint32_t>(i);
        const auto acc = acc_map.find(idx);
        if (acc == acc_map.end() || acc->second != x.accessions[i])
            return "wrong accession for reference " + std::to_string(i);
        const auto seq = seqs.find(idx);
        if (x.sequences[i].empty() != (seq == seqs.end()))
            return "reference " + std::to_string(i) +
                   " has a sequence entry it should not (or none)";
        if (seq != seqs.end()) {
            ++stored;
            if (seq->second != x.sequences[i])
                return "wrong sequence for reference " + std::to_string(i);
        }
        const auto back = acc_map_to_idx.find(x.accessions[i]);
        if (back == acc_map_to_idx.end() || back->second < idx)
            return "accession " + std::to_string(i) + " is not mapped to its last reference";
    }
    if (stored != seqs.size()) return "sequence entries beyond the headers";
    return {};
}

}  // namespace fuzz_references_target

KELVANE_FUZZ_ENTRY(fuzz_references_target::check_input)

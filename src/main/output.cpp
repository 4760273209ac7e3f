// NAM output records.
#include "output.hpp"

#include <algorithm>
#include <charconv>
#include <ostream>

#include "nams.hpp"

namespace {
// to_chars returns the end of the digits and writes no terminating zero, so the append is bounded
// by res.ptr. Its 24 bytes exceed the 20 digits a uint64_t can need.
void append_number(std::string &s, uint64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, res.ptr);
}
}  // namespace

// Existing text in record is kept; a query without NAMs still gets its header line.
void format_nams(const std::vector<nam> &nams, const std::string &query_acc, const idx_to_acc &acc_map,
                 bool is_rc, std::string &record) {
    record += "> ";
    record += query_acc;
    record += is_rc ? " Reverse\n" : "\n";
    for (const nam &n : nams) {
        record += "  ";
        // find rather than operator[], as the map is const; an unknown index prints an empty name.
        if (const auto it = acc_map.find(n.ref_id); it != acc_map.end()) record += it->second;
        record += ' ';
        // Turns 0-based starts into 1-based ones: ref_s 0 prints as 1.
        append_number(record, n.ref_s + 1);
        record += ' ';
        append_number(record, n.query_s + 1);
        record += ' ';
        append_number(record, n.ref_e - n.ref_s);
        record += '\n';
    }
}

void output_nams(const std::vector<nam> &nams, std::ostream &output_file, std::string query_acc,
                 const idx_to_acc &acc_map, bool is_rc) {
    std::string record;
    format_nams(nams, query_acc, acc_map, is_rc, record);
    // The length is passed explicitly, and the stream is not flushed here.
    output_file.write(record.data(), static_cast<std::streamsize>(record.size()));
}

// Each NAM gives one complete line, so records of several queries can be appended one after
// another. query_length must be at least every query_e, or the reverse-strand subtraction wraps.
void format_paf(const std::vector<nam> &nams, const std::string &query_acc, uint32_t query_length,
                const idx_to_acc &acc_map, const std::vector<uint32_t> &ref_lengths, bool is_rc,
                std::string &record) {
    for (const nam &n : nams) {
        // on the reverse complement, position p is position length - p of the forward query
        const uint32_t q_start = is_rc ? query_length - n.query_e : n.query_s;
        // The end comes from the old start, which keeps the interval in ascending order: with
        // length 200, [20, 50) becomes [150, 180).
        const uint32_t q_end = is_rc ? query_length - n.query_s : n.query_e;
        const uint32_t q_span = n.query_e - n.query_s;
        const uint32_t r_span = n.ref_e - n.ref_s;
        record += query_acc;
        record += '\t';
        append_number(record, query_length);
        record += '\t';
        append_number(record, q_start);
        record += '\t';
        append_number(record, q_end);
        record += is_rc ? "\t-\t" : "\t+\t";
        if (const auto it = acc_map.find(n.ref_id); it != acc_map.end()) record += it->second;
        record += '\t';
        // The bounds test makes an index without a known length print 0.
        append_number(record, n.ref_id < ref_lengths.size() ? ref_lengths[n.ref_id] : 0);
        record += '\t';
        append_number(record, n.ref_s);
        record += '\t';
        append_number(record, n.ref_e);
        record += '\t';
        // The spans may differ when the query and reference distances between seeds differ; spans
        // 40 and 44 give 40 here and 44 in the next column.
        append_number(record, std::min(q_span, r_span));
        record += '\t';
        append_number(record, std::max(q_span, r_span));
        record += "\t255\tnh:i:";
        append_number(record, n.n_hits);
        record += "\tsc:i:";
        append_number(record, nam_score(n));
        record += '\n';
    }
}

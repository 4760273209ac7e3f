// NAM output records.
#include "match/output.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>

#include "match/nams.hpp"

namespace {
// Decimal digits go through a stack buffer, with no locale and no temporary string. The largest
// uint64_t has 20 digits, so 24 bytes suffice and the error code of to_chars needs no test. The
// type is unsigned: callers must not pass negative values.
void append_number(std::string &s, uint64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, res.ptr);
}
}  // namespace

// Appends without clearing record, so several orientations can be gathered in one string. The
// header line is written even when nams is empty.
void format_nams(const std::vector<nam> &nams, const std::string &query_acc, const idx_to_acc &acc_map,
                 bool is_rc, std::string &record) {
    record += "> ";
    record += query_acc;
    record += is_rc ? " Reverse\n" : "\n";
    for (const nam &n : nams) {
        record += "  ";
        // A reference index without an accession leaves the name empty; the line and its
        // separators are still written.
        if (const auto it = acc_map.find(n.ref_id); it != acc_map.end()) record += it->second;
        record += ' ';
        // Starts are held 0-based and printed 1-based, while the length is a plain difference:
        // ref_s 99 and ref_e 150 print as 100 and 51.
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
    // The record is built in full first, so the stream gets it in a single write.
    output_file.write(record.data(), static_cast<std::streamsize>(record.size()));
}

namespace {
// PAF columns 1 to 9: query name and length, query start and end on the
// forward query, strand, reference name and length, reference start and end.
void append_paf_place(std::string &record, const std::string &query_acc, uint32_t query_length, uint32_t q_start,
                      uint32_t q_end, bool is_rc, uint32_t ref_id, uint32_t ref_s, uint32_t ref_e,
                      const idx_to_acc &acc_map, const std::vector<uint32_t> &ref_lengths) {
    record += query_acc;
    record += '\t';
    append_number(record, query_length);
    record += '\t';
    append_number(record, q_start);
    record += '\t';
    append_number(record, q_end);
    record += is_rc ? "\t-\t" : "\t+\t";
    if (const auto it = acc_map.find(ref_id); it != acc_map.end()) record += it->second;
    record += '\t';
    // An index past the end of ref_lengths gives length 0 instead of an out-of-range read.
    append_number(record, ref_id < ref_lengths.size() ? ref_lengths[ref_id] : 0);
    record += '\t';
    append_number(record, ref_s);
    record += '\t';
    append_number(record, ref_e);
}
}  // namespace

// Needs s <= e <= query_length, as the subtraction is unsigned. The ends trade places so that
// start stays at or below end: with length 100, [10, 30) on the reverse complement becomes [70,
// 90).
query_interval forward_query_interval(uint32_t s, uint32_t e, uint32_t query_length, bool is_rc) {
    // on the reverse complement, position p is position length - p of the forward query
    if (is_rc) return {query_length - e, query_length - s};
    return {s, e};
}

// Unlike format_nams there is no header, so an empty nams adds nothing to record.
void format_paf(const std::vector<nam> &nams, const std::string &query_acc, uint32_t query_length,
                const idx_to_acc &acc_map, const std::vector<uint32_t> &ref_lengths, bool is_rc,
                std::string &record) {
    for (const nam &n : nams) {
        const auto [q_start, q_end] = forward_query_interval(n.query_s, n.query_e, query_length, is_rc);
        // Mirroring to the forward query keeps the length, so the span can be taken from the
        // strand's own coordinates.
        const uint32_t q_span = n.query_e - n.query_s;
        const uint32_t r_span = n.ref_e - n.ref_s;
        append_paf_place(record, query_acc, query_length, q_start, q_end, is_rc, n.ref_id, n.ref_s, n.ref_e, acc_map,
                         ref_lengths);
        record += '\t';
        // With a query span of 50 and a reference span of 53, these two columns hold 50 and 53.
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

// The strand comes from each chain rather than from an argument, so chains of both orientations
// can be mixed in one call.
void format_chain_paf(const std::vector<chain_line> &lines, const std::string &query_acc, uint32_t query_length,
                      const idx_to_acc &acc_map, const std::vector<uint32_t> &ref_lengths, std::string &record) {
    for (const chain_line &l : lines) {
        const chain &c = l.c;
        const auto [q_start, q_end] = forward_query_interval(c.query_s, c.query_e, query_length, c.reverse);
        append_paf_place(record, query_acc, query_length, q_start, q_end, c.reverse, c.ref_id, c.ref_s, c.ref_e,
                         acc_map, ref_lengths);
        record += '\t';
        append_number(record, c.query_covered);
        record += '\t';
        append_number(record, std::max(c.query_e - c.query_s, c.ref_e - c.ref_s));
        record += '\t';
        append_number(record, static_cast<uint64_t>(l.mapq));
        // The literal also opens the next tag, so the number appended after it must be the chain's
        // NAM count.
        record += l.primary ? "\ttp:A:P\tcm:i:" : "\ttp:A:S\tcm:i:";
        append_number(record, c.n_nams);
        record += "\ts1:i:";
        // The score is rounded to the nearest integer, halves away from zero (12.5 prints as 13).
        // It must not be negative, or the unsigned cast would print a huge number; the same holds
        // for the competing score below.
        append_number(record, static_cast<uint64_t>(std::llround(c.score)));
        record += "\ts2:i:";
        append_number(record, static_cast<uint64_t>(std::llround(l.competing)));
        record += "\tnh:i:";
        append_number(record, c.n_hits);
        record += '\n';
    }
}

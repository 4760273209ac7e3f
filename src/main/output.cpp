// NAM output records.
#include "output.hpp"

#include <charconv>
#include <ostream>

namespace {
void append_number(std::string &s, uint32_t v) {
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, res.ptr);
}
}  // namespace

void format_nams(const std::vector<nam> &nams, const std::string &query_acc, const idx_to_acc &acc_map,
                 bool is_rc, std::string &record) {
    record += "> ";
    record += query_acc;
    record += is_rc ? " Reverse\n" : "\n";
    for (const nam &n : nams) {
        record += "  ";
        if (const auto it = acc_map.find(n.ref_id); it != acc_map.end()) record += it->second;
        record += ' ';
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
    output_file.write(record.data(), static_cast<std::streamsize>(record.size()));
}

// Index build run and its timing lines.
#include "index_build.hpp"

#include <chrono>
#include <cmath>
#include <ostream>

namespace {
using clock_type = std::chrono::system_clock;

double seconds_since(clock_type::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - start);
    return static_cast<double>(ns.count()) / 1000000000.0;
}

void timing_line(std::ostream &out, const char *label, double value) {
    out << label << value << " s\n" << std::endl;
}
}  // namespace

double truncated_tenths(double seconds) {
    const float tenths = static_cast<float>(seconds * 10.0);
    return static_cast<double>(std::trunc(tenths) / 10.0f);
}

void print_diagnostics_new4(const mers_vector &flat, const vector_index &table, std::ostream &out) {
    const uint64_t flat_mb = static_cast<uint64_t>(flat.size()) * 24 / 1000000;
    const uint64_t table_mb = static_cast<uint64_t>(table.size()) * 24 / 1000000;
    out << "Total size of flat mers-vector : " << flat_mb << " Mb." << std::endl;
    out << "Total size of hash table index : " << table_mb << " Mb." << '\n';
}

seed_index run_index_build(const seeding_plan &plan, const references &ref_seqs, std::ostream &out) {
    const auto start = clock_type::now();
    three_pos_index tmp_index;
    // The settings checks have already refused an unrecognised protocol.
    for (const auto &[ref_index, sequence] : ref_seqs) {
        std::string copy = sequence;  // the references keep their letter case
        tmp_index[ref_index] = seed_sequence(plan, copy, ref_index);
    }
    timing_line(out, "Total time generating mers: ", truncated_tenths(seconds_since(start)));

    seed_index idx;
    auto step = clock_type::now();
    uint64_t unique_mers = 0;
    idx.flat = construct_flat_vector_three_pos(tmp_index, unique_mers);
    if (multistrobes_build) out << "Unique Elements: " << unique_mers << std::endl;
    timing_line(out, "Total time generating flat index vector: ",
                truncated_tenths(seconds_since(step)));

    step = clock_type::now();
    idx.table.reserve(unique_mers);
    index_vector_three_pos(idx.flat, idx.table);
    tmp_index.clear();
    three_pos_index().swap(tmp_index);
    timing_line(out, "Total time generating hash table: ", truncated_tenths(seconds_since(step)));

    print_diagnostics_new4(idx.flat, idx.table, out);
    out << "Total time generating index: " << seconds_since(start) << " s\n" << std::endl;
    return idx;
}

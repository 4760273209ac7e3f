// Index build run and its timing lines.
#include "index_build.hpp"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <ostream>

namespace {
using clock_type = std::chrono::system_clock;

// Counts whole nanoseconds first and converts to double only for the division, so 1500000000 ns
// gives 1.5.
double seconds_since(clock_type::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - start);
    return static_cast<double>(ns.count()) / 1000000000.0;
}

void timing_line(std::ostream &out, const char *label, double value) {
    // The value is followed by two line ends, so a blank line separates the timings; std::endl
    // also flushes, which shows each step as soon as it is over.
    out << label << value << " s\n" << std::endl;
}
}  // namespace

double truncated_tenths(double seconds) {
    // Cuts towards zero instead of rounding: 1.99 becomes 19.9, truncated to 19, then 1.9 in
    // single precision.
    const float tenths = static_cast<float>(seconds * 10.0);
    return static_cast<double>(std::trunc(tenths) / 10.0f);
}

void print_diagnostics_new4(const mers_vector &flat, const vector_index &table, std::ostream &out) {
    // Multiplies before dividing and drops the remainder: 100000 records give 2400000 / 1000000 =
    // 2, and 41666 or fewer show as 0.
    const uint64_t flat_mb = static_cast<uint64_t>(flat.size()) * 24 / 1000000;
    const uint64_t table_mb = static_cast<uint64_t>(table.entries) * 24 / 1000000;
    out << "Total size of flat mers-vector : " << flat_mb << " Mb." << std::endl;
    out << "Total size of hash table index : " << table_mb << " Mb." << '\n';
}

// error is written only on failure, so the caller passes it in empty and tests it afterwards; an
// index returned with an error is incomplete.
seed_index run_index_build(const seeding_plan &plan, const references &ref_seqs, int n_threads,
                           std::ostream &out, std::string &error) {
#ifndef _OPENMP
    n_threads = 1;  // a build without thread support builds on the main thread alone
#endif
    const auto start = clock_type::now();
    // The longest references first, so that the threads finish together.
    std::vector<std::pair<uint32_t, const std::string *>> jobs;
    for (const auto &[ref_index, sequence] : ref_seqs) jobs.emplace_back(ref_index, &sequence);
    std::sort(jobs.begin(), jobs.end(), [](const auto &a, const auto &b) {
        // std::sort keeps no order among equals, so references of equal length are ordered by
        // their index, which makes the job order repeatable.
        return a.second->size() != b.second->size() ? a.second->size() > b.second->size() : a.first < b.first;
    });
    // One slot per job, allocated before the loop, lets each thread store its result without a
    // lock.
    std::vector<mers_vector> seeded(jobs.size());
    const int64_t n_jobs = static_cast<int64_t>(jobs.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(n_threads)
    for (int64_t j = 0; j < n_jobs; ++j) {
        std::string copy = *jobs[static_cast<size_t>(j)].second;  // the references keep their letter case
        seeded[static_cast<size_t>(j)] = seed_sequence(plan, copy, jobs[static_cast<size_t>(j)].first);
    }
    three_pos_index tmp_index;
    // Filing by reference index undoes the order by length. It runs after the parallel loop, on
    // one thread.
    for (size_t j = 0; j < jobs.size(); ++j) tmp_index[jobs[j].first] = std::move(seeded[j]);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<mers_vector>().swap(seeded);
    timing_line(out, "Total time generating mers: ", truncated_tenths(seconds_since(start)));

    seed_index idx;
    auto step = clock_type::now();
    uint64_t unique_mers = 0;
    idx.flat = construct_flat_vector_three_pos(tmp_index, unique_mers, n_threads);
    if (multistrobes_build) out << "Unique Elements: " << unique_mers << std::endl;
    timing_line(out, "Total time generating flat index vector: ",
                truncated_tenths(seconds_since(step)));

    step = clock_type::now();
    // The table is built from idx.flat, so the flat vector has to be complete before this call.
    if (!index_vector_three_pos(idx.flat, idx.table, n_threads)) {
        error = "the index is too large: a seed occurs 4294967296 times or more, or there are "
                "1099511627776 seeds or more";
        return idx;
    }
    tmp_index.clear();
    three_pos_index().swap(tmp_index);
    timing_line(out, "Total time generating hash table: ", truncated_tenths(seconds_since(step)));

    print_diagnostics_new4(idx.flat, idx.table, out);
    // Counted from the very start and printed without truncation, unlike the step timings, so the
    // steps need not add up to it.
    out << "Total time generating index: " << seconds_since(start) << " s\n" << std::endl;
    return idx;
}

// Index build run and its timing lines.
#include "run/index_build.hpp"

#include <chrono>
#include <algorithm>
#include <atomic>
#include <exception>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <ostream>

namespace {
using clock_type = std::chrono::system_clock;

// Long references are seeded in pieces of about this many characters: small
// enough that a piece's seeds and hash lists stay far below the index itself.
constexpr size_t piece_chars = size_t{1} << 18;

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

void print_diagnostics_new4(const vector_index &table, std::ostream &out) {
    const uint64_t flat_mb = table.n_records * 24 / 1000000;
    const uint64_t table_mb = table.entries * 24 / 1000000;
    out << "Total size of flat mers-vector : " << flat_mb << " Mb." << std::endl;
    out << "Total size of hash table index : " << table_mb << " Mb." << '\n';
}

seed_index run_index_build(const seeding_plan &plan, const references &ref_seqs, int n_threads,
                           std::ostream &out, std::string &error, progress *meter, bool for_lookups,
                           uint64_t candidate_min, std::vector<uint64_t> *candidates) {
    progress off;
    progress &p = meter != nullptr ? *meter : off;
#ifndef _OPENMP
    n_threads = 1;  // a build without thread support builds on the main thread alone
#endif
    const auto start = clock_type::now();
    // Long references are cut into pieces seeded in parallel; the longest
    // pieces first, so that the threads finish together.
    struct job {
        uint32_t ref;
        const std::string *sequence;
        seeding_piece piece;
    };
    const seeding_reach reach = plan_reach(plan);
    std::vector<job> jobs;
    for (const auto &[ref_index, sequence] : ref_seqs) {
        const std::vector<seeding_piece> pieces =
            reach.splittable
                ? split_for_seeding(sequence, reach.list_k, reach.entries, reach.extra_chars, piece_chars)
                : std::vector<seeding_piece>{{0, sequence.size(), sequence.size()}};
        for (const seeding_piece &p : pieces) jobs.push_back({ref_index, &sequence, p});
    }
    std::vector<size_t> order(jobs.size());
    for (size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const size_t la = jobs[a].piece.end - jobs[a].piece.begin, lb = jobs[b].piece.end - jobs[b].piece.begin;
        return la != lb ? la > lb : a < b;
    });
    // Each piece goes into the index as soon as it is seeded, so that the
    // seeds are held once, in the index's compact form.
    uint64_t reference_chars = 0;
    for (const auto &entry : ref_seqs) reference_chars += entry.second.size();
    index_builder_ptr builder = new_index_builder(expected_seeds(plan, reference_chars), for_lookups, seed_hash_limit(plan));
    const int64_t n_jobs = static_cast<int64_t>(jobs.size());
    // An exception (out of memory) must not leave the parallel region: the
    // first one is kept and thrown again after it.
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
#pragma omp parallel num_threads(n_threads)
    {
        // a thread's working memory serves all its pieces, and goes with the region
        piece_buffers buffers;
        mers_vector seeds;
#pragma omp for schedule(dynamic, 1)
        for (int64_t o = 0; o < n_jobs; ++o) {
            if (failed.load()) continue;
            const size_t j = order[static_cast<size_t>(o)];
            try {
                seed_piece_into(plan, *jobs[j].sequence, jobs[j].piece, jobs[j].ref, buffers, seeds);
                add_reference_seeds(*builder, j, jobs[j].ref, seeds);  // pieces of a reference are consecutive jobs
            } catch (...) {
#pragma omp critical(index_build_failure)
                if (!failure) failure = std::current_exception();
                failed.store(true);
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
#ifdef __GLIBC__
    malloc_trim(0);  // the pieces' working memory, which the allocator would keep
#endif
    timing_line(out, "Total time generating mers: ", truncated_tenths(seconds_since(start)));
    progress_stage(p, "index: seeds generated", seconds_since(start));

    seed_index idx;
    auto step = clock_type::now();
    uint64_t unique_mers = 0;
    index_build_fault fault = index_build_fault::none;
    const bool built = finish_index(*builder, idx.table, unique_mers, n_threads, UINT32_MAX, &fault, candidate_min, candidates);
    builder.reset();
    if (built && multistrobes_build) out << "Unique Elements: " << unique_mers << std::endl;
    timing_line(out, "Total time generating flat index vector: ",
                truncated_tenths(seconds_since(step)));
    if (!built) {
        error = fault == index_build_fault::hash_above_limit
                    ? "a seed hash above the bound of its protocol's k-mers (an internal fault)"
                : fault == index_build_fault::references_too_large
                    ? "the index is too large: 2^31 references or more, one of 2^31 bases or more"
                    : "the index is too large: a seed occurs 4294967296 times or more";
        return idx;
    }
    progress_stage(p, "index: seeds sorted", seconds_since(step));

    // The hash table's buckets are filled with the records as they are
    // sorted, in the step above: the table has no step of its own, and its
    // timing line tells no time.
    timing_line(out, "Total time generating hash table: ", 0.0);

    print_diagnostics_new4(idx.table, out);
    out << "Total time generating index: " << seconds_since(start) << " s\n" << std::endl;
    progress_stage(p, "index ready: " + with_thousands(idx.table.n_records) + " seeds, " +
                          with_thousands(idx.table.entries) + " distinct",
                   seconds_since(start));
    return idx;
}

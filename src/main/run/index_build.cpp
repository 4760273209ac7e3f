// Index build run and its timing lines.
#include "run/index_build.hpp"

#include <chrono>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <cmath>
#include <mutex>
#include <thread>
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

namespace {
seed_index finish_build(index_builder_ptr builder, clock_type::time_point start, double seeding_seconds,
                        int n_threads, std::ostream &out, std::string &error, progress &p, uint64_t candidate_min,
                        std::vector<uint64_t> *candidates);
}  // namespace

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
    return finish_build(std::move(builder), start, seconds_since(start), n_threads, out, error, p, candidate_min,
                        candidates);
}

namespace {
seed_index finish_build(index_builder_ptr builder, clock_type::time_point start, double seeding_seconds,
                        int n_threads, std::ostream &out, std::string &error, progress &p, uint64_t candidate_min,
                        std::vector<uint64_t> *candidates) {
    timing_line(out, "Total time generating mers: ", truncated_tenths(seeding_seconds));
    progress_stage(p, "index: seeds generated", seeding_seconds);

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
}  // namespace

// The seeding workers and what the reading thread hands them.
struct reading_seeder {
    seeding_plan plan;
    seeding_reach reach;
    bool cut = false;  // long sequences are seeded in pieces
    clock_type::time_point start;
    double seeding_seconds = 0;
    index_builder_ptr builder;
    std::function<bool(const std::vector<uint32_t> &)> one_index;
    reference_stream stream;

    // A piece to seed: of a finished sequence, or of a copy of the bases of
    // one still being read (window, at offset shift in the sequence).
    struct job {
        uint32_t ref;
        uint64_t order;
        const std::string *sequence;
        std::string window;
        size_t shift;
        seeding_piece piece;
    };
    std::mutex m;
    std::condition_variable work;  // a job, or the end
    std::condition_variable room;  // the copies queued fell below their bound
    std::deque<job> jobs;
    size_t queued_copies = 0;  // characters of the queued windows
    size_t copies_bound = 0;
    bool closed = false;   // no more jobs
    bool dropped = false;  // the seeds are not wanted
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;

    // Once the run is known to build one index, a finished sequence is no
    // longer needed when its last piece is seeded: it is freed then (under m),
    // so that the references and the pending seeds are not held at once.
    bool release = false;
    std::vector<uint32_t> unseeded;  // by reference: queued pieces of the finished sequence not yet seeded
    std::vector<std::string *> finished_at;  // by reference: the held sequence, or null

    // The reading thread's own state.
    std::deque<std::pair<uint32_t, std::string>> held;  // the finished sequences, at fixed addresses
    std::vector<uint32_t> lengths;
    uint64_t bases = 0;      // of the finished sequences
    uint64_t next_check = 0;  // bases at which one_index is asked again
    uint32_t growing = UINT32_MAX;  // the sequence whose pieces are seeded while it is read
    size_t issued = 0;              // its pieces queued so far
};

namespace {
// A sequence still being read is seeded from copies of its pieces; the
// copies queued or being seeded hold about this many pieces a worker, so
// that the reading never runs far ahead of the seeding.
constexpr size_t copies_per_worker = 4;

size_t first_wanted(const reading_seeder &r) { return r.cut ? 2 * piece_chars : SIZE_MAX; }

void seeding_worker(reading_seeder &r) {
    // a thread's working memory serves all its pieces
    piece_buffers buffers;
    mers_vector seeds;
    for (;;) {
        reading_seeder::job j;
        {
            std::unique_lock<std::mutex> lock(r.m);
            r.work.wait(lock, [&r] { return !r.jobs.empty() || r.closed || r.dropped; });
            if (r.dropped || r.jobs.empty()) return;
            j = std::move(r.jobs.front());
            r.jobs.pop_front();
        }
        const bool copy = j.sequence == nullptr;
        try {
            if (!r.failed.load()) {
                seed_piece_into(r.plan, copy ? j.window : *j.sequence, j.piece, j.ref, buffers, seeds);
                if (j.shift != 0)
                    for (seed &s : seeds) {
                        s.strobe1_pos += static_cast<uint32_t>(j.shift);
                        s.strobe2_pos += static_cast<uint32_t>(j.shift);
                        s.strobe3_pos += static_cast<uint32_t>(j.shift);
                    }
                add_reference_seeds(*r.builder, j.order, j.ref, seeds);
            }
        } catch (...) {
            // out of memory: kept, and thrown again where the index is finished
            std::lock_guard<std::mutex> lock(r.m);
            if (!r.failure) r.failure = std::current_exception();
            r.failed.store(true);
        }
        if (copy) {
            std::lock_guard<std::mutex> lock(r.m);
            r.queued_copies -= j.window.size();
            r.room.notify_one();
        } else {
            std::string done;  // freed after the lock: giving back its pages takes a while
            std::lock_guard<std::mutex> lock(r.m);
            if (--r.unseeded[j.ref] == 0 && r.release) done.swap(*r.finished_at[j.ref]);
        }
    }
}

void queue_job(reading_seeder &r, reading_seeder::job j) {
    std::unique_lock<std::mutex> lock(r.m);
    if (j.sequence == nullptr) {
        // the copies wait in a bounded queue: the reading waits for the workers
        r.room.wait(lock, [&r] { return r.queued_copies < r.copies_bound || r.failed.load(); });
        r.queued_copies += j.window.size();
    }
    r.jobs.push_back(std::move(j));
    r.work.notify_one();
}

// Stops the workers; dropped: without seeding the jobs left.
void join_workers(reading_seeder &r, bool dropped) {
    {
        std::lock_guard<std::mutex> lock(r.m);
        r.closed = true;
        if (dropped) {
            r.dropped = true;
            r.jobs.clear();
        }
    }
    r.work.notify_all();
    for (std::thread &t : r.workers) t.join();
    r.workers.clear();
}

// Whether the seeding goes on, asking one_index once the bases read have
// grown by an eighth (at least 1 MiB) since it was last asked.
bool still_one_index(reading_seeder &r, uint32_t ref, uint64_t so_far) {
    if (!r.builder) return false;
    if (!r.one_index || r.bases + so_far < r.next_check) return true;
    if (r.lengths.size() <= ref) r.lengths.resize(size_t{ref} + 1, 0);
    r.lengths[ref] = static_cast<uint32_t>(so_far);
    const bool one = r.one_index(r.lengths);
    r.lengths[ref] = 0;
    const uint64_t now = r.bases + so_far;
    r.next_check = now + std::max<uint64_t>(uint64_t{1} << 20, now / 8);
    if (!one) {
        join_workers(r, true);
        r.builder.reset();
    }
    return one;
}

// The pieces of the sequence being read that its bases so far decide:
// piece j is not the last once 2 more pieces' characters are read, and its
// end is known once the bases it reads past its share are.
void seed_while_growing(reading_seeder &r, uint32_t ref, const std::string &so_far) {
    if (ref != r.growing) {
        r.growing = ref;
        r.issued = 0;
    }
    r.stream.wanted = SIZE_MAX;
    if (!r.cut || !still_one_index(r, ref, so_far.size())) return;
    for (;;) {
        const size_t j = r.issued;
        const size_t begin = j * piece_chars, share_end = (j + 1) * piece_chars;
        if (so_far.size() < (j + 2) * piece_chars) {
            r.stream.wanted = (j + 2) * piece_chars;
            return;
        }
        const size_t end = seeding_piece_end(so_far, so_far.size(), false, share_end, r.reach.list_k,
                                             r.reach.entries, r.reach.extra_chars);
        if (end == SIZE_MAX) {
            // a long stretch without bases: looked at again when twice as far
            r.stream.wanted = share_end + 2 * (so_far.size() - share_end);
            return;
        }
        queue_job(r, {ref, (uint64_t{ref} << 32) | j, nullptr, so_far.substr(begin, end - begin), begin,
                      {0, share_end - begin, end - begin}});
        ++r.issued;
    }
}

void seed_finished(reading_seeder &r, uint32_t ref, std::string &&sequence) {
    r.held.emplace_back(ref, std::move(sequence));
    const std::string &seq = r.held.back().second;
    const size_t issued = ref == r.growing ? r.issued : 0;
    r.growing = UINT32_MAX;
    r.stream.wanted = first_wanted(r);
    if (r.lengths.size() <= ref) r.lengths.resize(size_t{ref} + 1, 0);
    const bool go_on = still_one_index(r, ref, seq.size());
    r.lengths[ref] = static_cast<uint32_t>(seq.size());
    r.bases += seq.size();
    if (!go_on) return;
    const std::vector<seeding_piece> pieces =
        r.cut ? split_for_seeding(seq, r.reach.list_k, r.reach.entries, r.reach.extra_chars, piece_chars)
              : std::vector<seeding_piece>{{0, seq.size(), seq.size()}};
    {
        std::lock_guard<std::mutex> lock(r.m);
        if (r.unseeded.size() <= ref) {
            r.unseeded.resize(size_t{ref} + 1, 0);
            r.finished_at.resize(size_t{ref} + 1, nullptr);
        }
        r.unseeded[ref] = static_cast<uint32_t>(pieces.size() - std::min(issued, pieces.size()));
        r.finished_at[ref] = &r.held.back().second;
    }
    // pieces of a reference go into the index in the order of their positions
    for (size_t j = issued; j < pieces.size(); ++j)
        queue_job(r, {ref, (uint64_t{ref} << 32) | j, &seq, {}, 0, pieces[j]});
}
}  // namespace

void reading_seeder_deleter::operator()(reading_seeder *s) const {
    join_workers(*s, true);
    delete s;
}

reading_seeder_ptr start_reading_seeder(const seeding_plan &plan, int n_threads, uint64_t expected_bases,
                                        bool for_lookups,
                                        std::function<bool(const std::vector<uint32_t> &)> one_index) {
    reading_seeder_ptr r(new reading_seeder);
    r->plan = plan;
    r->reach = plan_reach(plan);
    r->cut = r->reach.splittable &&
             worth_cutting(r->reach.list_k, r->reach.entries, r->reach.extra_chars, piece_chars);
    r->start = clock_type::now();
    r->builder = new_index_builder(expected_seeds(plan, expected_bases), for_lookups, seed_hash_limit(plan));
    r->one_index = std::move(one_index);
    const size_t workers = static_cast<size_t>(std::max(n_threads, 1));
    r->copies_bound = copies_per_worker * workers * 2 * piece_chars;
    reading_seeder *raw = r.get();
    r->stream.wanted = first_wanted(*r);
    r->stream.grown = [raw](uint32_t ref, const std::string &so_far) { seed_while_growing(*raw, ref, so_far); };
    r->stream.finished = [raw](uint32_t ref, std::string &&sequence) {
        seed_finished(*raw, ref, std::move(sequence));
    };
    for (size_t t = 0; t < workers; ++t) r->workers.emplace_back(seeding_worker, std::ref(*raw));
    return r;
}

reference_stream &seeder_stream(reading_seeder &seeder) { return seeder.stream; }

void end_reading_seeder(reading_seeder &seeder, bool read_ok, references &seqs) {
    join_workers(seeder, !read_ok);
    if (!read_ok) seeder.builder.reset();
    seeder.seeding_seconds = seconds_since(seeder.start);
    for (auto &[ref, sequence] : seeder.held) seqs[ref] = std::move(sequence);
    seeder.held.clear();
#ifdef __GLIBC__
    malloc_trim(0);  // the pieces' working memory, which the allocator would keep
#endif
}

bool seeder_holds_every_seed(const reading_seeder &seeder) { return seeder.builder != nullptr; }

void release_seeded_sequences(reading_seeder &seeder) {
    std::vector<std::string> done;  // freed after the lock
    std::lock_guard<std::mutex> lock(seeder.m);
    seeder.release = true;
    for (size_t ref = 0; ref < seeder.finished_at.size(); ++ref)
        if (seeder.finished_at[ref] != nullptr && seeder.unseeded[ref] == 0)
            done.emplace_back().swap(*seeder.finished_at[ref]);
}

std::vector<uint32_t> seeder_lengths(const reading_seeder &seeder, size_t n_references) {
    std::vector<uint32_t> lengths = seeder.lengths;
    lengths.resize(n_references, 0);
    return lengths;
}

seed_index finish_seeded_build(reading_seeder &seeder, int n_threads, std::ostream &out, std::string &error,
                               progress *meter) {
    progress off;
    if (seeder.failure) std::rethrow_exception(seeder.failure);
    return finish_build(std::move(seeder.builder), seeder.start, seeder.seeding_seconds, n_threads, out, error,
                        meter != nullptr ? *meter : off, 0, nullptr);
}

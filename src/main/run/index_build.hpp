// The index build run: seed every reference, flatten, sort, build the table.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "cli/dispatch.hpp"
#include "index.hpp"
#include "io/progress.hpp"
#include "io/references.hpp"

// The seed index shared read-only by the mapping workers.
struct seed_index {
    vector_index table;    // seed hash -> its run of reference seeds
};

// Seeds every reference with plan, builds the index on up to n_threads
// threads and writes the timing and size lines to out, and each finished
// stage to progress when given. error receives a one-line message when the
// index cannot be built. for_lookups: queries will be looked up in it, which
// pays for the slower build on huge pages. candidates, when given, receives
// the seed hashes with at least candidate_min records (as hashes_with_count
// would find them in the index).
seed_index run_index_build(const seeding_plan &plan, const references &ref_seqs, int n_threads,
                           std::ostream &out, std::string &error, progress *meter = nullptr,
                           bool for_lookups = false, uint64_t candidate_min = 0,
                           std::vector<uint64_t> *candidates = nullptr);

// Seeding while the references are read: each piece of a sequence (a
// sequence too short to cut, or of a protocol that cannot be cut: the whole
// sequence) is seeded on a worker as soon as its bases are read, and goes
// into the index builder as in run_index_build. The index built from it is
// the same. one_index tells, from the lengths of the sequences read so far
// (by reference index), whether their index may still be built as one: once
// it says no, the seeding stops and its seeds are dropped, so that a
// reference mapped in parts never holds more than one index would. Without
// one_index the seeding always goes on.
struct reading_seeder;
struct reading_seeder_deleter {
    void operator()(reading_seeder *s) const;  // stops and joins the workers
};
using reading_seeder_ptr = std::unique_ptr<reading_seeder, reading_seeder_deleter>;

// Starts n_threads workers; expected_bases (a rough guess, 0 when unknown)
// sizes the builder's partitions; for_lookups as in run_index_build.
reading_seeder_ptr start_reading_seeder(const seeding_plan &plan, int n_threads, uint64_t expected_bases,
                                        bool for_lookups,
                                        std::function<bool(const std::vector<uint32_t> &)> one_index);

// The stream the references are read into.
reference_stream &seeder_stream(reading_seeder &seeder);

// After the reading: waits for the seeding to end (read_ok) or drops it (a
// reading error), then puts the sequences into seqs.
void end_reading_seeder(reading_seeder &seeder, bool read_ok, references &seqs);

// Whether the seeder went on to the end, holding the seeds of every sequence.
bool seeder_holds_every_seed(const reading_seeder &seeder);

// After the whole file was read, for a run known to build one index: every
// finished sequence is freed as soon as its pieces are seeded (the index
// needs only their seeds, the run only their lengths); end_reading_seeder
// then hands on empty sequences. Call from the reading thread.
void release_seeded_sequences(reading_seeder &seeder);

// The length of every sequence read (0 for a header without bases), by
// reference index, for n_references headers.
std::vector<uint32_t> seeder_lengths(const reading_seeder &seeder, size_t n_references);

// The index from the seeds of a seeder that holds every seed, with the
// lines and stages of run_index_build; the seeding's times count from the
// start of the reading.
seed_index finish_seeded_build(reading_seeder &seeder, int n_threads, std::ostream &out, std::string &error,
                               progress *meter = nullptr);

// The two size lines of the index: its seeds and its distinct hashes, 24
// bytes each.
void print_diagnostics_new4(const vector_index &table, std::ostream &out);

// Seconds truncated to tenths through single precision, as the timing lines
// print them (1.99 s shows as 1.9).
double truncated_tenths(double seconds);

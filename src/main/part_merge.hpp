// The NAM lists of a reference part, kept per query in a temporary file
// while the part is mapped, and their merge per query into the lists one
// run on the whole reference has after its de-duplication.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mapping.hpp"
#include "output_files.hpp"

// The spill of one part: per query (by its number) the de-duplicated
// forward and reverse-complement lists, before the -L cut, in a temporary
// file of the output-file code (removed on exit, error and signals).
struct nam_spill {
    output_set file;
    int read_fd = -1;
    std::mutex m;
    uint64_t written = 0;             // bytes appended so far
    std::vector<uint64_t> offsets;    // by query number: where its lists begin
    std::atomic<bool> failed{false};  // a write failed (the reason is in file)
    // A part results file read back: its name, and the number of queries
    // whose lists it holds, which the merge must meet.
    static constexpr uint64_t any_queries = ~uint64_t{0};
    std::string path;
    uint64_t queries = any_queries;
};

// Opens the spill of part `part` in directory dir (named kelvane-part-<part>.nams
// there, written under a temporary name that is never committed). An empty
// string, or one line naming the file.
std::string open_spill(nam_spill &spill, const std::string &dir, size_t part, const std::vector<input_file> &inputs);

// Appends the lists of queries first_q_id .. first_q_id + n - 1; safe from
// several threads at once.
void spill_batch(nam_spill &spill, uint64_t first_q_id, const query_nams *nams, size_t n);

// After the part's pass: writes out what is buffered and opens the file
// for reading. An empty string, or one line telling the first write error.
std::string finish_spill(nam_spill &spill);

// Closes the spill and removes its file.
void discard_spill(nam_spill &spill);

// The union of the parts' lists of query q_id, sorted by (reference,
// reference end, query end): exactly the lists of one run on the whole
// reference after its de-duplication, since no two NAMs of different parts
// share a reference. Throws std::runtime_error when a spill cannot be read.
void merge_part_nams(const std::vector<nam_spill *> &spills, uint64_t q_id, query_nams &nams);

// The directory of the spills: TMPDIR when set, else beside the output
// (for split output, its directory; for standard output, the working
// directory).
std::string spill_directory(const run_settings &s);

// The NAM lists of a reference part, kept per query in a file while the
// part is mapped, and their merge per query into the lists one run on the
// whole reference has after its de-duplication.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "run/mapping.hpp"
#include "io/output_files.hpp"
#include "io/query_reader.hpp"
#include "io/temporary_files.hpp"

// What the spill of a part holds in memory per query: the offset of the
// query's lists in the file (the lists themselves are in the file).
constexpr uint64_t spill_bytes_per_query_per_part = sizeof(uint64_t);

// The file the lists are appended to, one part's pass at a time: for a run
// in parts one private temporary file for the lists of all its parts; for
// --part the part results file being written. Read back (pread) by the merge
// pass; for --merge, a part results file opened for reading.
struct spill_file {
    int fd = -1;                 // the temporary or part results file read (and the temporary written)
    output_set *out = nullptr;   // the part results file written (--part), instead of fd
    std::string path;            // a part results file's name; empty: the run's temporary file
    std::string where;           // the temporary file's folder and why there, for messages
    std::mutex m;
    uint64_t written = 0;        // bytes in the file (buffered ones included)
    std::vector<char> buffer;    // the temporary file's write buffer, held while a pass runs
    int write_errno = 0;         // the first write error
    // called with the bytes appended, in file order (a checksum of them)
    std::function<void(std::string_view)> appended;
};

// A query's entry in a spill: where its lists begin, or one of these.
constexpr uint64_t spill_no_nams = ~uint64_t{0};         // the query has no NAMs in the part
constexpr uint64_t spill_missing = ~uint64_t{0} - 1;     // no entry (yet)

// The spill of one part: per query (by its number) the de-duplicated
// forward and reverse-complement lists, before the -L cut.
struct nam_spill {
    spill_file *file = nullptr;
    std::vector<uint64_t> offsets;  // by query number
    // the part has no seeds: no query has NAMs there, and nothing is kept
    bool empty_part = false;
    // the lists lie before this offset of the file (the sizes are checked against it)
    uint64_t lists_end = UINT64_MAX;
    // the queries whose lists it holds (once known: set after the part's pass,
    // or read from a part results file)
    bool has_queries = false;
    query_fingerprint queries;
};

// Creates the run's private temporary file for the lists of its parts in
// folder (no name, nothing left behind on any exit). An empty string, or one
// line naming the folder.
std::string open_spill_file(spill_file &file, const temporary_folder &folder);

// Before and after a part's pass over the queries: the write buffer of the
// temporary file is held only meanwhile. end_spill_pass writes out what is
// buffered: an empty string, or one line telling the first write error.
void begin_spill_pass(spill_file &file);
std::string end_spill_pass(spill_file &file);

// Closes a file opened for reading or the temporary file (nothing to remove).
void close_spill_file(spill_file &file);

// Appends the lists of queries first_q_id .. first_q_id + n - 1 to the
// spill's file (a query without NAMs takes no room); safe from several
// threads at once. A list size is kept in 64 bits.
void spill_batch(nam_spill &spill, uint64_t first_q_id, const query_nams *nams, size_t n);

// The union of the parts' lists of query q_id (query_length bases long),
// sorted by (reference, reference end, query end): exactly the lists of one
// run on the whole reference after its de-duplication, since no two NAMs of
// different parts share a reference. A query beyond those a spill was made
// of gets nothing from it (the run compares the queries at its end); a query
// before with no entry is an internal error. The NAMs of a part results file
// are checked against ref_lengths (by reference number) and the query's
// length. Throws std::runtime_error with one line (naming a part results
// file) when a spill cannot be read or holds what no run writes.
void merge_part_nams(const std::vector<nam_spill *> &spills, uint64_t q_id, uint32_t query_length,
                     const std::vector<uint32_t> &ref_lengths, query_nams &nams);

// The NAM lists of a reference part, kept per query in a file while the
// part is mapped (the mapping run's spill sink), and their merge per query
// into the lists one run on the whole reference has after its
// de-duplication (the source of the merge pass).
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

// A part's pass appending the lists of its queries (per query, by its
// number, the de-duplicated forward and reverse-complement lists, before the
// -L cut) to file.
struct spill_writer {
    spill_file *file = nullptr;
    std::vector<uint64_t> offsets;  // by query number: where its lists begin
    query_fingerprint queries;      // the queries of the pass, once it ended
};

// The lists of one part as the merge reads them: those a pass wrote, or
// those of a part results file.
struct part_lists {
    const spill_file *file = nullptr;
    std::vector<uint64_t> offsets;  // by query number
    // the lists lie before this offset of the file (the sizes are checked against it)
    uint64_t lists_end = UINT64_MAX;
    query_fingerprint queries;  // the queries whose lists it holds
};

// The lists a finished pass wrote, for the merge.
part_lists written_lists(spill_writer &&w);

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
// writer's file (a query without NAMs takes no room); safe from several
// threads at once. A list size is kept in 64 bits.
void spill_batch(spill_writer &w, uint64_t first_q_id, const query_nams *nams, size_t n);

// The sink of a part's pass: every query's lists spilled to w, no records;
// the queries of the pass kept in w at its end.
nam_sink spill_sink(spill_writer &w);

// The sink of a pass over several parts at once, whose source spilled each
// part's lists to its writer: no records; the queries of the pass kept in
// every writer at its end.
nam_sink spilled_sink(std::vector<spill_writer> &writers);

// The union of the parts' lists of query q_id (query_length bases long),
// sorted by (reference, reference end, query end): exactly the lists of one
// run on the whole reference after its de-duplication, since no two NAMs of
// different parts share a reference. A query beyond those a part's lists were
// made of gets nothing from them (the run compares the queries at its end); a
// query before with no entry is an internal error. The NAMs of a part results
// file are checked against ref_lengths (by reference number) and the query's
// length. Throws std::runtime_error with one line (naming a part results
// file) when lists cannot be read or hold what no run writes. A part without
// seeds has no lists, and no entry in parts.
void merge_part_nams(const std::vector<const part_lists *> &parts, uint64_t q_id, uint32_t query_length,
                     const std::vector<uint32_t> &ref_lengths, query_nams &nams);

// The source of the merge pass: every query's lists merged over parts (their
// -u notices written as a run on the whole reference writes them); at the
// end, the queries of the run (of query_file) must be those every part's
// lists were made of.
nam_source merged_parts(const std::vector<const part_lists *> &parts, const std::string &query_file);

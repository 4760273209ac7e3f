// Chunked reading of the query FASTA/FASTQ file, plain or gzip-compressed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input_files.hpp"

struct query_record {
    std::string name;
    std::string comment;
    std::string seq;
    std::string qual;
};

struct query_reader;

struct query_reader_closer {
    void operator()(query_reader *r) const;
};
using query_reader_ptr = std::unique_ptr<query_reader, query_reader_closer>;

// The longest query sequence accepted. Positions are 32-bit, and the record
// reader reports the length of a record as a signed int, so its status is
// only sound below 2^31.
constexpr uint64_t max_query_length = INT32_MAX;

// Opens path ("-": standard input) for reading; nullptr and a message in error when it cannot be
// opened or read, or when its first byte other than white space is neither
// '>' nor '@' (it is not FASTA or FASTQ). A record whose sequence is longer
// than max_length bases is rejected.
query_reader_ptr open_query_reader(const std::string &path, std::string &error,
                                   uint64_t max_length = max_query_length);

// As open_query_reader, for a file already open (its first bytes may have
// been read and put back); kind says what the file is in the messages
// ("query", "reference").
query_reader_ptr open_record_reader(input_stream_ptr f, const std::string &path, const std::string &kind,
                                    std::string &error, uint64_t max_length = max_query_length);

// Reads up to max_records records into chunk (replacing its content).
// Returns false when the reader had already stopped: at the end of the file
// or after an error.
bool read_query_chunk(query_reader &r, size_t max_records, std::vector<query_record> &chunk);

// After the last chunk: a one-line description of the record the reader
// rejected, or an empty string when the file was read to its end.
const std::string &query_reader_error(const query_reader &r);

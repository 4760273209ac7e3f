// The FASTA/FASTQ record reader, over the line scanning of input_files:
// the query file in chunks (plain or gzip-compressed), and a FASTQ
// reference file for the reference reader.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/input_files.hpp"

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

// As open_query_reader, for a file already open; kind says what the file is
// in the messages ("query", "reference").
query_reader_ptr open_record_reader(input_stream_ptr f, const std::string &path, const std::string &kind,
                                    std::string &error, uint64_t max_length = max_query_length);

// The same for a file whose first bytes may have been looked at
// (peek_past_blanks) but not read.
query_reader_ptr open_record_reader(input_lines in, const std::string &path, const std::string &kind,
                                    std::string &error, uint64_t max_length = max_query_length);

// Reads up to max_records records into chunk (replacing its content).
// Returns false when the reader had already stopped: at the end of the file
// or after an error.
bool read_query_chunk(query_reader &r, size_t max_records, std::vector<query_record> &chunk);

// What identifies the records a reader gave, in order: their count and an
// XXH3-128 digest of every record's name and sequence (the count included),
// so that the lists of a run can be matched to the queries they were made of.
struct query_fingerprint {
    uint64_t queries = 0;
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const query_fingerprint &) const = default;
};

// Makes r keep the fingerprint of the records it reads from now on (called
// before the first read; off by default, as a single run needs none).
void fingerprint_queries(query_reader &r);

// The fingerprint of the records r has read so far, the one it reads ahead
// of a chunk included (after the last chunk: of the whole file, or of the
// records before a rejected one).
query_fingerprint query_reader_fingerprint(const query_reader &r);

// After the last chunk: a one-line description of the record the reader
// rejected, or an empty string when the file was read to its end.
const std::string &query_reader_error(const query_reader &r);

// A record held in a query_chunk: its name, and its sequence of size bytes,
// packed or as it stands (unpack_sequence gives it back).
struct query_view {
    std::string_view name;
    const char *data;
    uint32_t size;
    bool packed;
};

// A chunk of records as mapping needs them: names and sequences only, held
// without slack in blocks of the chunk's own (no comments, no qualities, no
// per-record strings). A sequence of the bases ACGT with few runs of other
// bytes is packed at two bits a base, the runs beside it; any other is kept
// as it stands. Unpacking gives back every byte.
struct query_chunk {
    struct entry {
        const char *name;
        const char *seq;  // packed or as it stands
        uint32_t name_size;
        uint32_t seq_size;  // in bases
        bool packed;
    };
    std::vector<entry> entries;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::deque<std::string> moved;   // large sequences taken over whole (a deque: they stay put)
    char *free = nullptr;            // the unused end of the last shared block
    size_t left = 0;
    std::vector<unsigned char> packing;  // the packed form of the sequence being added

    size_t size() const { return entries.size(); }
    query_view operator[](size_t i) const {
        const entry &e = entries[i];
        return {{e.name, e.name_size}, e.seq, e.seq_size, e.packed};
    }
};

// The sequence of a record of a chunk, every byte as it was read, into out
// (reusing its storage).
void unpack_sequence(const query_view &rec, std::string &out);

// Appends a record's name and sequence to chunk. A large sequence that is
// not packed and has little slack is taken over (seq is left empty).
void add_to_chunk(query_chunk &chunk, const std::string &name, std::string &seq);

// Frees the chunk's records and storage.
void clear_chunk(query_chunk &chunk);

// As read_query_chunk above, into a packed chunk (replacing its content);
// the records are checked as fully as there.
bool read_query_chunk(query_reader &r, size_t max_records, query_chunk &chunk);

// Input files, plain or gzip-compressed: concatenated gzip members (as cat
// and bgzip make them) are one stream, and anything after the last member
// that is not another member is an error, not silently dropped. On top of
// the bytes, the line scanning that the FASTA/FASTQ readers of references
// and queries share.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct input_stream;

struct input_stream_closer {
    void operator()(input_stream *f) const;
};
using input_stream_ptr = std::unique_ptr<input_stream, input_stream_closer>;

// Opens path for reading; nullptr and the system's reason in error when it
// cannot be opened.
// Whether the file at path begins with the gzip magic bytes (false when it
// cannot be read): what the estimates from a file's size go by.
bool is_gzip_file(const std::string &path);

input_stream_ptr open_input_stream(const std::string &path, std::string &error);

// The same for an open descriptor, which the stream then owns and closes.
input_stream_ptr open_input_descriptor(int fd, std::string &error);

// Reads up to len bytes of the (decompressed) data; 0 at its end or when
// reading failed (then input_error tells why).
size_t read_input(input_stream &f, char *buf, size_t len);

// Why reading stopped early: the system's error, damaged or truncated
// compressed data, or data after the gzip stream; empty while the file
// reads well.
const std::string &input_error(const input_stream &f);

// White space as the FASTA/FASTQ readers take it: blank, tab, newline,
// carriage return, vertical tab, form feed.
inline bool is_blank_byte(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The size of a block of input_lines.
constexpr size_t input_block = size_t{1} << 20;

// The bytes of an input stream in blocks, for reading it line by line: the
// unread bytes of the current block are buf[pos, end).
struct input_lines {
    input_stream_ptr file;
    std::vector<char> buf = std::vector<char>(input_block);
    size_t pos = 0, end = 0;
    bool at_end = false;  // the stream has given its last byte, or failed
};

// A stream to be read line by line.
input_lines open_input_lines(input_stream_ptr f);

// Reads the next block once the current one is used up; false at the end
// of the data or when reading failed (then input_error of in.file tells why).
bool next_input_block(input_lines &in);

// Whether an unread byte is left, reading the next block when needed.
inline bool more_input(input_lines &in) { return in.pos < in.end || next_input_block(in); }

// The unread bytes of the current line that the current block holds: up to
// its newline (then newline is true; the newline itself is not included) or
// to the end of the block. Called when more_input said a byte is left.
struct line_piece {
    const char *data;
    size_t size;
    bool newline;
};
inline line_piece next_line_piece(const input_lines &in) {
    const char *begin = in.buf.data() + in.pos;
    const size_t avail = in.end - in.pos;
    const auto *nl = static_cast<const char *>(std::memchr(begin, '\n', avail));
    return nl != nullptr ? line_piece{begin, static_cast<size_t>(nl - begin), true} : line_piece{begin, avail, false};
}

// Moves past a piece next_line_piece gave, and past its newline.
inline void take_line_piece(input_lines &in, const line_piece &piece) {
    in.pos += piece.size + (piece.newline ? 1 : 0);
}

// The first byte other than white space from the current position on, or -1
// when the data ends (or fails) before one: the format of a FASTA/FASTQ file
// is told by it. Nothing is consumed: the bytes looked at stay unread.
int peek_past_blanks(input_lines &in);

// Consumes the white space at the current position.
void skip_blanks(input_lines &in);

// Makes the unread bytes the start of a block of the usual size, read on
// from the stream as far as one read goes: after the bytes looked at one by
// one, the blocks are those of a file read from there.
void top_up_block(input_lines &in);

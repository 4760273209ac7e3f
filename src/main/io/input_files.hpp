// Input files, plain or gzip-compressed: concatenated gzip members (as cat
// and bgzip make them) are one stream, and anything after the last member
// that is not another member is an error, not silently dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct input_stream;

struct input_stream_closer {
    void operator()(input_stream *f) const;
};
using input_stream_ptr = std::unique_ptr<input_stream, input_stream_closer>;

// Opens path for reading; nullptr and the system's reason in error when it
// cannot be opened.
input_stream_ptr open_input_stream(const std::string &path, std::string &error);

// The same for an open descriptor, which the stream then owns and closes.
input_stream_ptr open_input_descriptor(int fd, std::string &error);

// Reads up to len bytes of the (decompressed) data; 0 at its end or when
// reading failed (then input_error tells why).
size_t read_input(input_stream &f, char *buf, size_t len);

// The next byte, or -1 at the end or on a failure; input_ungetc puts one
// byte back.
int input_getc(input_stream &f);
void input_ungetc(input_stream &f, int c);

// Why reading stopped early: the system's error, damaged or truncated
// compressed data, or data after the gzip stream; empty while the file
// reads well.
const std::string &input_error(const input_stream &f);

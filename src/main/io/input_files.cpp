// Plain and gzip-compressed input files.
#include "io/input_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>

// The state of one open input. Plain and gzip data share raw but mark its unread part differently:
// raw_pos and raw_len for plain files, z.next_in and z.avail_in for gzip. raw_end and done are
// separate because bytes already in raw can still yield data after the file itself has ended.
struct input_stream {
    int fd = -1;
    bool gzip = false;
    bool inflating = false;  // z is set up
    bool raw_end = false;    // the file itself has no more bytes
    bool done = false;       // no more data: the end, or an error
    z_stream z{};
    std::vector<unsigned char> raw = std::vector<unsigned char>(1 << 20);
    size_t raw_pos = 0, raw_len = 0;  // plain files: the unread bytes of raw
    std::string error;
};

namespace {

// Reads more of the file into raw after what is still unread; false at the
// end of the file or on an error.
bool refill(input_stream &f) {
    if (f.raw_end) return false;
    // keep the unread bytes at the front
    const unsigned char *unread = f.gzip ? f.z.next_in : f.raw.data() + f.raw_pos;
    const size_t left = f.gzip ? f.z.avail_in : f.raw_len - f.raw_pos;
    // The ranges may overlap, hence memmove.
    if (left > 0 && unread != f.raw.data()) std::memmove(f.raw.data(), unread, left);
    for (;;) {
        // Callers come with at most one unread byte, so there is room to read into; a request for
        // zero bytes would return 0 and pass for the end of the file.
        const ssize_t n = ::read(f.fd, f.raw.data() + left, f.raw.size() - left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            f.error = std::strerror(errno);
            f.raw_end = f.done = true;
            return false;
        }
        if (n == 0) f.raw_end = true;
        // Also needed when n is 0: the unread byte may just have moved to the front, and the
        // position has to follow it.
        const size_t have = left + static_cast<size_t>(n);
        if (f.gzip) {
            f.z.next_in = f.raw.data();
            f.z.avail_in = static_cast<uInt>(have);
        } else {
            f.raw_pos = 0;
            f.raw_len = have;
        }
        return n > 0;
    }
}

void damaged(input_stream &f, const char *what) {
    f.error = std::string("corrupt or truncated compressed data (") + what + ")";
    f.done = true;
}

// After a gzip member: another member follows, the file ends, or it is an
// error.
void next_member(input_stream &f) {
    // Two bytes are needed to recognise a member. If the block ends after a lone 0x1f, refill
    // moves it to the front and reads the 0x8b in behind it.
    while (f.z.avail_in < 2 && refill(f)) {
    }
    // Checked before the test for no input, or a failed read would pass for a clean end.
    if (!f.error.empty()) return;
    if (f.z.avail_in == 0) {
        f.done = true;
        return;
    }
    if (f.z.avail_in >= 2 && f.z.next_in[0] == 0x1f && f.z.next_in[1] == 0x8b) {
        // Resets the decoder but leaves next_in and avail_in alone, so the next inflate call
        // starts at this member's header.
        inflateReset(&f.z);
        return;
    }
    f.error = "data after the end of the gzip stream that is not another gzip member";
    f.done = true;
}

size_t read_gzip(input_stream &f, char *buf, size_t len) {
    f.z.next_out = reinterpret_cast<unsigned char *>(buf);
    f.z.avail_out = static_cast<uInt>(len);
    // Goes on until at least one byte comes out, since a header or an empty member yields none; a
    // result of 0 therefore means the end or an error.
    while (f.z.avail_out == len && !f.done) {
        // A clean end sets done in next_member and leaves the loop, so running out of bytes here
        // means that the file stops inside a member.
        if (f.z.avail_in == 0 && !refill(f)) {
            if (f.error.empty()) damaged(f, "unexpected end of file");
            break;
        }
        const int rc = inflate(&f.z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            next_member(f);
        } else if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR) {
            damaged(f, f.z.msg != nullptr ? f.z.msg : "invalid data");
        } else if (rc == Z_MEM_ERROR) {
            f.error = "out of memory";
            f.done = true;
        } else if (rc == Z_BUF_ERROR && f.z.avail_in == 0 && f.raw_end) {
            damaged(f, "unexpected end of file");
        }
    }
    // Bytes decoded before an error are still delivered, so input_error can already be set while
    // the count is above 0; the next call returns 0.
    return len - f.z.avail_out;
}

}  // namespace

// Also cleans up a stream that was only partly set up: inflateEnd runs only after inflateInit2
// succeeded.
void input_stream_closer::operator()(input_stream *f) const {
    if (f == nullptr) return;
    if (f->inflating) inflateEnd(&f->z);
    if (f->fd >= 0) close(f->fd);
    delete f;
}

input_stream_ptr open_input_stream(const std::string &path, std::string &error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return open_input_descriptor(fd, error);
}

input_stream_ptr open_input_descriptor(int fd, std::string &error) {
    input_stream_ptr f(new input_stream);
    // The stream owns fd from here on, so the failing return below closes it too and the caller
    // must not.
    f->fd = fd;
    // The first bytes tell whether the file is compressed.
    while (f->raw_len < 2 && !f->raw_end) {
        const ssize_t n = ::read(fd, f->raw.data() + f->raw_len, f->raw.size() - f->raw_len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // reported at the first read, as for any later failure
            f->error = std::strerror(errno);
            f->raw_end = f->done = true;
            break;
        }
        if (n == 0) f->raw_end = true;
        f->raw_len += static_cast<size_t>(n);
    }
    // The bytes read for this test stay in raw as the first data, so no seek is needed and pipes
    // work. A file of fewer than two bytes counts as plain.
    if (f->raw_len >= 2 && f->raw[0] == 0x1f && f->raw[1] == 0x8b) {
        f->gzip = true;
        // For zlib, 15 is the largest window and the added 16 accepts the gzip format only.
        if (inflateInit2(&f->z, 15 + 16) != Z_OK) {
            error = "out of memory";
            return nullptr;
        }
        f->inflating = true;
        f->z.next_in = f->raw.data();
        f->z.avail_in = static_cast<uInt>(f->raw_len);
    }
    return f;
}

size_t read_input(input_stream &f, char *buf, size_t len) {
    // With len 0 the loop in read_gzip would see avail_out equal to len at every turn, as if
    // nothing had been produced yet.
    if (len == 0) return 0;
    // avail_out is a 32-bit count, so a huge request is cut to 1 GiB; callers must accept short
    // counts anyway.
    if (f.gzip) return read_gzip(f, buf, std::min<size_t>(len, 1u << 30));
    if (f.done) return 0;
    if (f.raw_pos == f.raw_len && !refill(f)) return 0;
    const size_t n = std::min(len, f.raw_len - f.raw_pos);
    std::memcpy(buf, f.raw.data() + f.raw_pos, n);
    f.raw_pos += n;
    return n;
}

const std::string &input_error(const input_stream &f) { return f.error; }

input_lines open_input_lines(input_stream_ptr f) {
    input_lines in;
    in.file = std::move(f);
    return in;
}

bool next_input_block(input_lines &in) {
    if (in.at_end) return false;
    in.pos = 0;
    // Overwrites buf from its start, so the previous block must be used up, as more_input makes
    // sure.
    in.end = read_input(*in.file, in.buf.data(), in.buf.size());
    if (in.end == 0) in.at_end = true;
    return in.end > 0;
}

int peek_past_blanks(input_lines &in) {
    size_t i = in.pos;
    for (;;) {
        while (i < in.end && is_blank_byte(static_cast<unsigned char>(in.buf[i]))) ++i;
        // The cast keeps a 0xff byte at 255, distinct from the -1 for the end.
        if (i < in.end) return static_cast<unsigned char>(in.buf[i]);
        if (in.at_end) return -1;
        // one byte at a time, kept after those looked at before: the stream
        // is read no further than the byte that tells the format
        if (in.end == in.buf.size()) in.buf.resize(2 * in.buf.size());
        if (read_input(*in.file, in.buf.data() + in.end, 1) == 0)
            in.at_end = true;
        else
            ++in.end;
    }
}

void top_up_block(input_lines &in) {
    if (in.at_end) return;
    const size_t unread = in.end - in.pos;
    if (in.pos > 0 && unread > 0) std::memmove(in.buf.data(), in.buf.data() + in.pos, unread);
    in.pos = 0;
    in.end = unread;
    // Shrinks a buffer that peek_past_blanks enlarged, but only if the unread bytes leave room:
    // with 3 unread, the read below asks for 1048573 bytes.
    if (in.buf.size() > input_block && unread < input_block) in.buf.resize(input_block);
    // A result of 0 is not recorded here; next_input_block meets it again and sets at_end.
    if (in.end < in.buf.size()) in.end += read_input(*in.file, in.buf.data() + in.end, in.buf.size() - in.end);
}

void skip_blanks(input_lines &in) {
    while (more_input(in) && is_blank_byte(static_cast<unsigned char>(in.buf[in.pos]))) ++in.pos;
}

bool is_gzip_file(const std::string &path) {
    unsigned char magic[2] = {};
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const bool two = std::fread(magic, 1, 2, f) == 2;
    std::fclose(f);
    return two && magic[0] == 0x1f && magic[1] == 0x8b;
}

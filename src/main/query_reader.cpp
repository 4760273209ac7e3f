// The query reader: kseq over a zlib handle, with read errors kept.
#include "query_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include <htslib/kseq.h>

namespace {
// kseq reads through this source, so that a failing or corrupt gzip stream is
// remembered instead of being mistaken for the end of the file.
struct gz_source {
    gzFile file = nullptr;
    std::string path;
    bool failed = false;
    std::string why;  // what went wrong, when failed
};

// The reason of a failed read of file (named path): the system's error, or
// damaged compressed data; empty when the file reads well.
std::string read_failure(gzFile file, const std::string &path, int saved_errno) {
    int errnum = Z_OK;
    std::string msg = gzerror(file, &errnum);
    if (errnum == Z_OK || errnum == Z_STREAM_END) return {};
    if (errnum == Z_ERRNO) return std::strerror(saved_errno);
    // zlib puts the path in front, and the error line names it already
    if (msg.rfind(path + ": ", 0) == 0) msg.erase(0, path.size() + 2);
    return "corrupt or truncated compressed data (" + msg + ")";
}

int read_source(gz_source *src, void *buf, unsigned len) {
    if (src->failed) return 0;
    const int got = gzread(src->file, buf, len);
    if (got <= 0) {
        const int saved_errno = errno;
        src->why = read_failure(src->file, src->path, saved_errno);
        if (got < 0 && src->why.empty()) src->why = "read error";
        src->failed = !src->why.empty();
        return 0;
    }
    return got;
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

KSEQ_INIT(gz_source *, read_source)

struct query_reader {
    std::string path;
    gz_source source;
    kseq_t *ks = nullptr;
    uint64_t max_length = max_query_length;
    uint64_t records_read = 0;
    bool stopped = false;
    bool have_lookahead = false;
    query_record lookahead;
    std::string error;
};

void query_reader_closer::operator()(query_reader *r) const {
    if (r == nullptr) return;
    if (r->ks != nullptr) kseq_destroy(r->ks);
    if (r->source.file != nullptr) gzclose(r->source.file);
    delete r;
}

query_reader_ptr open_query_reader(const std::string &path, std::string &error,
                                   uint64_t max_length) {
    // "-" is standard input; zlib tells gzip from plain text on a stream too.
    // A copy of the descriptor, so that closing the reader leaves fd 0 alone.
    gzFile f = nullptr;
    if (path == "-") {
        const int fd = dup(STDIN_FILENO);
        if (fd >= 0) {
            f = gzdopen(fd, "r");
            if (f == nullptr) close(fd);
        }
    } else {
        f = gzopen(path.c_str(), "r");
    }
    if (f == nullptr) {
        error = "cannot open query file '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    gzbuffer(f, 1 << 20);
    // The record reader skips any bytes up to a '>' or '@', so a file that is
    // not FASTA or FASTQ would pass as one with few or no records.
    int c = 0;
    do {
        c = gzgetc(f);
    } while (c >= 0 && is_blank(c));
    if (c < 0) {
        const int saved_errno = errno;
        if (const std::string why = read_failure(f, path, saved_errno); !why.empty()) {
            error = "cannot read query file '" + path + "': " + why;
            gzclose(f);
            return nullptr;
        }
    } else if (c != '>' && c != '@') {
        char shown[8];
        std::snprintf(shown, sizeof shown, c >= 0x20 && c < 0x7f ? "'%c'" : "0x%02x", c);
        error = "query file '" + path + "' is not FASTA or FASTQ: it begins with " + shown +
                ", not '>' or '@'";
        gzclose(f);
        return nullptr;
    } else {
        gzungetc(c, f);
    }
    query_reader_ptr r(new query_reader);
    r->path = path;
    r->max_length = max_length;
    r->source.file = f;
    r->source.path = path;
    r->ks = kseq_init(&r->source);
    return r;
}

namespace {
// Reads the next record; false at the end of the file or on a rejected
// record (then r.error says which).
bool next_record(query_reader &r, query_record &rec) {
    const int status = kseq_read(r.ks);
    const uint64_t number = r.records_read + 1;
    const auto reject = [&](const std::string &why) {
        r.error = "query file '" + r.path + "' record " + std::to_string(number) + ": " + why;
        return false;
    };
    // Checked first: for a record this long the status is not to be trusted.
    if (r.ks->seq.l > r.max_length)
        return reject("sequence of " + std::to_string(r.ks->seq.l) + " bases, longer than the limit of " +
                      std::to_string(r.max_length));
    if (status == -2) return reject("quality string truncated or of a different length than the sequence");
    if (status == -3) return reject("record too long to read");
    if (status < 0) {
        if (r.source.failed) return reject(r.source.why);
        return false;
    }
    // A record that ran into damaged data at the end of the stream is not whole.
    if (r.source.failed && ks_eof(r.ks->f)) return reject(r.source.why);
    rec.name.assign(r.ks->name.s, r.ks->name.l);
    rec.comment.assign(r.ks->comment.l ? r.ks->comment.s : "", r.ks->comment.l);
    rec.seq.assign(r.ks->seq.s, r.ks->seq.l);
    rec.qual.assign(r.ks->qual.l ? r.ks->qual.s : "", r.ks->qual.l);
    ++r.records_read;
    return true;
}
}  // namespace

bool read_query_chunk(query_reader &r, size_t max_records, std::vector<query_record> &chunk) {
    chunk.clear();
    if (r.stopped) return false;
    if (r.have_lookahead) {
        chunk.push_back(std::move(r.lookahead));
        r.have_lookahead = false;
    }
    query_record rec;
    while (chunk.size() < max_records) {
        if (!next_record(r, rec)) {
            r.stopped = true;
            return true;
        }
        chunk.push_back(std::move(rec));
    }
    // Look one record ahead, so that a file that fills its last chunk exactly
    // is known to be exhausted now.
    if (next_record(r, r.lookahead))
        r.have_lookahead = true;
    else
        r.stopped = true;
    return true;
}

const std::string &query_reader_error(const query_reader &r) { return r.error; }

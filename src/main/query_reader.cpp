// The query reader: kseq over a zlib handle, with read errors kept.
#include "query_reader.hpp"

#include <cerrno>
#include <cstring>

#include <zlib.h>

#include <htslib/kseq.h>

namespace {
// kseq reads through this source, so that a failing or corrupt gzip stream is
// remembered instead of being mistaken for the end of the file.
struct gz_source {
    gzFile file = nullptr;
    bool failed = false;
};

int read_source(gz_source *src, void *buf, unsigned len) {
    if (src->failed) return 0;
    const int got = gzread(src->file, buf, len);
    if (got < 0) {
        src->failed = true;
        return 0;
    }
    if (got == 0) {
        int errnum = Z_OK;
        gzerror(src->file, &errnum);
        if (errnum != Z_OK && errnum != Z_STREAM_END) src->failed = true;
    }
    return got;
}
}  // namespace

KSEQ_INIT(gz_source *, read_source)

struct query_reader {
    std::string path;
    gz_source source;
    kseq_t *ks = nullptr;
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

query_reader_ptr open_query_reader(const std::string &path, std::string &error) {
    gzFile f = gzopen(path.c_str(), "r");
    if (f == nullptr) {
        error = "cannot open query file '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    gzbuffer(f, 1 << 20);
    query_reader_ptr r(new query_reader);
    r->path = path;
    r->source.file = f;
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
    if (status == -2) return reject("quality string truncated or of a different length than the sequence");
    if (status == -3) return reject("record too long to read");
    if (status < 0) {
        if (r.source.failed) return reject("corrupt or truncated compressed data");
        return false;
    }
    // A record that ran into damaged data at the end of the stream is not whole.
    if (r.source.failed && ks_eof(r.ks->f)) return reject("corrupt or truncated compressed data");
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

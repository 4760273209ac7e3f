// The index file: the metadata and arrays come back as written, and files
// whose checksums hold but whose seeds point outside the references are
// refused by the structural checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "run/index_build.hpp"
#include "store/index_file.hpp"

namespace {

namespace fs = std::filesystem;

// Writes index files into a temporary directory made anew for each test, then reads them back
// through two layers. The peek reports the stored seeding settings and the load returns metadata
// and arrays. On top of these, seed_index_from_file turns loaded arrays into a seed index and
// refuses those that do not fit the references. Calls report failure as text, so an empty string
// means success, and most failure tests look for the file's path or a telling word in that text.
// Arrays are handed over as tag, element size, pointer and byte count, so the memory behind them
// has to outlive the write.
class IndexFileUnit : public testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "kelvane-kvi-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why it gets the string's own
        // writable buffer and why dir is taken from templ only afterwards.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes meta and arrays to a new file; returns its path.
    std::string write(const std::string &name, const index_file_meta &meta,
                      const std::vector<index_array> &arrays) {
        const std::string path = (dir / name).string();
        output_set out;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // helper returns the path. After a failure here the test goes on and fails again where it
        // reads the file.
        EXPECT_EQ(open_index_file(path, {}, {}, out), "");
        EXPECT_EQ(write_index_file(out, meta, arrays, 2), "");
        return path;
    }
    std::string plain(const std::string &name, const std::string &content) {
        const std::string path = (dir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller opens the path.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path dir;
};

// Despite the name there are three references, numbered 0 to 2. Number 1 has neither a name nor
// any sequence, and number 2 has a name with a control byte and a trailing carriage return. Tests
// below rely on the lengths 1000, 0 and 50 and on the empty entry in the middle.
index_file_meta two_references() {
    index_file_meta meta;
    meta.seeding = {"randstrobes", 2, 20, 0, 0, 21, 70, 60};
    meta.names = {"chr1", "", "chr3|odd\x01bytes\r"};
    meta.lengths = {1000, 0, 50};
    return meta;
}

}  // namespace

TEST_F(IndexFileUnit, MetadataAndArraysComeBackAsWritten) {
    const index_file_meta meta = two_references();
    const std::vector<uint32_t> a = {1, 2, 3, 4, 5};
    const std::string b(5000, 'x');
    // The three arrays cover different shapes: 20 bytes, 5000 bytes (more than one 4096-byte page
    // but not a whole number of them) and an empty one with a null pointer. The tags 7, 9, 3 are
    // not sorted, so the checks by position also show that the order of writing is kept.
    const std::string path = write("x.kvi", meta, {{7, 4, a.data(), a.size() * 4}, {9, 1, b.data(), b.size()}, {3, 8, nullptr, 0}});

    std::optional<seeding_settings> stored;
    EXPECT_EQ(peek_index_file(path, stored), "");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, meta.seeding);

    loaded_index_file file;
    ASSERT_EQ(load_index_file(path, 3, file), "");
    EXPECT_EQ(file.meta.seeding, meta.seeding);
    EXPECT_EQ(file.meta.names, meta.names);
    EXPECT_EQ(file.meta.lengths, meta.lengths);
    ASSERT_EQ(file.arrays.size(), 3u);
    EXPECT_EQ(file.arrays[0].tag, 7u);
    EXPECT_EQ(file.arrays[0].element_size, 4u);
    // Fatal on a mismatch, since the memcmp below reads exactly 20 bytes.
    ASSERT_EQ(file.arrays[0].bytes, 20u);
    EXPECT_EQ(std::memcmp(file.arrays[0].data, a.data(), 20), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file.arrays[1].data) % 4096, 0u) << "arrays are page aligned";
    EXPECT_EQ(std::string(static_cast<const char *>(file.arrays[1].data), file.arrays[1].bytes), b);
    EXPECT_EQ(file.arrays[2].bytes, 0u);
}

TEST_F(IndexFileUnit, ChecksumDoesNotDependOnTheThreadCount) {
    // 8 MiB plus 77 bytes, an odd length that cannot be shared out evenly among 7 threads.
    std::vector<uint8_t> data((uint64_t{1} << 23) + 77);
    // The multiplication comes before the shift, and the cast keeps the low 8 bits: i = 0 gives 0,
    // and i = 1 gives 324027, which is cut to 187. The varied bytes make pieces differ, so that a
    // mix-up of their order can show in the sum.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const uint64_t one = section_checksum(data.data(), data.size(), 24, 1);
    EXPECT_EQ(section_checksum(data.data(), data.size(), 24, 7), one);
    // A single flipped bit in the middle, at offset 4194342, has to change the checksum. Without
    // this check, a function returning a constant would pass the comparison above.
    data[data.size() / 2] ^= 1;
    EXPECT_NE(section_checksum(data.data(), data.size(), 24, 7), one);
}

// Files that are not index files are left to the FASTA reader by the peek;
// loading them is an error, never a crash.
TEST_F(IndexFileUnit, FilesThatAreNotIndexFiles) {
    struct row {
        std::string name;
        std::string content;
    };
    const std::vector<row> rows = {
        {"empty", ""}, {"fasta", ">a\nACGT\n"}, {"gzip", "\x1f\x8b\x08"}, {"short", "x"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = plain(r.name, r.content);
        std::optional<seeding_settings> stored;
        // An empty error together with no settings is how the peek says "not an index file". An
        // error here would stop a FASTA input from ever reaching its own reader.
        EXPECT_EQ(peek_index_file(path, stored), "");
        EXPECT_FALSE(stored.has_value());
        loaded_index_file file;
        const std::string e = load_index_file(path, 1, file);
        EXPECT_NE(e.find(path), std::string::npos) << e;
    }
    std::optional<seeding_settings> stored;
    EXPECT_EQ(peek_index_file((dir / "absent").string(), stored), "") << "the FASTA reader reports it";
    EXPECT_FALSE(stored.has_value());
}

// Seeds whose checksums hold but that a lookup could not follow.
TEST_F(IndexFileUnit, SeedsOutsideTheReferencesAreRefused) {
    const index_file_meta meta = two_references();  // lengths 1000, 0, 50
    struct row {
        std::string name;
        std::map<uint32_t, mers_vector> seeds;  // per reference
        std::string says;                       // empty: accepted
    };
    // A seed is its key, its reference number and three positions. The rows sit on the borders:
    // position 999 is the last one in reference 0, while 50 is the first one past the end of
    // reference 2. Reference 1 has length 0, so even position 0 is outside it, and 3 is the first
    // number with no reference.
    const std::vector<row> rows = {
        {"good", {{0, {{5, 0, 10, 12, 14}, {9, 0, 999, 999, 999}}}, {2, {{5, 2, 1, 2, 3}}}}, ""},
        {"no seeds", {}, ""},
        {"reference number past the last", {{0, {{5, 0, 1, 2, 3}}}, {3, {{6, 3, 1, 2, 3}}}}, "past"},
        {"reference without sequence", {{1, {{5, 1, 0, 0, 0}}}}, "seed record"},
        {"position past the reference end", {{2, {{5, 2, 1, 2, 50}}}}, "seed record"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        three_pos_index tmp;
        for (const auto &[ref, seeds] : r.seeds) tmp[ref] = seeds;
        seed_index written;
        uint64_t unique = 0;
        // The build has to succeed for the bad rows too, since it is the file reader, not the
        // builder, that this test expects to refuse them.
        ASSERT_TRUE(build_vector_index(tmp, written.table, unique, 1));
        seed_index_values values;
        const std::string path = write("s.kvi", meta, seed_index_arrays(written, values));
        loaded_index_file file;
        // Loading succeeds for every row, because it does not judge what the seeds point at. The
        // refusal comes from seed_index_from_file below.
        ASSERT_EQ(load_index_file(path, 2, file), "");
        seed_index idx;
        const std::string e = seed_index_from_file(file, path, 2, 1, false, 0, idx);
        if (r.says.empty()) {
            EXPECT_EQ(e, "");
            EXPECT_EQ(idx.table.n_records, written.table.n_records);
            EXPECT_EQ(idx.table.entries, written.table.entries);
            if (idx.table.n_records > 0) {
                // The index points into the loaded file instead of holding its own records, so
                // file has to live as long as idx. Declaring file first ensures that here, as
                // locals are destroyed in reverse order.
                EXPECT_EQ(static_cast<const void *>(idx.table.records), file.arrays[1].data) << "not copied";
                seed_run run{};
                ASSERT_TRUE(find_seed_run(idx.table, 5, run));
                // Key 5 occurs once in reference 0 and once in reference 2, so its run spans both.
                EXPECT_EQ(run.count, 2u);
            }
        } else {
            EXPECT_NE(e.find(r.says), std::string::npos) << e;
        }
    }
}

// Arrays of another shape, with valid checksums: refused before any lookup.
TEST_F(IndexFileUnit, ArraysOfAnotherShapeAreRefused) {
    const index_file_meta meta = two_references();
    three_pos_index tmp;
    // 300 seeds with distinct keys, 0, 7919, 15838 and so on, at positions up to 299, well inside
    // the 1000 bases of reference 0. Each row below then breaks a single property of an otherwise
    // acceptable index.
    for (uint32_t i = 0; i < 300; ++i) tmp[0].push_back({i * 7919u, 0, i, i, i});
    seed_index built;
    uint64_t unique = 0;
    ASSERT_TRUE(build_vector_index(tmp, built.table, unique, 1));
    seed_index_values values;
    const std::vector<index_array> good = seed_index_arrays(built, values);
    const uint64_t n_starts = good[2].bytes / good[2].element_size;
    std::vector<uint32_t> starts(static_cast<const uint32_t *>(good[2].data),
                                 static_cast<const uint32_t *>(good[2].data) + n_starts);
    // The copy above reads the table as uint32_t, and the edits below count in those units, so
    // another entry size would make them hit the wrong values.
    ASSERT_EQ(good[2].element_size, 4u);
    std::vector<uint32_t> descending = starts;
    // Starts lie at even places. Index 2 is the second pair's start and n_starts - 4 that of the
    // last but one, so the swap puts a large start near the front and a small one near the end.
    std::swap(descending[2], descending[n_starts - 4]);  // (start, fingerprint) pairs
    std::vector<uint32_t> short_span = starts;
    // The last pair's start closes the table, so lowering it by one leaves the final record
    // outside every bucket.
    short_span[n_starts - 2] -= 1;
    const seed_index_values too_many_bits = {41, values[1]};
    const uint32_t ref_ids[1] = {7};
    struct row {
        std::string name;
        std::vector<index_array> arrays;
    };
    // Returns the good arrays with the one at place i replaced. The entries hold plain pointers,
    // so the edited vectors have to stay alive and unchanged until the loop has written them.
    const auto with = [&](size_t i, index_array a) {
        std::vector<index_array> v = good;
        v[i] = a;
        return v;
    };
    // The record row passes bytes / 48 * 24, about half the bytes and still a multiple of 24, for
    // example 100 bytes become 48. The byte count thus agrees with the element size, and only the
    // size itself is wrong.
    const std::vector<row> rows = {
        {"missing array", {good[0], good[1], good[2]}},
        {"offsets out of order", with(2, {3, 4, descending.data(), descending.size() * 4})},
        {"offsets short of the records", with(2, {3, 4, short_span.data(), short_span.size() * 4})},
        {"fewer offsets than buckets", with(2, {3, 4, starts.data(), (starts.size() - 1) * 4})},
        {"bucket bits out of range", with(0, {1, 8, too_many_bits.data(), 16})},
        {"unknown reference number", with(3, {4, 4, ref_ids, 4})},
        {"records of another size", with(1, {2, 24, good[1].data, good[1].bytes / 48 * 24})},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = write("bad.kvi", meta, r.arrays);
        loaded_index_file file;
        ASSERT_EQ(load_index_file(path, 1, file), "");
        seed_index idx;
        const std::string e = seed_index_from_file(file, path, 1, 1, false, 0, idx);
        EXPECT_NE(e.find(path), std::string::npos) << e;
        // A refused file must leave no half-filled index behind.
        EXPECT_EQ(idx.table.n_records, 0u);
    }
}

// Metadata of several pieces (read 1 MiB at a time, checksummed as it
// arrives) comes back whole, and the load takes everything from the
// descriptor that the peek opened: a file replaced under the same name
// after the peek is not read, a file cut after it is an error.
TEST_F(IndexFileUnit, OneDescriptorFromThePeekToTheLoad) {
    index_file_meta meta = two_references();
    // 3000 names of over 500 bytes come to more than 1.5 million bytes, beyond the 1 MiB that is
    // read at a time.
    for (int r = 0; r < 3000; ++r) {
        meta.names.push_back("ref" + std::to_string(r) + std::string(500, 'n'));
        meta.lengths.push_back(static_cast<uint32_t>(r));
    }
    const std::vector<uint32_t> a(100000, 7);
    const std::string path = write("x.kvi", meta, {{7, 4, a.data(), a.size() * 4}});
    // Differs from the first file in tag, array size and number of names, so the checks after the
    // load can tell which of the two was read.
    const std::string other = write("other.kvi", two_references(), {{9, 4, a.data(), 40}});

    index_file_source source;
    std::optional<seeding_settings> stored;
    ASSERT_EQ(peek_index_file(path, stored, source), "");
    ASSERT_TRUE(stored.has_value());
    // A rename only changes what the name refers to. The descriptor kept in source still belongs
    // to the first file, which lives on until it is closed.
    fs::rename(other, path);  // replaced between the settings and the load
    loaded_index_file file;
    ASSERT_EQ(load_index_file(source, 3, file), "");
    EXPECT_EQ(file.meta.names, meta.names);
    EXPECT_EQ(file.meta.lengths, meta.lengths);
    ASSERT_EQ(file.arrays.size(), 1u);
    EXPECT_EQ(file.arrays[0].tag, 7u);
    EXPECT_EQ(std::memcmp(file.arrays[0].data, a.data(), a.size() * 4), 0);
    EXPECT_EQ(source.fd, -1) << "closed after the load";

    // cut after the peek: the load does not read a part of another state
    const std::string cut = write("cut.kvi", meta, {{7, 4, a.data(), a.size() * 4}});
    index_file_source cut_source;
    ASSERT_EQ(peek_index_file(cut, stored, cut_source), "");
    // Unlike the rename, truncate shortens the very file that the descriptor refers to. The cut
    // falls inside the metadata, which alone is over a million bytes.
    ASSERT_EQ(truncate(cut.c_str(), 8192), 0);
    loaded_index_file cut_file;
    EXPECT_EQ(load_index_file(cut_source, 2, cut_file), "index file '" + cut + "' changed while in use");
}

// A file emptied and written anew once loaded does not reach what was
// loaded: whether the load could use the file in place (then the writer's
// open waits until the run holds a copy) or had to copy it at once, because
// a writer had it open already.
TEST_F(IndexFileUnit, AFileRewrittenAfterTheLoadDoesNotReachIt) {
    const std::vector<uint64_t> a(300000, 0x0123456789abcdefu);
    // 8192 bytes longer than the array, so that the junk also covers what lies in front of the
    // array in the file.
    const std::string junk(a.size() * 8 + 8192, 'j');
    for (const bool writer_before : {false, true}) {
        SCOPED_TRACE(writer_before ? "open for writing during the load" : "no writer during the load");
        const std::string path = write("x.kvi", two_references(), {{7, 8, a.data(), a.size() * 8}});
        const int early = writer_before ? open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
        loaded_index_file file;
        ASSERT_EQ(load_index_file(path, 2, file), "");
        if (early >= 0) close(early);
        // O_TRUNC empties the file at once. Had the loaded array still rested on a shared view of
        // it, the memcmp below would see junk or touch pages that no longer exist.
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // The leading :: is needed, because the fixture's own write would otherwise hide the
        // system call.
        EXPECT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        close(fd);
        ASSERT_EQ(file.arrays.size(), 1u);
        EXPECT_EQ(std::memcmp(file.arrays[0].data, a.data(), a.size() * 8), 0);
    }
}

// Names that no accession holds are refused when written and when loaded.
TEST_F(IndexFileUnit, NamesThatNoAccessionHolds) {
    // The last name is built with an explicit length, as the constructor would otherwise stop at
    // the NUL and yield a plain "a".
    for (const std::string &name : {std::string("a b"), std::string("a\tb"), std::string("a\nb"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(testing::PrintToString(name));
        index_file_meta meta = two_references();
        meta.names[1] = name;
        const std::string path = (dir / "n.kvi").string();
        output_set out;
        ASSERT_EQ(open_index_file(path, {}, {}, out), "");
        const std::string e = write_index_file(out, meta, {}, 1);
        EXPECT_NE(e.find("the name of reference 1 holds a"), std::string::npos) << e;
        // The name is refused after the file was opened for output, yet nothing may appear under
        // the final path.
        EXPECT_FALSE(fs::exists(path));
        EXPECT_NE(bad_reference_name(name), "");
    }
    // A trailing carriage return is allowed, in line with the third name of two_references.
    EXPECT_EQ(bad_reference_name("gi|9626243|ref|NC_001416.1|\r"), "");
}

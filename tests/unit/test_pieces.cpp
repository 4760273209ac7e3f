// Seeding a long sequence in pieces gives the seeds of the whole sequence.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "cli/dispatch.hpp"
#include "convenience.hpp"
#include "cli/settings.hpp"
#include "io/references.hpp"
#include "run/index_build.hpp"
#include "seeding_test_support.hpp"

using seeding_test::plan_for;

namespace {

// Compares seeding by pieces with seeding whole sequences, first on strings in memory and then on
// a FASTA file seeded while it is read. random_genome and reading_fixture supply reproducible
// input with N runs and repeats, the places where cuts are hardest to get right. The in-memory
// tests cut with split_for_seeding, using the reach of each plan, and join the seeds of the
// pieces. The file tests start a seeder, read into its stream, end it, and then ask whether it
// holds every seed before finishing the index, which same_index compares byte for byte.
std::string random_genome(size_t len, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(len, 'A');
    for (char &c : s) c = "ACGTacgt"[rng() % 8];
    // runs of N and repeats, which shift list indices against coordinates
    for (int r = 0; r < 20; ++r) {
        // A run of N has at most 300 bases and starts before len - 500, so it stays inside the
        // sequence.
        const size_t at = rng() % (len - 500);
        for (size_t j = 0; j < 1 + rng() % 300; ++j) s[at + j] = 'N';
    }
    for (int r = 0; r < 10; ++r) {
        // The subtraction is unsigned, so len must be above 3000; the shortest sequence made here
        // has 5000. Both 2000-base ranges then end at least 1000 before the end. They may overlap,
        // since substr copies the source before replace writes.
        const size_t from = rng() % (len - 3000), to = rng() % (len - 3000);
        s.replace(to, 2000, s.substr(from, 2000));
    }
    return s;
}

}  // namespace

TEST(SeedingInPieces, EqualsTheWholeSequenceForEveryCuttableProtocol) {
    const std::string genome = random_genome(400000, 9);
    const std::vector<std::vector<std::string>> rows = {
        {"-c", "kmers"},
        {},
        {"-n", "3"},
        {"-n", "4", "-w", "30", "-v", "5"},
        {"-c", "minstrobes"},
        {"-c", "mixedminstrobes", "-f", "40"},
        {"-c", "hybridstrobes"},
        {"-c", "hybridstrobes", "-n", "3"},
        {"-c", "hybridstrobes", "-n", "4"},
        {"-c", "mixedhybridstrobes", "-n", "3", "-f", "30"},
        {"-c", "mixedrandstrobes", "-f", "70"},
        {"-c", "mixedrandstrobes", "-n", "4", "-f", "50", "-k", "12"},
        {"-c", "multistrobes"},
        {"-c", "multistrobes", "-k", "32", "-b", "9", "-w", "90"},
        {"-k", "32", "-w", "200"},
    };
    for (const auto &options : rows) {
        std::string trace;
        for (const auto &o : options) trace += o + " ";
        SCOPED_TRACE(trace);
        const seeding_plan plan = plan_for(options);
        const seeding_reach reach = plan_reach(plan);
        ASSERT_TRUE(reach.splittable);
        // The reach belongs to the plan: how far a piece must extend past its share depends on the
        // protocol's options, so it is computed anew for each row.
        const auto pieces = split_for_seeding(genome, reach.list_k, reach.entries, reach.extra_chars, 30000);
        ASSERT_GT(pieces.size(), 5u);
        EXPECT_EQ(pieces.back().end, genome.size());
        mers_vector joined;
        for (const seeding_piece &p : pieces) {
            const mers_vector piece_seeds = seed_piece(plan, genome, p, 7);
            // Joined in piece order without sorting or removing duplicates, so a seed found by two
            // pieces, lost at a cut or given in a piece's own coordinates makes the comparison
            // fail.
            joined.insert(joined.end(), piece_seeds.begin(), piece_seeds.end());
        }
        std::string whole = genome;
        const mers_vector expected = seed_sequence(plan, whole, 7);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(joined == expected) << joined.size() << " seeds from pieces, " << expected.size() << " whole";
    }
}

TEST(SeedingInPieces, AltstrobesAndShortSequencesAreNotCut) {
    EXPECT_FALSE(plan_reach(plan_for({"-c", "altstrobes"})).splittable);
    EXPECT_FALSE(plan_reach(plan_for({"-c", "altstrobes", "-n", "4"})).splittable);
    const std::string genome = random_genome(50000, 3);
    // 50000 bases are more than one piece of 30000 and still stay whole, so being longer than the
    // piece size is not enough to cause a cut.
    const auto pieces = split_for_seeding(genome, 20, 200, 100, 30000);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].begin, 0u);
    EXPECT_EQ(pieces[0].end, genome.size());
}

// A piece's end told from the bases read so far is the end cut from the
// whole sequence, or not told yet: over a long run of N it waits.
TEST(SeedingInPieces, PieceEndsFromAPrefixAreThoseOfTheWholeSequence) {
    std::string genome = random_genome(400000, 5);
    // The stretch of N covers 150000 to 210000, twice the piece size, so some pieces have to look
    // far beyond their share for their end.
    genome.replace(150000, 60000, std::string(60000, 'N'));
    const seeding_reach reach = plan_reach(plan_for({}));
    const auto pieces = split_for_seeding(genome, reach.list_k, reach.entries, reach.extra_chars, 30000);
    ASSERT_GT(pieces.size(), 5u);
    size_t told = 0, waiting = 0;
    // The last piece is left out, as its end is the end of the sequence and not a cut.
    for (size_t j = 0; j + 1 < pieces.size(); ++j) {
        const seeding_piece &p = pieces[j];
        // Each piece is asked with six prefixes, from nothing past its share to 90000 bases, which
        // is more than the whole stretch of N.
        for (const size_t past : {size_t{0}, size_t{20}, size_t{200}, size_t{2000}, size_t{30000}, size_t{90000}}) {
            const std::string prefix = genome.substr(0, std::min(genome.size(), p.share_end + past));
            const size_t end = seeding_piece_end(prefix, prefix.size(), false, p.share_end, reach.list_k,
                                                 reach.entries, reach.extra_chars);
            // SIZE_MAX means that the bases read so far do not settle the end. Waiting is a valid
            // answer here, but an end once told must be the final one.
            if (end == SIZE_MAX) {
                ++waiting;
            } else {
                ++told;
                EXPECT_EQ(end, p.end) << "piece " << j << ", " << prefix.size() << " bases read";
            }
        }
    }
    // Both outcomes must be frequent: a function that always waited would pass the loop above
    // without comparing a single end.
    EXPECT_GT(told, pieces.size());
    EXPECT_GT(waiting, pieces.size());
}

namespace {

namespace fs = std::filesystem;

bool same_index(const vector_index &a, const vector_index &b) {
    const vector_index_arrays x = index_arrays(a), y = index_arrays(b);
    const auto same_bytes = [](const void *p, const void *q, size_t n) {
        // Empty arrays may have null pointers, which memcmp must not be given even for zero bytes.
        return n == 0 || (p != nullptr && q != nullptr && std::memcmp(p, q, n) == 0);
    };
    // The bucket array has one entry more than there are buckets, and each entry holds two values
    // of start_bytes. With bucket_bits 4 and start_bytes 4 that is 17 * 2 * 4 = 136 bytes. Without
    // records nothing is compared.
    const uint64_t buckets = x.n_records == 0 ? 0 : (uint64_t{1} << x.bucket_bits) + 1;
    // The counts and widths must be compared before the arrays: the byte lengths come from x
    // alone, and && stops before memcmp could read past a smaller y.
    return x.n_records == y.n_records && x.bucket_bits == y.bucket_bits && x.entries == y.entries &&
           x.start_bytes == y.start_bytes && x.n_ref_ids == y.n_ref_ids && x.n_escapes == y.n_escapes &&
           x.layout.hash_bits == y.layout.hash_bits && x.layout.ref_bits == y.layout.ref_bits &&
           x.layout.pos_bits == y.layout.pos_bits && x.layout.offset_bits == y.layout.offset_bits &&
           x.layout.record_bytes == y.layout.record_bytes && x.layout.offset_bias == y.layout.offset_bias &&
           same_bytes(x.records, y.records, x.n_records * static_cast<uint64_t>(x.layout.record_bytes)) &&
           same_bytes(x.bucket_starts, y.bucket_starts, buckets * 2 * static_cast<uint64_t>(x.start_bytes)) &&
           same_bytes(x.ref_ids, y.ref_ids, x.n_ref_ids * sizeof(uint32_t)) &&
           same_bytes(x.escapes, y.escapes, x.n_escapes * sizeof(index_escape));
}

std::string fasta_lines(const std::string &seq, size_t width) {
    std::string text;
    // The last line may be shorter: 130 bases at width 60 give lines of 60, 60 and 10. An empty
    // sequence gives no line.
    for (size_t at = 0; at < seq.size(); at += width) text += seq.substr(at, width) + "\n";
    return text;
}

// References seeded while they are read, in the file's order: a long one
// cut while it grows, with a stretch of N longer than a piece; short ones;
// one without bases; a long one on a single line.
std::string reading_fixture() {
    std::string long1 = random_genome(1200000, 11);
    long1.replace(400000, 600000, std::string(600000, 'N'));
    std::string long2 = random_genome(800000, 12);
    return ">long1 with a comment\n" + fasta_lines(long1, 60) + ">short\n" + fasta_lines(random_genome(5000, 13), 70) +
           ">nothing\n>long2\n" + long2 + "\n>tiny\nACGTACGTAC\n>last\n" + fasta_lines(random_genome(300000, 14), 80);
}

class SeedingInPiecesWhileReading : public testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "kelvane-pieces-XXXXXX").string();
        // mkdtemp writes the final name into the buffer it is given, so templ is the directory's
        // path only after this call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        path = (dir / "ref.fa").string();
        std::ofstream(path, std::ios::binary) << reading_fixture();
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string path;
};

}  // namespace

TEST_F(SeedingInPiecesWhileReading, GivesTheIndexOfTheReadReferencesOnAnyThreads) {
    references whole;
    idx_to_acc accs;
    acc_to_idx idx;
    ASSERT_EQ(read_references(whole, accs, idx, path), "");
    const std::vector<std::vector<std::string>> rows = {
        {}, {"-c", "kmers"}, {"-c", "altstrobes"}, {"--syncmer", "16"}, {"-c", "hybridstrobes", "-n", "3"}};
    for (const auto &options : rows) {
        const seeding_plan plan = plan_for(options);
        std::ostringstream quiet;
        std::string error;
        const seed_index expected = run_index_build(plan, whole, 2, quiet, error);
        ASSERT_EQ(error, "");
        ASSERT_GT(expected.table.n_records, 0u);
        for (const int threads : {1, 2, 4}) {
            std::string trace = std::to_string(threads) + " threads,";
            for (const auto &o : options) trace += " " + o;
            SCOPED_TRACE(trace);
            references seqs;
            idx_to_acc names;
            acc_to_idx numbers;
            int asked = 0;
            // The callback gets the lengths and answers whether seeding may go on. It holds a
            // reference to asked, which is therefore declared before the seeder and outlives it.
            const reading_seeder_ptr seeder =
                start_reading_seeder(plan, threads, 0, false, [&asked](const std::vector<uint32_t> &) {
                    ++asked;
                    return true;
                });
            const std::string e = read_references(seeder_stream(*seeder), names, numbers, path);
            // Ending the seeder takes the outcome of the reading and fills seqs, so it must come
            // after read_references and before seqs is looked at.
            end_reading_seeder(*seeder, e.empty(), seqs);
            ASSERT_EQ(e, "");
            EXPECT_GE(asked, 1);
            ASSERT_TRUE(seeder_holds_every_seed(*seeder));
            using ordered = std::map<uint32_t, std::string>;
            // Sorted copies make the comparison independent of the order in which the containers
            // iterate.
            EXPECT_TRUE(ordered(seqs.begin(), seqs.end()) == ordered(whole.begin(), whole.end()));
            EXPECT_TRUE(names == accs && numbers == idx);
            const seed_index built = finish_seeded_build(*seeder, threads, quiet, error);
            ASSERT_EQ(error, "");
            // The table must be identical to the one built from references already in memory, for
            // altstrobes too, whose sequences cannot be cut, and for every thread count.
            EXPECT_TRUE(same_index(built.table, expected.table)) << built.table.n_records << " records, expected "
                                                                 << expected.table.n_records;
        }
    }
}

// Once the references read so far are too large for one index, the seeding
// stops; every sequence is still read. A reading error drops the seeds.
TEST_F(SeedingInPiecesWhileReading, StopsWhenTheIndexWouldNotBeOneAndOnErrors) {
    const seeding_plan plan = plan_for({});
    references seqs;
    idx_to_acc names;
    acc_to_idx numbers;
    const reading_seeder_ptr seeder =
        start_reading_seeder(plan, 3, 0, false, [](const std::vector<uint32_t> &lengths) {
            uint64_t bases = 0;
            for (const uint32_t l : lengths) bases += l;
            // long1 alone has 1200000 bases, so the answer turns to false once its full length is
            // counted.
            return bases < 1000000;
        });
    ASSERT_EQ(read_references(seeder_stream(*seeder), names, numbers, path), "");
    end_reading_seeder(*seeder, true, seqs);
    EXPECT_FALSE(seeder_holds_every_seed(*seeder));
    EXPECT_EQ(seqs.size(), 5u);  // the header without bases holds no sequence
    // The record without bases still uses up number 2, so long2 is found under 3 although it is
    // the third sequence held.
    EXPECT_EQ(seqs.at(3).size(), 800000u);

    // cut inside the last sequence, after the others went to the workers
    const std::string packed = (dir / "whole.fa.gz").string();
    gzFile f = gzopen(packed.c_str(), "wb");
    const std::string text = reading_fixture();
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    // gzclose writes out what is still buffered, so the file must be closed before it is read
    // back.
    gzclose(f);
    std::ifstream in(packed, std::ios::binary);
    const std::string gz((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = (dir / "cut.fa.gz").string();
    std::ofstream(cut, std::ios::binary) << gz.substr(0, gz.size() * 9 / 10);
    references plain_seqs, none;
    idx_to_acc plain_names;
    acc_to_idx plain_numbers;
    // The plain reader's message is the reference: reading through a seeder must report the same
    // error, whether one thread or three do the seeding.
    const std::string expected = read_references(plain_seqs, plain_names, plain_numbers, cut);
    ASSERT_NE(expected.find("truncated"), std::string::npos) << expected;
    for (const int threads : {1, 3}) {
        idx_to_acc cut_names;
        acc_to_idx cut_numbers;
        const reading_seeder_ptr dropped =
            start_reading_seeder(plan, threads, 0, false, [](const std::vector<uint32_t> &) { return true; });
        const std::string e = read_references(seeder_stream(*dropped), cut_names, cut_numbers, cut);
        end_reading_seeder(*dropped, e.empty(), none);
        EXPECT_EQ(e, expected);
        EXPECT_FALSE(seeder_holds_every_seed(*dropped));
    }
}

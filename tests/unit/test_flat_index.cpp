// The flat seed vector, its table of runs, the size lines and the timing format.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "index.hpp"
#include "index_build.hpp"

namespace {

struct built {
    mers_vector flat;
    vector_index table;
    uint64_t unique = 0;
};

built build(three_pos_index &tmp) {
    built b;
    b.unique = 12345;  // overwritten
    b.flat = construct_flat_vector_three_pos(tmp, b.unique);
    EXPECT_TRUE(index_vector_three_pos(b.flat, b.table));
    return b;
}

// Every table entry covers exactly the records with its hash, and the runs
// cover the whole vector.
// Every (hash, run) of the index.
std::vector<std::pair<uint64_t, seed_run>> all_runs(const vector_index &idx) {
    std::vector<std::pair<uint64_t, seed_run>> runs;
    for (const seed_run_map &shard : idx.shards)
        for (const auto &[hash, packed] : shard) runs.emplace_back(hash, unpack_seed_run(idx, hash, packed));
    return runs;
}

// The run of hash, which must be in the index.
seed_run run_of(const vector_index &idx, uint64_t hash) {
    seed_run run{};
    EXPECT_TRUE(find_seed_run(idx, hash, run)) << hash;
    return run;
}

void expect_runs_match(const built &b) {
    uint64_t covered = 0;
    for (const auto &[hash, run] : all_runs(b.table)) {
        ASSERT_LE(run.offset + run.count, b.flat.size());
        for (uint64_t j = run.offset; j < run.offset + run.count; ++j) EXPECT_EQ(b.flat[j].seed_hash, hash);
        if (run.offset > 0) {
            EXPECT_NE(b.flat[run.offset - 1].seed_hash, hash);
        }
        if (run.offset + run.count < b.flat.size()) {
            EXPECT_NE(b.flat[run.offset + run.count].seed_hash, hash);
        }
        covered += run.count;
    }
    EXPECT_EQ(covered, b.flat.size());
    EXPECT_EQ(b.table.entries, b.unique);
}

std::string size_lines(size_t records, size_t entries) {
    mers_vector flat(records, seed{0, 0, 0, 0, 0});
    vector_index table;
    table.entries = entries;
    std::ostringstream out;
    print_diagnostics_new4(flat, table, out);
    return out.str();
}

}  // namespace

TEST(FlatIndex, SortsByWholeRecordAndGroupsRuns) {
    three_pos_index tmp;
    tmp[2] = {{7, 2, 40, 41, 42}, {3, 2, 9, 9, 9}, {7, 2, 5, 30, 31}};
    tmp[0] = {{7, 0, 90, 91, 92}, {9, 0, 1, 2, 3}, {7, 0, 10, 11, 12}};
    tmp[1] = {{7, 1, 50, 60, 70}, {7, 1, 50, 55, 80}, {3, 1, 4, 4, 4}};
    const built b = build(tmp);
    const mers_vector want = {
        {3, 1, 4, 4, 4},     {3, 2, 9, 9, 9},
        {7, 0, 10, 11, 12},  {7, 0, 90, 91, 92}, {7, 1, 50, 55, 80}, {7, 1, 50, 60, 70},
        {7, 2, 5, 30, 31},   {7, 2, 40, 41, 42},
        {9, 0, 1, 2, 3},
    };
    EXPECT_EQ(b.flat, want);
    EXPECT_EQ(b.unique, 3u);
    ASSERT_EQ(b.table.entries, 3u);
    EXPECT_EQ(run_of(b.table, 3).offset, 0u);
    EXPECT_EQ(run_of(b.table, 3).count, 2u);
    EXPECT_EQ(run_of(b.table, 7).offset, 2u);
    EXPECT_EQ(run_of(b.table, 7).count, 6u) << "the run spans all three references";
    EXPECT_EQ(run_of(b.table, 9).offset, 8u);
    EXPECT_EQ(run_of(b.table, 9).count, 1u);
    EXPECT_EQ(tmp.size(), 3u) << "the map keeps its references";
    EXPECT_TRUE(tmp.at(0).empty()) << "each per-reference vector is released once copied";
}

TEST(FlatIndex, IdenticalRecordsAreKeptAndCounted) {
    three_pos_index tmp;
    tmp[0] = {{5, 0, 1, 2, 3}, {5, 0, 1, 2, 3}};
    tmp[1] = {{5, 0, 1, 2, 3}, {6, 1, 0, 0, 0}};
    const built b = build(tmp);
    ASSERT_EQ(b.flat.size(), 4u);
    EXPECT_EQ(run_of(b.table, 5).offset, 0u);
    EXPECT_EQ(run_of(b.table, 5).count, 3u);
    EXPECT_EQ(b.unique, 2u);
}

TEST(FlatIndex, OneDistinctHashIsOneEntry) {
    three_pos_index tmp;
    tmp[4] = {{11, 4, 3, 3, 3}, {11, 4, 1, 1, 1}};
    tmp[8] = {{11, 8, 0, 0, 0}};
    const built b = build(tmp);
    EXPECT_EQ(b.unique, 1u);
    ASSERT_EQ(b.table.entries, 1u);
    EXPECT_EQ(run_of(b.table, 11).offset, 0u);
    EXPECT_EQ(run_of(b.table, 11).count, 3u);
}

TEST(FlatIndex, NoSeedsCountsOneAndLeavesTheTableEmpty) {
    for (const bool with_empty_vectors : {false, true}) {
        three_pos_index tmp;
        if (with_empty_vectors) {
            tmp[0] = {};
            tmp[1] = {};
        }
        const built b = build(tmp);
        EXPECT_TRUE(b.flat.empty());
        EXPECT_EQ(b.unique, 1u);
        EXPECT_EQ(b.table.entries, 0u);
        EXPECT_TRUE(b.table.shards.empty());
        EXPECT_EQ(size_lines(0, 0),
                  "Total size of flat mers-vector : 0 Mb.\nTotal size of hash table index : 0 Mb.\n");
    }
}

TEST(FlatIndex, RunsMatchOnSeededReferences) {
    std::mt19937_64 rng(31);
    three_pos_index tmp;
    for (uint32_t r = 0; r < 4; ++r) {
        std::string seq;
        for (int p = 0; p < 3000; ++p) seq += "ACGT"[rng() % 4];
        seq += seq.substr(0, 500);  // repeated stretch: runs longer than one
        tmp[r] = seq_to_randstrobes2(2, 10, 11, 30, seq, r);
        tmp[r + 10] = seq_to_kmers(8, seq, r + 10);  // many shared hashes
    }
    const built b = build(tmp);
    EXPECT_TRUE(std::is_sorted(b.flat.begin(), b.flat.end()));
    expect_runs_match(b);
}

TEST(SizeLines, MegabytesRoundDown) {
    struct row { size_t n; const char *mb; };
    const row rows[] = {{41666, "0"}, {41667, "1"}, {83333, "1"}, {83334, "2"}};
    for (const row &r : rows) {
        const std::string mb = r.mb;
        EXPECT_EQ(size_lines(r.n, r.n), "Total size of flat mers-vector : " + mb +
                                            " Mb.\nTotal size of hash table index : " + mb + " Mb.\n")
            << r.n;
    }
    EXPECT_EQ(size_lines(41667, 41666),
              "Total size of flat mers-vector : 1 Mb.\nTotal size of hash table index : 0 Mb.\n");
}

TEST(TimingFormat, TruncatedToTenthsAsPrinted) {
    struct row { double seconds; const char *shown; };
    const row rows[] = {{0.07, "0"}, {1.99, "1.9"}, {12.345, "12.3"}, {0.1, "0.1"}, {3.0, "3"}};
    for (const row &r : rows) {
        std::ostringstream out;
        out << truncated_tenths(r.seconds);
        EXPECT_EQ(out.str(), r.shown) << r.seconds;
    }
}

TEST(FlatIndex, RefusesARunLongerThanItsCountCanHold) {
    // the limit is 2^32 - 1 in a real run; 3 here
    mers_vector flat = {{4, 0, 1, 1, 1}, {9, 0, 0, 0, 0}, {9, 0, 2, 2, 2}, {9, 0, 3, 3, 3}, {9, 1, 0, 0, 0}};
    vector_index idx;
    EXPECT_FALSE(index_vector_three_pos(flat, idx, 1, 3));
    EXPECT_EQ(idx.entries, 0u);
    EXPECT_TRUE(index_vector_three_pos(flat, idx, 1, 4));
    EXPECT_EQ(idx.entries, 2u);
}

TEST(FlatIndex, ManyShardsAndThreadsGiveTheSameRuns) {
    // enough distinct hashes for several shards, found from every shard
    std::mt19937_64 rng(5);
    three_pos_index tmp;
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t p = 0; p < 60000; ++p) tmp[r].push_back({rng() % 150000, r, p, p, p});
    const built b = build(tmp);
    expect_runs_match(b);
    EXPECT_GT(b.table.shards.size(), 2u);
    vector_index parallel;
    mers_vector flat = b.flat;
    ASSERT_TRUE(index_vector_three_pos(flat, parallel, 4));
    for (const auto &[hash, run] : all_runs(b.table)) {
        seed_run other{};
        ASSERT_TRUE(find_seed_run(parallel, hash, other));
        EXPECT_EQ(other.offset, run.offset);
        EXPECT_EQ(other.count, run.count);
    }
    seed_run none{};
    EXPECT_FALSE(find_seed_run(parallel, 150001, none));
}

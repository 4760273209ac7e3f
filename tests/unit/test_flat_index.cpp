// The seed index (records in buckets of the mixed hash), the size lines and
// the timing format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "index.hpp"
#include "run/index_build.hpp"
#include "parts/part_counts.hpp"

namespace {

// A finished index together with the distinct-hash count that build_vector_index reports through
// its out parameter, so tests can compare that count with table.entries.
struct built {
    vector_index table;
    uint64_t unique = 0;
};

// Takes tmp by non-const reference because the build empties its per-reference vectors. A test
// that needs the seeds afterwards has to copy them, or call all_seeds, before calling this.
built build(three_pos_index &tmp, int n_threads = 1) {
    built b;
    b.unique = 12345;  // overwritten
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns one. After a failed build the caller therefore still receives b
    // and carries on.
    EXPECT_TRUE(build_vector_index(tmp, b.table, b.unique, n_threads));
    return b;
}

// What a run tells a NAM: (reference, strobe1_pos, strobe3_pos) per record.
using lean = std::tuple<uint32_t, uint32_t, uint32_t>;

// Reads the half-open record range [offset, offset + count) in stored order without sorting it, so
// comparing the result with a literal list also checks the order inside the run.
std::vector<lean> run_records(const vector_index &idx, const seed_run &run) {
    std::vector<lean> out;
    for (uint64_t j = run.offset; j < run.offset + run.count; ++j) {
        const index_record r = read_record(idx, j);
        // With 0 as last argument record_ref_end yields the third strobe's position itself, which
        // is what the expected tuples hold.
        out.emplace_back(record_reference(idx, r), record_ref_start(idx, r), record_ref_end(idx, r, 0));
    }
    return out;
}

// The records of hash, which must be in the index.
std::vector<lean> records_of(const vector_index &idx, uint64_t hash) {
    seed_run run{};
    EXPECT_TRUE(find_seed_run(idx, hash, run)) << hash;
    return run_records(idx, run);
}

seed_run run_of(const vector_index &idx, uint64_t hash) {
    seed_run run{};
    EXPECT_TRUE(find_seed_run(idx, hash, run)) << hash;
    return run;
}

// Sound for a hash whose bucket is empty as well as for one that shares its bucket with other
// hashes; the tests below use both kinds.
bool absent(const vector_index &idx, uint64_t hash) {
    seed_run run{};
    return !find_seed_run(idx, hash, run);
}

// Every run against the input: each distinct hash finds exactly its seeds,
// ordered by reference, then strobe positions; runs lie in their bucket and
// cover all records once.
void expect_matches_input(const vector_index &idx, uint64_t unique, const mers_vector &input) {
    // Rebuilds the expected index in the plainest way, grouping by full hash, so that it shares no
    // code with the bucket layout it checks.
    std::map<uint64_t, mers_vector> by_hash;
    for (const seed &s : input) by_hash[s.seed_hash].push_back(s);
    uint64_t covered = 0;
    for (auto &[hash, seeds] : by_hash) {
        // Within one group the hashes are equal, so the seeds' own ordering decides by reference
        // and then by the strobes, the second strobe included. This has to happen before the seeds
        // are cut down to lean tuples, which drop the second strobe.
        std::sort(seeds.begin(), seeds.end());
        std::vector<lean> want;
        for (const seed &s : seeds) want.emplace_back(s.seq_index, s.strobe1_pos, s.strobe3_pos);
        seed_run run{};
        // A fatal failure leaves this helper only; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(find_seed_run(idx, hash, run)) << hash;
        EXPECT_EQ(run_records(idx, run), want) << hash;
        // The bucket is chosen from the lookup key, not from the raw hash, so the key has to be
        // derived first. The run must then fit between this bucket's start and the next one's.
        const uint64_t b = bucket_of(idx, lookup_key(idx, hash));
        EXPECT_GE(run.offset, bucket_start(idx, b));
        EXPECT_LE(run.offset + run.count, bucket_start(idx, b + 1));
        covered += run.count;
    }
    // Each distinct hash added its run length once, so a sum equal to n_records shows that no
    // stored record is left outside the runs of the input's hashes. Nine seeds on three hashes
    // with runs of 2, 6 and 1 give 9.
    EXPECT_EQ(covered, idx.n_records);
    EXPECT_EQ(idx.entries, by_hash.size());
    EXPECT_EQ(unique, by_hash.size());
}

// Copies the seeds of each reference into one vector. Call it before the build, which leaves the
// vectors in tmp empty. The order across references does not matter to expect_matches_input, which
// groups and sorts.
mers_vector all_seeds(const three_pos_index &tmp) {
    mers_vector all;
    for (const auto &[ref, seeds] : tmp) all.insert(all.end(), seeds.begin(), seeds.end());
    return all;
}

// Sets nothing but the two counts on an otherwise default index, so the printed sizes can be
// tested for large numbers without building that many records.
std::string size_lines(uint64_t records, uint64_t entries) {
    vector_index table;
    table.n_records = records;
    table.entries = entries;
    std::ostringstream out;
    print_diagnostics_new4(table, out);
    return out.str();
}

}  // namespace

// Seeds are written as {hash, reference, first, second, third strobe}. References are inserted as
// 2, 0, 1 and the positions are shuffled, so the expected order can come from the build's sorting
// alone.
TEST(FlatIndex, RunsKeepReferenceThenPositionOrder) {
    three_pos_index tmp;
    tmp[2] = {{7, 2, 40, 41, 42}, {3, 2, 9, 9, 9}, {7, 2, 5, 30, 31}};
    tmp[0] = {{7, 0, 90, 91, 92}, {9, 0, 1, 2, 3}, {7, 0, 10, 11, 12}};
    tmp[1] = {{7, 1, 50, 60, 70}, {7, 1, 50, 55, 80}, {3, 1, 4, 4, 4}};
    const built b = build(tmp);
    // Hashes 3, 7 and 9 make three entries, while their runs of 2, 6 and 1 make the nine records
    // checked below.
    EXPECT_EQ(b.unique, 3u);
    ASSERT_EQ(b.table.entries, 3u);
    EXPECT_EQ(b.table.n_records, 9u);
    EXPECT_EQ(records_of(b.table, 3), (std::vector<lean>{{1, 4, 4}, {2, 9, 9}}));
    // the second strobe decides between equal first strobes, though it is not kept
    EXPECT_EQ(records_of(b.table, 7), (std::vector<lean>{{0, 10, 12}, {0, 90, 92}, {1, 50, 80}, {1, 50, 70}, {2, 5, 31}, {2, 40, 42}}))
        << "the run spans all three references";
    EXPECT_EQ(records_of(b.table, 9), (std::vector<lean>{{0, 1, 3}}));
    EXPECT_TRUE(absent(b.table, 4));
    EXPECT_TRUE(absent(b.table, 0));
    EXPECT_EQ(tmp.size(), 3u) << "the map keeps its references";
    EXPECT_TRUE(tmp.at(0).empty()) << "each per-reference vector is released once taken";
}

// Equal seeds are not merged: hash 5 occurs twice at the same place on reference 0 and once on
// reference 1, so its run counts 3. Only the number of distinct hashes, 5 and 6, ignores the
// repeats.
TEST(FlatIndex, IdenticalRecordsAreKeptAndCounted) {
    three_pos_index tmp;
    tmp[0] = {{5, 0, 1, 2, 3}, {5, 0, 1, 2, 3}};
    tmp[1] = {{5, 1, 1, 2, 3}, {6, 1, 0, 0, 0}};
    const built b = build(tmp);
    ASSERT_EQ(b.table.n_records, 4u);
    EXPECT_EQ(run_of(b.table, 5).count, 3u);
    EXPECT_EQ(records_of(b.table, 5), (std::vector<lean>{{0, 1, 3}, {0, 1, 3}, {1, 1, 3}}));
    EXPECT_EQ(b.unique, 2u);
}

// With a single hash the run is the whole record array, so it must start at offset 0 whichever
// bucket the hash falls into.
TEST(FlatIndex, OneDistinctHashIsOneEntry) {
    three_pos_index tmp;
    tmp[4] = {{11, 4, 3, 3, 3}, {11, 4, 1, 1, 1}};
    tmp[8] = {{11, 8, 0, 0, 0}};
    const built b = build(tmp);
    EXPECT_EQ(b.unique, 1u);
    ASSERT_EQ(b.table.entries, 1u);
    EXPECT_EQ(run_of(b.table, 11).offset, 0u);
    EXPECT_EQ(records_of(b.table, 11), (std::vector<lean>{{4, 1, 1}, {4, 3, 3}, {8, 0, 0}}))
        << "seeds out of position order are put in order";
}

// Pins a special case: without seeds the reported unique count is 1 although the table has 0
// entries. Code that reads unique as the number of entries has to allow for this, and
// expect_matches_input, which wants the two equal, cannot be used here.
TEST(FlatIndex, NoSeedsCountsOneAndFindsNothing) {
    // A map without references and a map whose references have no seeds must lead to the same
    // empty index.
    for (const bool with_empty_vectors : {false, true}) {
        three_pos_index tmp;
        if (with_empty_vectors) {
            tmp[0] = {};
            tmp[1] = {};
        }
        // Three threads with nothing to share out between them.
        const built b = build(tmp, 3);
        EXPECT_EQ(b.table.n_records, 0u);
        EXPECT_EQ(b.unique, 1u);
        EXPECT_EQ(b.table.entries, 0u);
        EXPECT_TRUE(absent(b.table, 0));
        EXPECT_TRUE(absent(b.table, 12345));
        prefetch_bucket(b.table, 1);  // harmless on the empty index
        prefetch_records(b.table, 1);
        EXPECT_EQ(size_lines(0, 0),
                  "Total size of flat mers-vector : 0 Mb.\nTotal size of hash table index : 0 Mb.\n");
    }
}

// The generator has a fixed seed, so the sequences and the looked-up hashes are the same in each
// run and a failure can be repeated.
TEST(FlatIndex, RunsMatchOnSeededReferences) {
    std::mt19937_64 rng(31);
    three_pos_index tmp;
    for (uint32_t r = 0; r < 4; ++r) {
        std::string seq;
        for (int p = 0; p < 3000; ++p) seq += "ACGT"[rng() % 4];
        seq += seq.substr(0, 500);  // repeated stretch: runs longer than one
        // Both seed kinds go into one index. The second kind uses reference numbers 10 to 13 so
        // that it does not overwrite the vectors stored under 0 to 3.
        tmp[r] = seq_to_randstrobes2(2, 10, 11, 30, seq, r);
        tmp[r + 10] = seq_to_kmers(8, seq, r + 10);  // many shared hashes
    }
    // Has to come before build(tmp), which takes the seeds out of the map.
    const mers_vector input = all_seeds(tmp);
    const built b = build(tmp);
    expect_matches_input(b.table, b.unique, input);
    for (int i = 0; i < 2000; ++i) {
        const uint64_t h = rng();
        // A random 64-bit value could by chance equal an input hash, so the lookup is expected to
        // fail only after a linear search has found no such seed.
        if (std::none_of(input.begin(), input.end(), [h](const seed &s) { return s.seed_hash == h; })) {
            EXPECT_TRUE(absent(b.table, h)) << h;
        }
    }
}

TEST(FlatIndex, BucketsAtBothEndsAndSharedBuckets) {
    // Mixed values chosen directly: the first and the last bucket, several
    // hashes in one bucket, and neighbours across a bucket boundary.
    const uint64_t top = uint64_t{1} << 56;  // one bucket of a small index
    // With 8 bucket bits the top byte of the mixed value picks the bucket. 0 and 1 fall in bucket
    // 0, the two largest values in bucket 255, 5 * top up to 6 * top - 1 in bucket 5, and 6 * top
    // is the first value of bucket 6.
    const std::vector<uint64_t> mixed = {0, 1, ~uint64_t{0}, ~uint64_t{0} - 1, 5 * top, 5 * top + 7,
                                         5 * top + (top >> 1), 6 * top - 1, 6 * top};
    three_pos_index tmp;
    uint32_t pos = 0;
    for (const uint64_t m : mixed)
        for (uint32_t ref : {0u, 2u}) tmp[ref].push_back({unmix_hash_bits(m, 64), ref, pos, pos, pos + 1}), ++pos;
    const built b = build(tmp);
    // The choice of values rests on 256 buckets, each 2^56 mixed values wide. If the sizing rule
    // changes, top and the bucket numbers below have to change with it.
    ASSERT_EQ(b.table.bucket_bits, 8);
    EXPECT_EQ(b.unique, mixed.size());
    for (const uint64_t m : mixed) {
        // The seeds were made by unmixing the wanted values, so the rest of the test means
        // something only if mixing brings back exactly m.
        ASSERT_EQ(mix_hash_bits(unmix_hash_bits(m, 64), 64), m);
        seed_run run{};
        // Looks up the mixed value directly, without mixing again; passing the raw hash here would
        // search the wrong bucket.
        ASSERT_TRUE(find_mixed_run(b.table, m, run)) << m;
        EXPECT_EQ(run.count, 2u) << m;
        // Each value was added once on reference 0 and once on reference 2, and the run has to
        // list them in that order.
        EXPECT_EQ(record_reference(b.table, read_record(b.table, run.offset)), 0u);
        EXPECT_EQ(record_reference(b.table, read_record(b.table, run.offset + 1)), 2u);
    }
    // Starts are running totals of records. Bucket 0 holds 2 hashes on 2 references, so bucket 1
    // starts at 4; buckets 1 to 4 are empty, so bucket 5 starts there too; its 4 hashes add 8
    // records, giving 12 for bucket 6.
    EXPECT_EQ(bucket_start(b.table, 0), 0u);
    EXPECT_EQ(bucket_start(b.table, 1), 4u) << "two hashes on two references";
    EXPECT_EQ(bucket_start(b.table, 5), 4u);
    EXPECT_EQ(bucket_start(b.table, 6), 12u);
    // One start beyond the last bucket is stored as the end mark, here 9 values on 2 references,
    // 18 records. Without it the end of bucket 255 could not be read like that of the others.
    EXPECT_EQ(bucket_start(b.table, 256), b.table.n_records);
    // absent values in full buckets, between and around present ones
    for (const uint64_t m : {uint64_t{2}, 5 * top + 1, 5 * top + 8, 6 * top + 1, ~uint64_t{0} - 2, 7 * top})
        EXPECT_TRUE(absent(b.table, unmix_hash_bits(m, 64))) << m;
}

// Bucket 3 gets 43 records: one of value +5, a run of 41 of value +10 and one of value +20. The
// lookup has to find both ends of the long run and also the short runs before and after it.
TEST(FlatIndex, LongRunBesideOthersInItsBucket) {
    // More records in one bucket than the short scan covers.
    const uint64_t top = uint64_t{1} << 56;
    three_pos_index tmp;
    // The 40 positions are 0, 2, up to 78, which is where the 78 expected of got[39] below comes
    // from.
    for (uint32_t p = 0; p < 40; ++p) tmp[1].push_back({unmix_hash_bits(3 * top + 10, 64), 1, 2 * p, 2 * p, 2 * p});
    tmp[0] = {{unmix_hash_bits(3 * top + 5, 64), 0, 1, 1, 1}, {unmix_hash_bits(3 * top + 20, 64), 0, 2, 2, 2}};
    tmp[3] = {{unmix_hash_bits(3 * top + 10, 64), 3, 7, 7, 7}};
    const built b = build(tmp);
    EXPECT_EQ(run_of(b.table, unmix_hash_bits(3 * top + 5, 64)).count, 1u);
    EXPECT_EQ(run_of(b.table, unmix_hash_bits(3 * top + 20, 64)).count, 1u);
    const std::vector<lean> got = records_of(b.table, unmix_hash_bits(3 * top + 10, 64));
    // 40 records from reference 1 and one from reference 3. The last one shows that the run goes
    // on across a change of reference.
    ASSERT_EQ(got.size(), 41u);
    EXPECT_EQ(got.front(), lean(1, 0, 0));
    EXPECT_EQ(got[39], lean(1, 78, 78));
    EXPECT_EQ(got.back(), lean(3, 7, 7));
    // Values +11 and +9 lie directly beside the long run's value, so a search that stops at the
    // nearest value without comparing it would report them as found.
    EXPECT_TRUE(absent(b.table, unmix_hash_bits(3 * top + 11, 64)));
    EXPECT_TRUE(absent(b.table, unmix_hash_bits(3 * top + 9, 64)));
}

// Reference numbers must come back in full and be ordered as unsigned values: 0xC0000000 has its
// top bit set and would sort before 7 if it were compared as a signed number.
TEST(FlatIndex, SparseReferenceNumbers) {
    // numbers far beyond what the buckets' spare bits hold
    three_pos_index tmp;
    tmp[0xC0000000u] = {{9, 0xC0000000u, 4, 4, 4}, {8, 0xC0000000u, 5, 5, 5}};
    tmp[0x40000000u] = {{9, 0x40000000u, 1, 1, 1}};
    tmp[7] = {{9, 7, 3, 3, 3}};
    const mers_vector input = all_seeds(tmp);
    const built b = build(tmp);
    EXPECT_EQ(records_of(b.table, 9),
              (std::vector<lean>{{7, 3, 3}, {0x40000000u, 1, 1}, {0xC0000000u, 4, 4}}));
    expect_matches_input(b.table, b.unique, input);
}

// Short references (probes, primers) of a seed or two each: more reference
// numbers than the records' buckets, numbered densely or sparsely.
TEST(FlatIndex, ManyReferencesOfFewSeedsEach) {
    struct row {
        const char *what;
        // Reference i gets the number i * id_step. With a step of 7, 1,100 references reach up to
        // 7,693, so the numbers have gaps while their count stays the same.
        uint32_t refs, seeds_per_ref, id_step;
    };
    const row rows[] = {
        {"1,100 of one seed", 1100, 1, 1},
        {"5,000 of one seed", 5000, 1, 1},
        {"3,000 of two seeds", 3000, 2, 1},
        {"1,100 numbered sparsely", 1100, 1, 7},
        {"300 of one seed (fewer than the least buckets)", 300, 1, 1},
    };
    for (const row &r : rows) {
        std::mt19937_64 random(r.refs);
        three_pos_index tmp;
        for (uint32_t i = 0; i < r.refs; ++i)
            for (uint32_t j = 0; j < r.seeds_per_ref; ++j) {
                const uint32_t id = i * r.id_step;
                // Hashes are random 64-bit values, so runs are expected to be short and the load
                // comes from the number of references.
                tmp[id].push_back({random(), id, j, j + 1, j + 2});
            }
        const mers_vector input = all_seeds(tmp);
        const built b = build(tmp);
        SCOPED_TRACE(r.what);
        expect_matches_input(b.table, b.unique, input);
        vector_index again;
        // Passing the index through its own arrays checks that the loader accepts whatever the
        // builder writes for this many references. No owner is handed over (nullptr); b is
        // declared earlier and outlives again.
        EXPECT_EQ(index_from_arrays(index_arrays(b.table), nullptr, again), "") << "its own arrays load";
    }
}

// Neither the thread count nor the order in which pieces arrive may show in the result. The
// comparison is byte for byte, which is stricter than finding the same runs.
TEST(FlatIndex, ThreadsAndPiecesGiveTheSameIndex) {
    std::mt19937_64 rng(5);
    three_pos_index tmp;
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t p = 0; p < 60000; ++p) tmp[r].push_back({rng() % 150000, r, p, p, p + 3});
    const mers_vector input = all_seeds(tmp);
    // Building the first index empties tmp, so the second build needs its own copy of the seeds,
    // made beforehand.
    three_pos_index copy = tmp;
    const built one = build(tmp, 1);
    expect_matches_input(one.table, one.unique, input);
    // the same seeds in pieces, handed over from several threads in any order
    index_builder_ptr builder = new_index_builder();
    // The first element is the piece's key, ref * 10 + j with j from 0 to 5: reference 1 gets 10
    // to 15, reference 2 gets 20 to 25. The keys are distinct and rise with reference and
    // position, whatever the order of arrival.
    std::vector<std::tuple<uint64_t, uint32_t, mers_vector>> parts;
    for (auto &[ref, seeds] : copy)
        for (size_t j = 0; j < 6; ++j)
            parts.emplace_back(ref * 10 + j, ref,
                               mers_vector(seeds.begin() + static_cast<long>(j * 10000),
                                           seeds.begin() + static_cast<long>((j + 1) * 10000)));
    // After the shuffle the pieces reach the builder in an order that has nothing to do with their
    // keys.
    std::shuffle(parts.begin(), parts.end(), rng);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes pieces t, t + 4, t + 8 and so on, so no two threads touch the same
            // piece and the builder is the only thing they share. Of the 18 pieces, threads 0 and
            // 1 take five each and threads 2 and 3 take four.
            for (size_t i = static_cast<size_t>(t); i < parts.size(); i += 4)
                add_reference_seeds(*builder, std::get<0>(parts[i]), std::get<1>(parts[i]), std::get<2>(parts[i]));
        });
    // All pieces must have been handed over before finish_index is called; the joins ensure that,
    // and they also keep the captured references valid for the threads' whole life.
    for (auto &t : threads) t.join();
    vector_index many;
    uint64_t unique = 0;
    ASSERT_TRUE(finish_index(*builder, many, unique, 4));
    // Fatal checks, because the memcmp and the loop below take their lengths from many and would
    // read outside the other index if the sizes differed.
    ASSERT_EQ(many.n_records, one.table.n_records);
    ASSERT_EQ(many.bucket_bits, one.table.bucket_bits);
    EXPECT_EQ(unique, one.unique);
    EXPECT_EQ(std::memcmp(many.records, one.table.records, many.n_records * many.record_stride), 0);
    // Runs up to and including 2^bucket_bits in order to compare the end mark as well.
    for (uint64_t b = 0; b <= (uint64_t{1} << many.bucket_bits); ++b)
        ASSERT_EQ(bucket_start(many, b), bucket_start(one.table, b)) << b;
}

TEST(FlatIndex, PartitionCountDoesNotChangeTheIndex) {
    // fewer buckets than partitions, and more
    for (const uint32_t per_ref : {700u, 60000u}) {
        std::mt19937_64 rng(per_ref);
        three_pos_index tmp;
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t p = 0; p < per_ref; ++p) tmp[r].push_back({rng() % (per_ref * 2), r, p, p, p});
        // Keeps the three finished indexes alive together so that each can be compared with the
        // first.
        std::vector<vector_index> built_with;
        for (const uint64_t expected : {uint64_t{0}, uint64_t{1} << 22, uint64_t{1} << 40}) {
            // A fresh copy for each round, since add_reference_seeds is given the vectors to take.
            three_pos_index copy = tmp;
            index_builder_ptr builder = new_index_builder(expected);
            for (uint32_t r = 0; r < 3; ++r) add_reference_seeds(*builder, r, r, copy[r]);
            vector_index idx;
            uint64_t unique = 0;
            ASSERT_TRUE(finish_index(*builder, idx, unique, 2));
            // Checking one index against the input is enough, because the other two must equal it
            // byte for byte below.
            if (expected == 0) expect_matches_input(idx, unique, all_seeds(tmp));
            built_with.push_back(std::move(idx));
        }
        const vector_index &a = built_with[0];
        for (const vector_index &b : built_with) {
            ASSERT_EQ(b.n_records, a.n_records);
            ASSERT_EQ(b.bucket_bits, a.bucket_bits);
            EXPECT_EQ(std::memcmp(b.records, a.records, a.n_records * a.record_stride), 0);
            for (uint64_t x = 0; x <= (uint64_t{1} << a.bucket_bits); ++x)
                ASSERT_EQ(bucket_start(b, x), bucket_start(a, x)) << x;
        }
    }
}

// finish_index can list the hashes that have at least min_count records while it builds. That list
// must equal what hashes_with_count reads from the finished index, and both must agree with a
// count made independently here.
TEST(FlatIndex, CandidatesOfTheFinishAreThoseOfTheFinishedIndex) {
    // fewer buckets than partitions and more, full and bounded hashes, and
    // minimum counts from every hash to none
    struct case_ {
        uint32_t per_ref;
        uint64_t hash_limit;  // 0: 64-bit hashes
        uint64_t expected;    // sizes the partitions
    };
    for (const case_ c : {case_{700, 0, 0}, case_{700, 0, uint64_t{1} << 40}, case_{60000, 0, 0},
                          case_{60000, uint64_t{1} << 30, 0}, case_{60000, 0, uint64_t{1} << 40}}) {
        std::mt19937_64 rng(c.per_ref + c.hash_limit);
        three_pos_index tmp;
        // Counts by hash value rather than by place in values, so two equal draws in values are
        // added together just as the index would do.
        std::map<uint64_t, uint64_t> counts;
        // hashes drawn from a small set with skew: runs of 1 to hundreds
        const uint64_t hashes = c.per_ref / 4;
        std::vector<uint64_t> values(hashes);
        for (uint64_t &v : values) v = c.hash_limit ? rng() % c.hash_limit : rng();
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t p = 0; p < c.per_ref; ++p) {
                // The smaller of two draws favours low places. With 175 hashes, place 0 comes up
                // with a chance of about 2 in 175 and the last place with 1 in 30,625, so run
                // lengths vary enough to fall on both sides of the middle minimum counts.
                const uint64_t h = values[std::min(rng() % hashes, rng() % hashes)];
                tmp[r].push_back({h, r, p, p, p + 1});
                ++counts[h];
            }
        // 0 and 1 both select every hash, since a hash in the index has at least one record; 2^40
        // is more than any run here and selects none.
        for (const uint64_t min_count : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{7}, uint64_t{40},
                                         uint64_t{1} << 40}) {
            three_pos_index copy = tmp;
            index_builder_ptr builder = new_index_builder(c.expected, false, c.hash_limit);
            for (uint32_t r = 0; r < 3; ++r) add_reference_seeds(*builder, r, r, copy[r]);
            vector_index idx;
            uint64_t unique = 0;
            std::vector<uint64_t> found = {12345};  // replaced
            ASSERT_TRUE(finish_index(*builder, idx, unique, 3, UINT32_MAX, nullptr, min_count, &found));
            // Compared before the sort below, so the order must agree too, not just the set of
            // hashes.
            EXPECT_EQ(found, hashes_with_count(idx, min_count, 2)) << c.per_ref << " " << min_count;
            std::vector<uint64_t> want;
            for (const auto &[h, n] : counts)
                if (n >= min_count) want.push_back(h);
            // The list comes in the order of the index, which follows the mixed hash, whereas want
            // comes from a map in ascending hash order.
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, want) << c.per_ref << " " << min_count;
        }
    }
}

// Hash 9 has three records on reference 0 and one on reference 1, a run of 4 across references. A
// limit of 3 is exceeded and a limit of 4 is just met, so the limit itself is still allowed.
TEST(FlatIndex, RefusesARunLongerThanItsCountCanHold) {
    // the limit is 2^32 - 1 in a real run; 3 here
    for (const uint64_t limit : {3u, 4u}) {
        three_pos_index tmp;
        tmp[0] = {{4, 0, 1, 1, 1}, {9, 0, 0, 0, 0}, {9, 0, 2, 2, 2}, {9, 0, 3, 3, 3}};
        tmp[1] = {{9, 1, 0, 0, 0}};
        vector_index idx;
        uint64_t unique = 0;
        EXPECT_EQ(build_vector_index(tmp, idx, unique, 1, limit), limit == 4);
        // A refused build leaves the index without entries or records; an accepted one has 2
        // hashes and 5 records.
        EXPECT_EQ(idx.entries, limit == 4 ? 2u : 0u);
        EXPECT_EQ(idx.n_records, limit == 4 ? 5u : 0u);
    }
}

// Records sized by the settings: a hash bound lets a record keep fewer hash
// bits; distances that do not fit the record's offset go to the escapes;
// every layout finds exactly the seeds it was given and loads back.
TEST(FlatIndex, RecordLayoutsFromTheSettings) {
    struct row {
        const char *what;
        // 0 stands for no bound. Otherwise k must stay below 32, because the bound is made by
        // shifting 1 by 2 * k and a shift by 64 is undefined.
        int k;                 // the seeds' hashes are below 4^k
        uint32_t refs, per_ref, step, far_every;  // far_every: every n-th last strobe far away (0: none)
        bool backward;         // some last strobes before their first
        int record_bytes;
    };
    const row rows[] = {
        {"k 20, near strobes", 20, 3, 20000, 3, 0, false, 8},
        {"k 20, a far strobe now and then (runs of N)", 20, 2, 20000, 5, 300, false, 8},
        {"k 20, last strobes on either side", 20, 2, 20000, 3, 0, true, 8},
        {"k 8, many shared hashes", 8, 2, 30000, 1, 0, false, 8},
        {"k 31, long references", 31, 2, 5000, 400000, 0, false, 16},
        {"unbounded hashes", 0, 2, 5000, 3, 13, true, 16},
        {"unbounded hashes, one long reference", 0, 1, 3000, 700000, 0, false, 16},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::mt19937_64 rng(static_cast<uint64_t>(r.k) * 7 + r.refs);
        // For k 20 the bound is 2^40 and for k 8 it is 65,536. It is exclusive: a hash equal to it
        // does not belong in the index.
        const uint64_t limit = r.k == 0 ? 0 : uint64_t{1} << (2 * r.k);
        three_pos_index tmp;
        for (uint32_t ref = 0; ref < r.refs; ++ref)
            for (uint32_t i = 0; i < r.per_ref; ++i) {
                // The largest first position in the table is 2,999 * 700,000 = 2,099,300,000,
                // which still fits 32 bits. Check this product when raising step or per_ref.
                const uint32_t s1 = i * r.step;
                uint32_t s3 = s1 + static_cast<uint32_t>(rng() % 60);
                // Such a distance is over 5,000,000 against at most 59 otherwise. With far_every
                // 300 it happens 67 times in 20,000 seeds, at i = 0, 300, up to 19,800.
                if (r.far_every != 0 && i % r.far_every == 0) s3 = s1 + 5000000 + i;
                // Comes after the far case and replaces it when both apply, for instance at i = 39
                // with far_every 13. Near the start the position is held at 0, since s1 - 50 would
                // wrap around in unsigned arithmetic.
                if (r.backward && i % 3 == 0) s3 = s1 > 50 ? s1 - 50 : 0;
                // The cap of 200,000 makes hashes repeat even under a wide bound; for k 8 the
                // bound of 65,536 is the smaller of the two and is used instead.
                const uint64_t hash = limit == 0 ? rng() : rng() % std::min<uint64_t>(limit, 200000);
                tmp[ref].push_back({hash, ref, s1, s1 + 1, s3});
            }
        const mers_vector input = all_seeds(tmp);
        vector_index idx;
        uint64_t unique = 0;
        ASSERT_TRUE(build_vector_index(tmp, idx, unique, 2, UINT32_MAX, limit));
        EXPECT_EQ(idx.layout.record_bytes, r.record_bytes);
        // Escapes must appear exactly when there are far strobes and the record is the 8-byte
        // kind; a row without far strobes must have none.
        EXPECT_EQ(idx.n_escapes > 0, r.far_every != 0 && r.record_bytes == 8) << "wide records hold every distance";
        expect_matches_input(idx, unique, input);
        // a hash above the bound is in no bucket
        if (limit != 0) {
            // The bound itself is the smallest hash outside the range, so this catches a
            // comparison that is off by one.
            EXPECT_TRUE(absent(idx, limit)) << "one past the bound";
            EXPECT_TRUE(absent(idx, ~uint64_t{0}));
        }
        vector_index again;
        // Here the storage owner is passed along with the arrays, and the loaded index must then
        // pass the same full check as the built one.
        ASSERT_EQ(index_from_arrays(index_arrays(idx), idx.storage, again), "") << "its own arrays load";
        expect_matches_input(again, unique, input);
    }
}

// The second hash equals the bound, which is exclusive, so this is the smallest value that must be
// refused. One such seed fails the whole build: the valid seed with hash 5 is not kept either.
TEST(FlatIndex, RefusesAHashAboveTheBound) {
    three_pos_index tmp;
    tmp[0] = {{5, 0, 1, 1, 1}, {uint64_t{1} << 40, 0, 2, 2, 2}};
    vector_index idx;
    uint64_t unique = 0;
    index_builder_ptr builder = new_index_builder(0, false, uint64_t{1} << 40);
    add_reference_seeds(*builder, 0, 0, tmp[0]);
    // Starts as none so that the check below shows that finish_index set it.
    index_build_fault fault = index_build_fault::none;
    EXPECT_FALSE(finish_index(*builder, idx, unique, 1, UINT32_MAX, &fault));
    EXPECT_EQ(fault, index_build_fault::hash_above_limit);
    EXPECT_EQ(idx.n_records, 0u);
}

TEST(IndexArrays, DamagedLayoutsAndEscapesAreRefused) {
    three_pos_index tmp;
    // 7919 and 5000 have no common factor, so the 600 hashes are all different. At i = 0, 100, up
    // to 500 the last strobe lies 9,000,000 away, which makes the six escapes asserted below.
    for (uint32_t i = 0; i < 600; ++i) tmp[0].push_back({i * 7919u % 5000u, 0, i, i, i % 100 == 0 ? i + 9000000 : i + 3});
    vector_index idx;
    uint64_t unique = 0;
    ASSERT_TRUE(build_vector_index(tmp, idx, unique, 1, UINT32_MAX, uint64_t{1} << 40));
    ASSERT_EQ(idx.layout.record_bytes, 8);
    ASSERT_EQ(idx.n_escapes, 6u);
    // These arrays point into idx, so idx has to outlive their use, and the rows must change
    // copies instead of the memory behind them.
    const vector_index_arrays good = index_arrays(idx);
    const std::vector<index_escape> escapes(good.escapes, good.escapes + good.n_escapes);
    // says is a fragment that the refusal must contain, so a row passes only if the arrays are
    // refused for the expected reason. The lambdas capture nothing, which lets them convert to
    // plain function pointers.
    struct row { const char *what, *says; void (*damage)(vector_index_arrays &, std::vector<index_escape> &); };
    // Each row breaks one property. In the row with fields wider than the record, for example, 32
    // position bits and 34 offset bits make 66, more than the 64 bits of an 8-byte record.
    const row rows[] = {
        {"record bytes", "records of 12 bytes", [](vector_index_arrays &a, std::vector<index_escape> &) { a.layout.record_bytes = 12; }},
        {"hash bits below the bucket bits", "a record layout that does not fit",
         [](vector_index_arrays &a, std::vector<index_escape> &) { a.layout.hash_bits = a.bucket_bits - 1; }},
        {"fields wider than the record", "a record layout that does not fit",
         [](vector_index_arrays &a, std::vector<index_escape> &) { a.layout.pos_bits = 32, a.layout.offset_bits = 34; }},
        {"no offset bits", "a record layout that does not fit",
         [](vector_index_arrays &a, std::vector<index_escape> &) { a.layout.offset_bits = 0; }},
        {"an escape dropped", "escape it lacks", [](vector_index_arrays &a, std::vector<index_escape> &) { --a.n_escapes; }},
        {"escapes out of order", "escapes out of order",
         [](vector_index_arrays &, std::vector<index_escape> &e) { std::swap(e[3], e[4]); }},
        {"an escape past the records", "escapes out of order",
         [](vector_index_arrays &a, std::vector<index_escape> &e) { e.back().record = a.n_records; }},
        {"an escape of a record without one", "escape",
         [](vector_index_arrays &, std::vector<index_escape> &e) { e[5].record += 1; }},
        {"an escape no record uses", "escapes of records that have none",
         [](vector_index_arrays &a, std::vector<index_escape> &e) {
             // Adds an escape for the last record, which is in order and in range but belongs to a
             // record without one. Should the last record already own the escape before it, the
             // addition is taken back so as not to create a duplicate.
             e.push_back({a.n_records - 1, 0});
             if (e[e.size() - 2].record == a.n_records - 1) e.pop_back();
         }},
        {"hash bits of another k", "which the stored settings cannot give",
         [](vector_index_arrays &a, std::vector<index_escape> &) { a.layout.hash_bits = 30; }},
        {"a different bias", "seed record",
         [](vector_index_arrays &a, std::vector<index_escape> &) { a.layout.offset_bias = -100; }},
    };
    // The farthest strobe is at 500 + 9,000,000 = 9,000,500, inside this length, so the bounds
    // themselves do not refuse the intact arrays.
    static const uint32_t lengths[1] = {9000700};
    const index_record_bounds bounds{lengths, 1, 20, true, uint64_t{1} << 40};
    for (const row &r : rows) {
        vector_index_arrays a = good;
        std::vector<index_escape> e = escapes;
        // Runs before the escape pointer and count are set, because a push_back in the row may
        // move the vector's memory.
        r.damage(a, e);
        a.escapes = e.data();
        // Keeps a count lowered by the row and follows a list that grew. With six escapes,
        // dropping one gives min(5, 6) = 5, and adding one gives min(6, 7) + 1 = 7.
        a.n_escapes = std::min<uint64_t>(a.n_escapes, e.size()) + (e.size() > escapes.size() ? 1 : 0);
        vector_index out;
        const std::string why = index_from_arrays(a, nullptr, out, bounds);
        EXPECT_NE(why.find(r.says), std::string::npos) << r.what << ": " << why;
    }
    vector_index out;
    // The undamaged arrays load under the same bounds, which ties the refusals above to the damage
    // alone.
    EXPECT_EQ(index_from_arrays(good, nullptr, out, bounds), "");
}

TEST(IndexArrays, HandedBackWithoutCopying) {
    three_pos_index tmp;
    tmp[0] = {{3, 0, 1, 1, 1}, {7, 0, 2, 2, 2}};
    tmp[5] = {{7, 5, 0, 0, 0}};
    const built b = build(tmp);
    const vector_index_arrays a = index_arrays(b.table);
    vector_index again;
    ASSERT_EQ(index_from_arrays(a, b.table.storage, again), "");
    // Equal pointers show that the records are used in place. The memory therefore has to stay
    // alive as long as the new index, which is why the storage owner is passed in.
    EXPECT_EQ(again.records, b.table.records);
    EXPECT_EQ(again.entries, 2u);
    EXPECT_EQ(records_of(again, 7), (std::vector<lean>{{0, 2, 2}, {5, 0, 0}}));
    EXPECT_TRUE(absent(again, 4));

    vector_index empty;
    // Default arrays count as a valid empty index and not as damage, and lookups in it find
    // nothing.
    EXPECT_EQ(index_from_arrays(vector_index_arrays{}, nullptr, empty), "");
    EXPECT_TRUE(absent(empty, 3));
}

TEST(IndexArrays, DamagedArraysAreRefused) {
    three_pos_index tmp;
    tmp[0] = {{3, 0, 1, 1, 1}, {7, 0, 2, 2, 2}, {8, 0, 2, 2, 2}};
    const built b = build(tmp);
    const vector_index_arrays good = index_arrays(b.table);
    // (start, fingerprint) pairs
    std::vector<uint32_t> starts(static_cast<const uint32_t *>(good.bucket_starts),
                                 static_cast<const uint32_t *>(good.bucket_starts) + 2 * 257);
    // Takes the arrays by value and gives the loader an index marked with 99 entries. A refusal
    // must leave that mark alone, so a caller keeps its old index when loading fails.
    const auto refused = [&](vector_index_arrays a) {
        vector_index idx;
        idx.entries = 99;
        const std::string why = index_from_arrays(a, nullptr, idx);
        EXPECT_EQ(idx.entries, 99u) << "left unchanged";
        return !why.empty();
    };
    // The second argument is a copy of the 257 pairs: bucket b has its start at s[2 * b] and its
    // fingerprint at s[2 * b + 1]. So s[512] is the end mark, and s[200] and s[202] are the starts
    // of buckets 100 and 101.
    struct row { const char *what; void (*damage)(vector_index_arrays &, std::vector<uint32_t> &); };
    const row rows[] = {
        {"bits", [](vector_index_arrays &a, std::vector<uint32_t> &) { a.bucket_bits = 70; }},
        {"width", [](vector_index_arrays &a, std::vector<uint32_t> &) { a.start_bytes = 8; }},
        {"first", [](vector_index_arrays &, std::vector<uint32_t> &s) { s[0] = 1; }},
        {"last", [](vector_index_arrays &, std::vector<uint32_t> &s) { s[512] = 4; }},
        {"order", [](vector_index_arrays &, std::vector<uint32_t> &s) { s[200] = 3, s[202] = 2; }},
        {"a fingerprint bit lost", [](vector_index_arrays &, std::vector<uint32_t> &s) {
             // The loop has no end condition of its own; it stops because the three records leave
             // at least one bucket with a non-zero fingerprint.
             for (size_t b = 0;; b += 2)
                 if (s[b + 1] != 0) {
                     // Clears the lowest set bit, turning 12 (binary 1100) into 8 (1000), whatever
                     // the fingerprint's value is.
                     s[b + 1] &= s[b + 1] - 1;
                     break;
                 }
         }},
        {"a fingerprint bit added", [](vector_index_arrays &, std::vector<uint32_t> &s) { s[7] ^= 1u << 9; }},
        {"a fingerprint after the last bucket", [](vector_index_arrays &, std::vector<uint32_t> &s) { s[513] = 1; }},
        {"entries", [](vector_index_arrays &a, std::vector<uint32_t> &) { a.entries = 4; }},
        {"empty", [](vector_index_arrays &a, std::vector<uint32_t> &) { a.n_records = 0; }},
        {"refs", [](vector_index_arrays &a, std::vector<uint32_t> &) { a.n_ref_ids = 1; }},
        {"more references than buckets",
         [](vector_index_arrays &a, std::vector<uint32_t> &) {
             // One more than the 256 buckets. Static, because the arrays keep a pointer to it
             // after the lambda has returned.
             static const std::vector<uint32_t> ids(257);
             a.ref_ids = ids.data();
             a.n_ref_ids = 257;
         }},
    };
    for (const row &r : rows) {
        vector_index_arrays a = good;
        std::vector<uint32_t> s = starts;
        r.damage(a, s);
        // Set after the damage so that the loader reads this row's copy and not the starts owned
        // by b.
        a.bucket_starts = s.data();
        EXPECT_TRUE(refused(a)) << r.what;
    }
}

// Offsets that rise and fall back inside a stretch of empty buckets, whose
// first and last offsets agree: refused like any offsets out of order.
TEST(IndexArrays, OffsetsOutOfOrderAmongEmptyBuckets) {
    three_pos_index tmp;
    tmp[0] = {{3, 0, 1, 1, 1}, {7, 0, 2, 2, 2}, {8, 0, 2, 2, 2}};
    const built b = build(tmp);
    const vector_index_arrays good = index_arrays(b.table);
    // The cast below reads the starts as 32-bit values, which is right only for this width.
    ASSERT_EQ(good.start_bytes, 4);
    const uint64_t n_buckets = uint64_t{1} << good.bucket_bits;
    const auto *given = static_cast<const uint32_t *>(good.bucket_starts);
    std::vector<uint32_t> starts(given, given + 2 * (n_buckets + 1));
    // three empty buckets in a row that open at an offset below the end
    uint64_t at = n_buckets;
    // Looks for the first x whose start equals the next two starts. Keeping it below n_records
    // leaves room to add 1 without passing the end, so the order is the only thing that breaks.
    for (uint64_t x = 0; x + 2 < n_buckets && at == n_buckets; ++x)
        if (starts[2 * x] == starts[2 * x + 2] && starts[2 * x + 2] == starts[2 * x + 4] &&
            starts[2 * x] < good.n_records)
            at = x;
    ASSERT_LT(at, n_buckets) << "a stretch of empty buckets";
    vector_index_arrays a = good;
    a.bucket_starts = starts.data();
    vector_index idx;
    ASSERT_EQ(index_from_arrays(a, nullptr, idx), "") << "the intact arrays load";
    // Turns three equal starts s, s, s into s, s + 1, s. A check that compares only the outer two
    // would miss it. The arrays already point at this vector, so nothing has to be set again.
    starts[2 * (at + 1)] += 1;
    EXPECT_EQ(index_from_arrays(a, nullptr, idx), "bucket offsets out of order");
}

// The rows fit 24 bytes per record or entry and megabytes of 1,000,000 bytes, rounded down: 41,666
// * 24 = 999,984 gives 0 and 41,667 * 24 = 1,000,008 gives 1.
TEST(SizeLines, MegabytesRoundDown) {
    struct row { size_t n; const char *mb; };
    const row rows[] = {{41666, "0"}, {41667, "1"}, {83333, "1"}, {83334, "2"}};
    for (const row &r : rows) {
        const std::string mb = r.mb;
        EXPECT_EQ(size_lines(r.n, r.n), "Total size of flat mers-vector : " + mb +
                                            " Mb.\nTotal size of hash table index : " + mb + " Mb.\n")
            << r.n;
    }
    // Different counts show that the first line follows the records and the second the entries.
    EXPECT_EQ(size_lines(41667, 41666),
              "Total size of flat mers-vector : 1 Mb.\nTotal size of hash table index : 0 Mb.\n");
}

// Digits past the first decimal are cut off, not rounded: 1.99 shows as 1.9 and 0.07 as 0. A whole
// number is printed without a decimal point, so 3.0 becomes 3.
TEST(TimingFormat, TruncatedToTenthsAsPrinted) {
    struct row { double seconds; const char *shown; };
    const row rows[] = {{0.07, "0"}, {1.99, "1.9"}, {12.345, "12.3"}, {0.1, "0.1"}, {3.0, "3"}};
    for (const row &r : rows) {
        std::ostringstream out;
        out << truncated_tenths(r.seconds);
        EXPECT_EQ(out.str(), r.shown) << r.seconds;
    }
}

// NAM construction, de-duplication, ordering and the output record.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <tuple>

#include "convenience.hpp"
#include "match/nams.hpp"
#include "match/output.hpp"

namespace {

// A hand-made seed index: reference records (hash, ref, strobe1, strobe3).
struct small_index {
    vector_index table;
};

// Groups the seeds by reference number, since build_vector_index takes them per reference, and
// keeps the given order within each reference. The count of unique hashes that the call hands back
// is dropped.
small_index make_index(mers_vector refs) {
    small_index idx;
    three_pos_index by_ref;
    for (const seed &s : refs) by_ref[s.seq_index].push_back(s);
    uint64_t unique = 0;
    build_vector_index(by_ref, idx.table, unique);
    return idx;
}

// All three positions are equal, so a hit from this seed spans exactly k on the reference:
// position 100 with k = 20 gives 100..120. Tests that need a longer span write the seed out with a
// later third position.
seed ref_seed(uint64_t hash, uint32_t ref, uint32_t pos) { return {hash, ref, pos, pos, pos}; }
// The reference number 0 has no meaning for a query; the own-reference rule goes by accession name
// or by the skipped number in nam_query.
seed query_seed(uint64_t hash, uint32_t pos) { return {hash, 0, pos, pos, pos}; }

// Sets the six fields that the tests compare or print. The previous_query_start and
// previous_ref_start fields are not set here, so don't compare NAMs built this way as whole
// objects.
nam make_nam(uint32_t ref_id, uint32_t qs, uint32_t qe, uint32_t rs, uint32_t re, uint32_t hits) {
    nam n;
    n.ref_id = ref_id;
    n.query_s = qs;
    n.query_e = qe;
    n.ref_s = rs;
    n.ref_e = re;
    n.n_hits = hits;
    return n;
}

// With no accession to look up, no reference counts as the query's own and none is skipped.
const acc_to_idx no_accessions;

}  // namespace

TEST(FindNams, CutoffMasksRunsLongerThanC) {
    // hash 7 occurs 3 times on reference 0
    const small_index idx = make_index({ref_seed(7, 0, 100), ref_seed(7, 0, 500), ref_seed(7, 0, 900)});
    const mers_vector q = {query_seed(7, 0)};
    struct row { uint32_t cutoff; size_t nams; };
    // A run longer than the cutoff is dropped whole, not cut down: cutoff 2 gives 0 NAMs from the
    // run of 3, not 2. The largest 32-bit value acts as no limit. Where the run is kept, its three
    // hits share query start 0, so none can join another and each is a NAM of its own.
    for (const row r : {row{3, 3}, row{2, 0}, row{0, 0}, row{4294967295u, 3}}) {
        EXPECT_EQ(find_nams(q, idx.table, 20, no_accessions, "q", r.cutoff).size(), r.nams)
            << "cutoff " << r.cutoff;
    }
}

TEST(FindNams, OwnAccessionDropsOnlyThatReference) {
    const small_index idx = make_index({ref_seed(7, 1, 100), ref_seed(7, 3, 200)});
    acc_to_idx accs;
    accs["chr1"] = 1;
    accs["chr3"] = 3;
    const mers_vector q = {query_seed(7, 0)};
    // The name resolves to reference 3, so the hit there goes and the one on reference 1 stays.
    // The name "other" is in no map entry and leaves both.
    const auto own = find_nams(q, idx.table, 20, accs, "chr3", 1000);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].ref_id, 1u);
    EXPECT_EQ(find_nams(q, idx.table, 20, accs, "other", 1000).size(), 2u);
    EXPECT_TRUE(find_nams({}, idx.table, 20, accs, "other", 1000).empty());
    // Hash 8 is not in the index, so the lookup itself comes back empty, unlike the line before,
    // where there is nothing to look up.
    EXPECT_TRUE(find_nams({query_seed(8, 0)}, idx.table, 20, accs, "other", 1000).empty());
}

TEST(FindNams, StrictQueryTestNonStrictReferenceTest) {
    // One query seed matching reference 0 twice: the second hit has the same
    // query start and cannot join the first one's NAM.
    {
        // Reference start 110 lies inside the first NAM's 100..120, so only the strict query test
        // (0 < 0 fails) keeps the two hits apart.
        const small_index idx = make_index({ref_seed(7, 0, 100), ref_seed(7, 0, 110)});
        const auto nams = find_nams({query_seed(7, 0)}, idx.table, 20, no_accessions, "q", 1000);
        EXPECT_EQ(nams.size(), 2u);
    }
    // Two query seeds hitting the same reference start: the second joins.
    {
        // The second hit passes 0 < 5 <= 20 on the query and 100 <= 100 <= 120 on the reference.
        // The query end then grows to 5 + 20 = 25, while the reference end stays at 120.
        const small_index idx = make_index({ref_seed(7, 0, 100), ref_seed(9, 0, 100)});
        const auto nams = find_nams({query_seed(7, 0), query_seed(9, 5)}, idx.table, 20,
                                    no_accessions, "q", 1000);
        ASSERT_EQ(nams.size(), 1u);
        EXPECT_EQ(nams[0].n_hits, 2u);
        EXPECT_EQ(nams[0].query_e, 25u);
        EXPECT_EQ(nams[0].ref_e, 120u);
    }
    // A hit starting beyond the NAM's query end, beyond its reference end, or
    // before its previous reference start opens a new NAM.
    struct row { uint32_t q2; uint32_t r2; size_t nams; };
    // The first NAM covers query 0..20 and reference 100..120. The first three rows each miss one
    // bound by one (21 > 20, 121 > 120, 99 < 100); the last lies on both ends, which are
    // inclusive, and joins.
    for (const row r : {row{21, 105, 2}, row{5, 121, 2}, row{5, 99, 2}, row{20, 120, 1}}) {
        const small_index idx = make_index({ref_seed(7, 0, 100), ref_seed(9, 0, r.r2)});
        const auto nams = find_nams({query_seed(7, 0), query_seed(9, r.q2)}, idx.table, 20,
                                    no_accessions, "q", 1000);
        EXPECT_EQ(nams.size(), r.nams) << "second hit at query " << r.q2 << " ref " << r.r2;
    }
}

TEST(FindNams, ClosingPassRunsOnlyAfterQueryMovesPastK) {
    // k = 15; hits at query starts 0, 10, 20, 30, then 24. The pass at 20
    // closes the NAM of 0; no pass at 30 (30 <= 20 + 15), so the NAM of 10
    // (query end 25) is still open and the late hit at 24 joins it.
    const small_index idx = make_index({ref_seed(1, 0, 1000), ref_seed(2, 0, 5000), ref_seed(3, 0, 9000),
                                        ref_seed(4, 0, 20000), ref_seed(5, 0, 5010)});
    // The last seed steps back from 30 to 24, so the order of this list matters. Had a pass run at
    // 30, the NAM ending at 25 would have been closed (25 < 30) and the hit at 24 would have
    // opened a fifth NAM.
    const mers_vector q = {query_seed(1, 0), query_seed(2, 10), query_seed(3, 20), query_seed(4, 30),
                           query_seed(5, 24)};
    const auto nams = find_nams(q, idx.table, 15, no_accessions, "q", 1000);
    ASSERT_EQ(nams.size(), 4u);
    EXPECT_EQ(nams[0].query_s, 0u) << "closed first, by the pass at 20";
    // Found by its query start, because the test fixes only the place of the NAM closed first.
    const auto b = std::find_if(nams.begin(), nams.end(), [](const nam &n) { return n.query_s == 10; });
    ASSERT_NE(b, nams.end());
    EXPECT_EQ(b->n_hits, 2u);
    // The late hit starts at 5010, inside 5000..5015, and moves the ends to 5010 + 15 = 5025 and
    // 24 + 15 = 39.
    EXPECT_EQ(b->ref_e, 5025u);
    EXPECT_EQ(b->query_e, 39u);
}

TEST(FindNams, QueryEndNeverDecreases) {
    // The third position 130 puts this hit's reference end at 150, and the query seed below ends
    // at 30 + 20 = 50. The second hit joins but ends earlier, at query 25 and reference 125, so
    // both ends must come from a maximum, not from the latest hit.
    const small_index idx = make_index({{7, 0, 100, 100, 130}, ref_seed(9, 0, 105)});
    const mers_vector q = {{7, 0, 0, 0, 30}, query_seed(9, 5)};
    const auto nams = find_nams(q, idx.table, 20, no_accessions, "q", 1000);
    ASSERT_EQ(nams.size(), 1u);
    EXPECT_EQ(nams[0].query_e, 50u);
    EXPECT_EQ(nams[0].ref_e, 150u);
}

// Queries looked up together: each gets the NAMs it gets alone, whatever its
// neighbours (empty ones, one with very many seeds, its own reference
// skipped or not), since the pipeline of lookups runs across their ends.
TEST(FindNamsBatch, EachQueryGetsTheNamsItGetsAlone) {
    std::mt19937_64 rng(17);
    const auto bases = [&](size_t n) {
        std::string s(n, 'A');
        for (char &c : s) c = "ACGT"[rng() % 4];
        return s;
    };
    std::vector<std::string> genomes = {bases(4000), bases(3000), ""};
    genomes[2] = genomes[0].substr(1000, 900) + bases(1500);  // shares a stretch with the first
    three_pos_index refs;
    for (uint32_t r = 0; r < genomes.size(); ++r) {
        // Seeds are made from a copy so that the genome stays as it was for cutting queries from
        // it later.
        std::string copy = genomes[r];
        refs[r] = seq_to_randstrobes2(2, 15, 16, 40, copy, r);
    }
    const small_index idx{make_index([&] {
        mers_vector all;
        for (const auto &[r, v] : refs) all.insert(all.end(), v.begin(), v.end());
        return all;
    }())};
    acc_to_idx accs;
    accs["g0"] = 0;
    accs["g1"] = 1;
    accs["g2"] = 2;
    const size_t lengths[] = {150, 0, 90, 150, 2500, 10, 150, 300, 0, 150, 151, 60};
    std::vector<mers_vector> mers;
    std::vector<std::string> names;
    for (int round = 0; round < 3; ++round)
        for (const size_t len : lengths) {
            const uint32_t g = static_cast<uint32_t>(rng() % 3);
            // A query can't be longer than its genome: 2500 becomes 2400 on genome 2, which has
            // 900 + 1500 bases.
            const size_t l = std::min(len, genomes[g].size());
            // The + 1 lets the last possible start be drawn and keeps the modulus above zero when
            // the query is the whole genome (2400 - 2400 + 1 = 1).
            std::string q = genomes[g].substr(rng() % (genomes[g].size() - l + 1), l);
            // At most two bases change, as the new letter may equal the old one. The empty test
            // avoids a modulus of zero for queries of length 0.
            for (int m = 0; m < 2 && !q.empty(); ++m) q[rng() % q.size()] = "ACGT"[rng() % 4];
            mers.push_back(seq_to_randstrobes2(2, 15, 16, 40, q, 0));
            // About half the queries carry the accession of the genome they were cut from, so the
            // own-reference rule removes their most likely hits; "query" is in no map entry and
            // skips nothing.
            names.push_back(rng() % 2 ? "g" + std::to_string(g) : "query");
        }
    using fields = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
    // Compares only the fields that describe a NAM, leaving out the two previous starts used while
    // merging.
    const auto fields_of = [](const std::vector<nam> &v) {
        std::vector<fields> out;
        for (const nam &n : v) out.emplace_back(n.ref_id, n.query_s, n.query_e, n.ref_s, n.ref_e, n.n_hits);
        return out;
    };
    for (const uint32_t cutoff : {1000u, 1u}) {
        std::vector<std::vector<nam>> got(mers.size(), {make_nam(9, 9, 9, 9, 9, 9)});  // replaced, not appended to
        std::vector<nam_query> batch;
        for (size_t i = 0; i < mers.size(); ++i) {
            // The flag is needed besides the number because 0 is a real reference here: a skipped
            // value of 0 alone could not tell "none" from "g0".
            nam_query q{&mers[i], false, 0, &got[i]};
            // The batch call takes no names, so the lookup that find_nams gets through accs and
            // the name is done here, once per query.
            if (const auto own = accs.find(names[i]); own != accs.end()) {
                q.has_skipped = true;
                q.skipped = own->second;
            }
            batch.push_back(q);
        }
        find_nams_batch(batch.data(), batch.size(), idx.table, 15, cutoff);
        size_t with_nams = 0;
        for (size_t i = 0; i < mers.size(); ++i) {
            const std::vector<nam> alone = find_nams(mers[i], idx.table, 15, accs, names[i], cutoff);
            EXPECT_EQ(fields_of(got[i]), fields_of(alone)) << "query " << i << " cutoff " << cutoff;
            with_nams += !alone.empty();
        }
        // Keeps the comparison from passing on empty results alone: of the 36 queries, more than
        // 12 must have NAMs.
        EXPECT_GT(with_nams, mers.size() / 3);

        // -u: no own-reference rule, one notice line per query
        testing::internal::CaptureStdout();
        // The batch still holds the skipped references and points at the filled vectors of the
        // call above. The results must match find_nams_unique, which is given no accession, so the
        // skip must have no effect and the old NAMs must be replaced.
        find_nams_unique_batch(batch.data(), batch.size(), idx.table, 15);
        const std::string notices = testing::internal::GetCapturedStdout();
        std::string expected;
        for (size_t i = 0; i < mers.size(); ++i) expected += "ENTER FIND NAMS UNIQUE \n";
        EXPECT_EQ(notices, expected);
        // The single-query calls print too, so their output is captured and thrown away.
        // Googletest allows one capture of stdout at a time, which is why the earlier one is ended
        // before this starts.
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < mers.size(); ++i)
            EXPECT_EQ(fields_of(got[i]), fields_of(find_nams_unique(mers[i], idx.table, 15))) << "query " << i;
        testing::internal::GetCapturedStdout();
    }
}

// Several indexes looked up at once through their fingerprint directory
// (indexes of different sizes, so different bucket counts): each query gets
// in each index the NAMs find_nams_batch gives it there, with a count limit,
// with skipped hashes, and with -u's rule.
TEST(FindNamsBatch, InEachIndexThroughTheDirectoryAsInItAlone) {
    std::mt19937_64 rng(23);
    const auto bases = [&](size_t n) {
        std::string s(n, 'A');
        for (char &c : s) c = "ACGT"[rng() % 4];
        return s;
    };
    // references 0..2 in the first index, 3 in the second, 4 and 5 in the third
    std::vector<std::string> genomes = {bases(30000), bases(40000), bases(5000), bases(2000), bases(800), ""};
    genomes[5] = genomes[0].substr(2000, 600) + bases(900);  // a stretch of the first index again
    // Bases 500..799 of genome 1 also stand at 100..399 of genome 3, so one query can have hits in
    // the first and the second index.
    genomes[3].replace(100, 300, genomes[1].substr(500, 300));
    const std::vector<std::vector<uint32_t>> parts = {{0, 1, 2}, {3}, {4, 5}};
    std::vector<small_index> built;
    for (const std::vector<uint32_t> &part : parts) {
        mers_vector all;
        for (const uint32_t r : part) {
            std::string copy = genomes[r];
            const mers_vector v = seq_to_randstrobes2(2, 15, 16, 40, copy, r);
            all.insert(all.end(), v.begin(), v.end());
        }
        // The seeds keep their numbers across all parts, 4 and 5 in the third index, so one
        // skipped number per query means the same reference in each index.
        built.push_back(make_index(all));
    }
    std::vector<const vector_index *> tables;
    // These pointers go into the elements of built, which must not grow from here on.
    for (const small_index &b : built) tables.push_back(&b.table);
    // Without differing bucket counts the test would not cover what it is for.
    ASSERT_NE(tables[0]->bucket_bits, tables[2]->bucket_bits);
    const fingerprint_directory dir = make_fingerprint_directory(tables, 2);
    ASSERT_GT(dir.n_entries, 0u);
    EXPECT_EQ(fingerprint_directory_bytes(tables), dir.n_entries * tables.size() * 4);

    std::vector<mers_vector> mers;
    std::vector<uint32_t> skipped;
    for (int i = 0; i < 40; ++i) {
        const std::string &g = genomes[rng() % genomes.size()];
        const size_t l = std::min<size_t>(100 + rng() % 900, g.size());
        std::string q = g.substr(rng() % (g.size() - l + 1), l);
        for (int m = 0; m < 3 && !q.empty(); ++m) q[rng() % q.size()] = "ACGT"[rng() % 4];
        mers.push_back(seq_to_randstrobes2(2, 15, 16, 40, q, 0));
        skipped.push_back(static_cast<uint32_t>(rng() % 8));  // 6 and 7: no reference
    }
    // every third hash of the queries' seeds skipped
    std::vector<uint64_t> blocked;
    // Takes seeds 0, 3, 6 and so on of each query. A hash blocked through one query is blocked for
    // the others as well, and overlapping queries can add it twice, hence the sort and unique
    // below.
    for (const mers_vector &m : mers)
        for (size_t i = 0; i < m.size(); i += 3) blocked.push_back(m[i].seed_hash);
    std::sort(blocked.begin(), blocked.end());
    blocked.erase(std::unique(blocked.begin(), blocked.end()), blocked.end());

    using fields = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
    const auto fields_of = [](const std::vector<nam> &v) {
        std::vector<fields> out;
        for (const nam &n : v) out.emplace_back(n.ref_id, n.query_s, n.query_e, n.ref_s, n.ref_e, n.n_hits);
        return out;
    };
    struct row {
        uint32_t cutoff;
        bool unique;
        const std::vector<uint64_t> *blocked;
    };
    // The unique rows set cutoff 0, which as a count limit would mask every hit. Since they must
    // still yield NAMs, they also check that the cutoff is ignored under that rule.
    for (const row r : {row{1000, false, nullptr}, row{1, false, nullptr}, row{1000, false, &blocked},
                        row{0, true, nullptr}, row{0, true, &blocked}}) {
        SCOPED_TRACE("cutoff " + std::to_string(r.cutoff) + (r.unique ? " unique" : "") +
                     (r.blocked ? " blocked" : ""));
        const size_t n = mers.size();
        // One output per index and query, index by index: query 2 in index 1 is element 1 * 40 + 2
        // = 42. Each starts with a bogus NAM that must be gone afterwards.
        std::vector<std::vector<nam>> got(tables.size() * n, {make_nam(9, 9, 9, 9, 9, 9)});
        std::vector<std::vector<nam> *> outs;
        for (std::vector<nam> &g : got) outs.push_back(&g);
        std::vector<nam_query> batch;
        // The nams pointer stays null because the results of this call go through outs; it is set
        // below for the one-index calls.
        for (size_t i = 0; i < n; ++i) batch.push_back(nam_query{&mers[i], skipped[i] < 6, skipped[i], nullptr});
        find_nams_batch_in_each(batch.data(), n, tables, dir, 15, r.cutoff, r.unique, r.blocked, outs.data());
        size_t with_nams = 0;
        for (size_t t = 0; t < tables.size(); ++t) {
            std::vector<std::vector<nam>> alone(n);
            // Points the same batch at this index's own result vectors, which live only for this
            // round of the loop.
            for (size_t i = 0; i < n; ++i) batch[i].nams = &alone[i];
            if (r.unique)
                find_nams_unique_batch(batch.data(), n, *tables[t], 15, nullptr, r.blocked);
            else
                find_nams_batch(batch.data(), n, *tables[t], 15, r.cutoff, r.blocked);
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(fields_of(got[t * n + i]), fields_of(alone[i])) << "index " << t << " query " << i;
                with_nams += !alone[i].empty();
            }
        }
        EXPECT_GT(with_nams, n / 3);
    }
}

TEST(RemoveDuplicates, EqualEndsOnlyWithinOneReference) {
    std::vector<nam> nams = {
        make_nam(0, 1, 50, 10, 900, 1),  // first of its group on reference 0
        make_nam(1, 2, 50, 20, 900, 1),  // same ends, other reference: kept
        make_nam(0, 3, 60, 30, 900, 1),
        make_nam(0, 4, 50, 40, 900, 1),  // duplicate of the first
        make_nam(1, 5, 50, 50, 901, 1),  // same query end, other reference end
    };
    const auto kept = remove_duplicates(nams);
    ASSERT_EQ(kept.size(), 4u);
    std::vector<uint32_t> starts;
    for (const nam &n : kept) starts.push_back(n.query_s);
    // The result is grouped by reference, with the input order kept inside each group: 1 and 3
    // from reference 0, then 2 and 5 from reference 1. Only the NAM starting at 4 goes, as its
    // pair of ends (50, 900) was already seen on reference 0.
    EXPECT_EQ(starts, (std::vector<uint32_t>{1, 3, 2, 5}));
    std::vector<nam> none;
    EXPECT_TRUE(remove_duplicates(none).empty());
}

TEST(OrderNams, ScoreIsSixtyFourBit) {
    const nam long_nam = make_nam(0, 0, 100000, 0, 100000, 50000);  // 5,000,000,000
    const nam other = make_nam(0, 0, 10000, 0, 10000, 100000);      // 1,000,000,000
    // Cut to 32 bits, this score would be 705,032,704 and would rank below the other NAM's
    // 1,000,000,000.
    EXPECT_EQ(nam_score(long_nam), 5000000000ULL);
    EXPECT_TRUE(score(long_nam, other));
    std::vector<nam> nams = {other, long_nam};
    order_nams(nams, 1, true);
    ASSERT_EQ(nams.size(), 1u);
    EXPECT_EQ(nams[0].n_hits, 50000u);
}

TEST(OrderNams, CutKeepsBestThenCoordinateOrderUnlessScoreOrder) {
    // scores 40, 90, 90, 10, 70 (span 10 times hits)
    const std::vector<nam> input = {make_nam(2, 0, 10, 0, 10, 4), make_nam(1, 50, 60, 50, 60, 9),
                                    make_nam(0, 70, 80, 70, 80, 9), make_nam(0, 90, 100, 90, 100, 1),
                                    make_nam(3, 20, 30, 20, 30, 7)};
    std::vector<nam> by_coord = input;
    // The cut comes first and keeps the two NAMs scoring 90; only then are they put in coordinate
    // order, so reference 0 leads although reference 1 came first in the input.
    order_nams(by_coord, 2, false);
    ASSERT_EQ(by_coord.size(), 2u);
    EXPECT_EQ(by_coord[0].ref_id, 0u);
    EXPECT_EQ(by_coord[1].ref_id, 1u);

    std::vector<nam> by_score = input;
    order_nams(by_score, 3, true);
    ASSERT_EQ(by_score.size(), 3u);
    // Only scores are checked, since the two 90s tie and the test does not fix which comes first.
    EXPECT_EQ(nam_score(by_score[0]), 90u);
    EXPECT_EQ(nam_score(by_score[1]), 90u);
    EXPECT_EQ(nam_score(by_score[2]), 70u);

    std::vector<nam> none = input;
    order_nams(none, 0, false);
    EXPECT_TRUE(none.empty());
    std::vector<nam> all = input;
    // A limit above the number of NAMs keeps all five, and they are still sorted.
    order_nams(all, 1000, false);
    EXPECT_EQ(all.size(), 5u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), compareByQueryCoord));
}

TEST(OutputNams, RecordSyntax) {
    idx_to_acc accs;
    accs[2] = "chrB";
    const std::vector<nam> nams = {make_nam(2, 0, 300, 999, 1250, 3)};
    std::ostringstream fw, rc, empty;
    output_nams(nams, fw, "read7", accs, false);
    output_nams(nams, rc, "read7", accs, true);
    output_nams({}, empty, "read7", accs, true);
    // Both starts are printed 1-based (999 as 1000, 0 as 1), and the length is the reference span,
    // 1250 - 999 = 251, not the query span of 300. The reverse flag changes only the header line,
    // which is written even without NAMs.
    EXPECT_EQ(fw.str(), "> read7\n  chrB 1000 1 251\n");
    EXPECT_EQ(rc.str(), "> read7 Reverse\n  chrB 1000 1 251\n");
    EXPECT_EQ(empty.str(), "> read7 Reverse\n");
}

// PAF: 0-based half-open coordinates, reverse-strand query coordinates on
// the forward query, the smaller and larger span, the hit count and score.
TEST(OutputPaf, LineColumns) {
    idx_to_acc accs;
    accs[0] = "chrA";
    accs[2] = "chrB";
    // The length of 4,000,000,000 is beyond the signed 32-bit range and must not print as
    // negative.
    const std::vector<uint32_t> lengths = {5000, 0, 4000000000u};
    // query span 300, reference span 251: query 100..400 of a 1000-base read
    const std::vector<nam> nams = {make_nam(2, 100, 400, 999, 1250, 3),
                                   make_nam(0, 0, 1000, 0, 1010, 4000000)};
    std::string fw, rc, none;
    format_paf(nams, "read7", 1000, accs, lengths, false, fw);
    format_paf(nams, "read7", 1000, accs, lengths, true, rc);
    format_paf({}, "read7", 1000, accs, lengths, true, none);
    // The score is hits times query span: 3 * 300 = 900, and 4,000,000 * 1000 in the second line,
    // where the reference span of 1010 would give 4,040,000,000.
    EXPECT_EQ(fw,
              "read7\t1000\t100\t400\t+\tchrB\t4000000000\t999\t1250\t251\t300\t255\tnh:i:3\tsc:i:900\n"
              "read7\t1000\t0\t1000\t+\tchrA\t5000\t0\t1010\t1000\t1010\t255\tnh:i:4000000\t"
              "sc:i:4000000000\n");
    // On the reverse strand the query interval is mirrored in the read: 1000 - 400 = 600 to 1000 -
    // 100 = 900. The reference columns stay the same, and a NAM over the whole read maps onto
    // itself.
    EXPECT_EQ(rc,
              "read7\t1000\t600\t900\t-\tchrB\t4000000000\t999\t1250\t251\t300\t255\tnh:i:3\tsc:i:900\n"
              "read7\t1000\t0\t1000\t-\tchrA\t5000\t0\t1010\t1000\t1010\t255\tnh:i:4000000\t"
              "sc:i:4000000000\n");
    // Without NAMs nothing at all is written, unlike output_nams with its header line.
    EXPECT_EQ(none, "");
}

TEST(ReferenceLengths, ByIndexWithZeroForEmptyRecords) {
    references seqs;
    seqs[0] = "ACGT";
    seqs[2] = "AC";
    // The second argument sets the size of the result, so the absent records 1 and 3 both get a
    // zero, even the one after the last stored sequence.
    EXPECT_EQ(reference_lengths(seqs, 4), (std::vector<uint32_t>{4, 0, 2, 0}));
}

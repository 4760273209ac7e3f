// NAM construction, de-duplication, ordering and the output record.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "nams.hpp"
#include "output.hpp"

namespace {

// A hand-made seed index: reference records (hash, ref, strobe1, strobe3).
struct small_index {
    vector_index table;
};

small_index make_index(mers_vector refs) {
    small_index idx;
    three_pos_index by_ref;
    for (const seed &s : refs) by_ref[s.seq_index].push_back(s);
    uint64_t unique = 0;
    build_vector_index(by_ref, idx.table, unique);
    return idx;
}

seed ref_seed(uint64_t hash, uint32_t ref, uint32_t pos) { return {hash, ref, pos, pos, pos}; }
seed query_seed(uint64_t hash, uint32_t pos) { return {hash, 0, pos, pos, pos}; }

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

const acc_to_idx no_accessions;

}  // namespace

TEST(FindNams, CutoffMasksRunsLongerThanC) {
    // hash 7 occurs 3 times on reference 0
    const small_index idx = make_index({ref_seed(7, 0, 100), ref_seed(7, 0, 500), ref_seed(7, 0, 900)});
    const mers_vector q = {query_seed(7, 0)};
    struct row { uint32_t cutoff; size_t nams; };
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
    const auto own = find_nams(q, idx.table, 20, accs, "chr3", 1000);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].ref_id, 1u);
    EXPECT_EQ(find_nams(q, idx.table, 20, accs, "other", 1000).size(), 2u);
    EXPECT_TRUE(find_nams({}, idx.table, 20, accs, "other", 1000).empty());
    EXPECT_TRUE(find_nams({query_seed(8, 0)}, idx.table, 20, accs, "other", 1000).empty());
}

TEST(FindNams, StrictQueryTestNonStrictReferenceTest) {
    // One query seed matching reference 0 twice: the second hit has the same
    // query start and cannot join the first one's NAM.
    {
        const small_index idx = make_index({ref_seed(7, 0, 100), ref_seed(7, 0, 110)});
        const auto nams = find_nams({query_seed(7, 0)}, idx.table, 20, no_accessions, "q", 1000);
        EXPECT_EQ(nams.size(), 2u);
    }
    // Two query seeds hitting the same reference start: the second joins.
    {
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
    const mers_vector q = {query_seed(1, 0), query_seed(2, 10), query_seed(3, 20), query_seed(4, 30),
                           query_seed(5, 24)};
    const auto nams = find_nams(q, idx.table, 15, no_accessions, "q", 1000);
    ASSERT_EQ(nams.size(), 4u);
    EXPECT_EQ(nams[0].query_s, 0u) << "closed first, by the pass at 20";
    const auto b = std::find_if(nams.begin(), nams.end(), [](const nam &n) { return n.query_s == 10; });
    ASSERT_NE(b, nams.end());
    EXPECT_EQ(b->n_hits, 2u);
    EXPECT_EQ(b->ref_e, 5025u);
    EXPECT_EQ(b->query_e, 39u);
}

TEST(FindNams, QueryEndNeverDecreases) {
    const small_index idx = make_index({{7, 0, 100, 100, 130}, ref_seed(9, 0, 105)});
    const mers_vector q = {{7, 0, 0, 0, 30}, query_seed(9, 5)};
    const auto nams = find_nams(q, idx.table, 20, no_accessions, "q", 1000);
    ASSERT_EQ(nams.size(), 1u);
    EXPECT_EQ(nams[0].query_e, 50u);
    EXPECT_EQ(nams[0].ref_e, 150u);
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
    EXPECT_EQ(starts, (std::vector<uint32_t>{1, 3, 2, 5}));
    std::vector<nam> none;
    EXPECT_TRUE(remove_duplicates(none).empty());
}

TEST(OrderNams, ScoreIsSixtyFourBit) {
    const nam long_nam = make_nam(0, 0, 100000, 0, 100000, 50000);  // 5,000,000,000
    const nam other = make_nam(0, 0, 10000, 0, 10000, 100000);      // 1,000,000,000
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
    order_nams(by_coord, 2, false);
    ASSERT_EQ(by_coord.size(), 2u);
    EXPECT_EQ(by_coord[0].ref_id, 0u);
    EXPECT_EQ(by_coord[1].ref_id, 1u);

    std::vector<nam> by_score = input;
    order_nams(by_score, 3, true);
    ASSERT_EQ(by_score.size(), 3u);
    EXPECT_EQ(nam_score(by_score[0]), 90u);
    EXPECT_EQ(nam_score(by_score[1]), 90u);
    EXPECT_EQ(nam_score(by_score[2]), 70u);

    std::vector<nam> none = input;
    order_nams(none, 0, false);
    EXPECT_TRUE(none.empty());
    std::vector<nam> all = input;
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
    const std::vector<uint32_t> lengths = {5000, 0, 4000000000u};
    // query span 300, reference span 251: query 100..400 of a 1000-base read
    const std::vector<nam> nams = {make_nam(2, 100, 400, 999, 1250, 3),
                                   make_nam(0, 0, 1000, 0, 1010, 4000000)};
    std::string fw, rc, none;
    format_paf(nams, "read7", 1000, accs, lengths, false, fw);
    format_paf(nams, "read7", 1000, accs, lengths, true, rc);
    format_paf({}, "read7", 1000, accs, lengths, true, none);
    EXPECT_EQ(fw,
              "read7\t1000\t100\t400\t+\tchrB\t4000000000\t999\t1250\t251\t300\t255\tnh:i:3\tsc:i:900\n"
              "read7\t1000\t0\t1000\t+\tchrA\t5000\t0\t1010\t1000\t1010\t255\tnh:i:4000000\t"
              "sc:i:4000000000\n");
    EXPECT_EQ(rc,
              "read7\t1000\t600\t900\t-\tchrB\t4000000000\t999\t1250\t251\t300\t255\tnh:i:3\tsc:i:900\n"
              "read7\t1000\t0\t1000\t-\tchrA\t5000\t0\t1010\t1000\t1010\t255\tnh:i:4000000\t"
              "sc:i:4000000000\n");
    EXPECT_EQ(none, "");
}

TEST(ReferenceLengths, ByIndexWithZeroForEmptyRecords) {
    references seqs;
    seqs[0] = "ACGT";
    seqs[2] = "AC";
    EXPECT_EQ(reference_lengths(seqs, 4), (std::vector<uint32_t>{4, 0, 2, 0}));
}

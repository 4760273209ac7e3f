// Chaining rules on small NAM tables: collinear runs, overlaps counted once,
// gaps and their cost, inversions, repeats with competing chains, the
// choice of secondaries and the mapping quality.
#include <gtest/gtest.h>

#include <cmath>

#include "match/chains.hpp"

namespace {

// A NAM of ref_id: query [qs, qe), reference [rs, re), with hits seed hits.
nam n(uint32_t ref_id, uint32_t qs, uint32_t qe, uint32_t rs, uint32_t re, uint32_t hits = 10) {
    nam x;
    x.ref_id = ref_id;
    x.query_s = qs;
    x.query_e = qe;
    x.ref_s = rs;
    x.ref_e = re;
    x.n_hits = hits;
    return x;
}

const std::vector<uint32_t> big_refs = {1000000, 1000000, 1000000};

// Chains of both strands of a query of length len, then the lines to write.
std::vector<chain_line> lines_of(const std::vector<nam> &fw, const std::vector<nam> &rc, uint32_t len,
                                 const chain_rules &rules = {}) {
    return select_chains(chain_strand(fw, false, rules), chain_strand(rc, true, rules), len, big_refs, rules);
}

TEST(ChainStrand, CollinearNamsInAnyOrderMakeOneChain) {
    // three NAMs on one diagonal (reference = query + 5000), gaps of 50 on both
    const std::vector<nam> nams = {n(0, 300, 400, 5300, 5400, 7), n(0, 0, 100, 5000, 5100, 5),
                                   n(0, 150, 250, 5150, 5250, 6)};
    const std::vector<chain> chains = chain_strand(nams, false);
    ASSERT_EQ(chains.size(), 1u);
    const chain &c = chains[0];
    EXPECT_EQ(c.n_nams, 3u);
    EXPECT_EQ(c.n_hits, 18u);
    EXPECT_EQ(c.query_s, 0u);
    EXPECT_EQ(c.query_e, 400u);
    EXPECT_EQ(c.ref_s, 5000u);
    EXPECT_EQ(c.ref_e, 5400u);
    EXPECT_EQ(c.query_covered, 300u);
    EXPECT_EQ(c.covered, (std::vector<uint32_t>{0, 100, 150, 250, 300, 400}));
    // 300 bases covered, less two gaps of 50 on the diagonal (0.01 a base)
    EXPECT_NEAR(c.score, 300 - 0.5 - 0.5, 1e-9);
}

TEST(ChainStrand, OverlapBetweenNeighboursCountedOnce) {
    const std::vector<nam> nams = {n(0, 0, 100, 1000, 1100), n(0, 80, 180, 1080, 1180)};
    const std::vector<chain> chains = chain_strand(nams, false);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].query_covered, 180u);
    EXPECT_DOUBLE_EQ(chains[0].score, 180.0);
    EXPECT_EQ(chains[0].covered, (std::vector<uint32_t>{0, 180}));
}

TEST(ChainStrand, GapCostGrowsWithTheIndelAndTheGap) {
    const nam a = n(0, 0, 100, 1000, 1100);
    // same diagonal, gap 100: only the gap's length
    EXPECT_DOUBLE_EQ(link_cost(a, n(0, 200, 300, 1200, 1300)), 1.0);
    // a deletion of 40 in the query: gaps 100 and 140
    EXPECT_DOUBLE_EQ(link_cost(a, n(0, 200, 300, 1240, 1340)), 0.2 * 40 + 0.5 * std::log2(41.0) + 1.0);
    // the same difference as an insertion costs the same
    EXPECT_DOUBLE_EQ(link_cost(a, n(0, 240, 340, 1200, 1300)), 0.2 * 40 + 0.5 * std::log2(41.0) + 1.0);
    // overlapping neighbours: no gap length, only the shift of the diagonal
    EXPECT_DOUBLE_EQ(link_cost(a, n(0, 90, 190, 1094, 1194)), 0.2 * 4 + 0.5 * std::log2(5.0));
    EXPECT_LT(link_cost(a, n(0, 200, 300, 1210, 1310)), link_cost(a, n(0, 200, 300, 1300, 1400)));
    EXPECT_LT(link_cost(a, n(0, 200, 300, 1200, 1300)), link_cost(a, n(0, 2000, 2100, 3000, 3100)));
}

TEST(ChainStrand, WhatCannotFollowStartsAChainOfItsOwn) {
    struct row {
        const char *why;
        nam second;
    };
    const nam first = n(0, 0, 100, 1000, 1100);
    const std::vector<row> rows = {
        {"another reference", n(1, 200, 300, 1200, 1300)},
        {"earlier on the query", n(0, 0, 50, 1200, 1300)},
        {"crossing: later on the query, earlier on the reference", n(0, 50, 150, 900, 1000)},
        {"gap longer than the longest", n(0, 10200, 10300, 11200, 11300)},
        {"inside the first", n(0, 10, 90, 1010, 1090)},
        {"a jump of 1000 on the reference costs more than it adds", n(0, 200, 300, 2200, 2300)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.why);
        const std::vector<chain> chains = chain_strand({first, r.second}, false);
        ASSERT_EQ(chains.size(), 2u);
        EXPECT_EQ(chains[0].n_nams, 1u);
        EXPECT_EQ(chains[1].n_nams, 1u);
    }
}

TEST(ChainStrand, TheBestPathWinsAndEveryNamIsInOneChain) {
    // a true path of four NAMs and one NAM off the diagonal in the middle,
    // which could join the path but costs more than it adds
    const std::vector<nam> nams = {n(0, 0, 100, 1000, 1100), n(0, 150, 250, 1150, 1250), n(0, 260, 300, 1900, 1940),
                                   n(0, 300, 400, 1300, 1400), n(0, 450, 550, 1450, 1550)};
    const std::vector<chain> chains = chain_strand(nams, false);
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_EQ(chains[0].n_nams, 4u);
    EXPECT_EQ(chains[0].ref_e, 1550u);
    EXPECT_EQ(chains[1].n_nams, 1u);
    EXPECT_EQ(chains[1].ref_s, 1900u);
}

TEST(ChainStrand, LookBackIsBounded) {
    // 60 NAMs on the reference between the two ends of a path, none of
    // which can come before its end: with a look-back of 50 the end does
    // not reach back to the start
    std::vector<nam> nams = {n(0, 0, 100, 1000, 1100), n(0, 400, 500, 1400, 1500)};
    for (uint32_t i = 0; i < 60; ++i) nams.push_back(n(0, 420 + i % 2, 450 + i % 2, 1100 + i, 1130 + i, 1));
    chain_rules wide;
    wide.look_back = 100;
    chain_rules narrow;
    narrow.look_back = 50;
    EXPECT_EQ(chain_strand(nams, false, wide)[0].n_nams, 2u);
    EXPECT_EQ(chain_strand(nams, false, narrow)[0].n_nams, 1u);
}

TEST(ChainStrand, EmptyListGivesNoChain) { EXPECT_TRUE(chain_strand({}, false).empty()); }

TEST(SelectChains, CollinearReadIsOnePrimaryOfFullQuality) {
    const std::vector<chain_line> lines =
        lines_of({n(0, 200, 500, 5200, 5500), n(0, 600, 900, 5600, 5900)}, {n(0, 300, 330, 700, 730, 1)}, 1200);
    ASSERT_EQ(lines.size(), 1u) << "the short reverse chain lies inside the primary on the query";
    EXPECT_TRUE(lines[0].primary);
    EXPECT_FALSE(lines[0].c.reverse);
    EXPECT_EQ(lines[0].c.n_nams, 2u);
    EXPECT_DOUBLE_EQ(lines[0].competing, 30.0);
    EXPECT_EQ(lines[0].mapq, chain_mapq(lines[0].c.score, 30.0));
    EXPECT_GT(lines[0].mapq, 50);
}

TEST(SelectChains, InversionGivesASecondaryOnTheOtherStrand) {
    // query 1000 b: 0-300 and 600-900 forward, 300-600 inverted; on the
    // reverse complement the inverted part is at 400-700
    const std::vector<nam> fw = {n(0, 100, 300, 10100, 10300), n(0, 600, 900, 10600, 10900)};
    const std::vector<nam> rc = {n(0, 400, 700, 10300, 10600)};
    const std::vector<chain_line> lines = lines_of(fw, rc, 1000);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].primary);
    EXPECT_FALSE(lines[0].c.reverse);
    EXPECT_EQ(lines[0].c.n_nams, 2u);
    EXPECT_FALSE(lines[1].primary);
    EXPECT_TRUE(lines[1].c.reverse);
    // neither competes for the other's query bases
    EXPECT_EQ(lines[0].competing, 0.0);
    EXPECT_EQ(lines[1].competing, 0.0);
    EXPECT_EQ(lines[0].mapq, 60);
    EXPECT_EQ(lines[1].mapq, 60);
}

TEST(SelectChains, RepeatCopiesCompeteForTheMappingQuality) {
    // the same three NAMs on two copies of a repeat, the second one with a
    // NAM less; a query of 2000 b whose chains reach neither of its ends
    const std::vector<nam> copy1 = {n(0, 500, 600, 20000, 20100), n(0, 650, 750, 20150, 20250),
                                    n(0, 800, 900, 20300, 20400)};
    const std::vector<nam> copy2 = {n(1, 500, 600, 7000, 7100), n(1, 650, 750, 7150, 7250)};
    std::vector<nam> fw = copy1;
    fw.insert(fw.end(), copy2.begin(), copy2.end());
    const std::vector<chain_line> lines = lines_of(fw, {}, 2000);
    ASSERT_EQ(lines.size(), 1u) << "a copy inside the primary on the query is no secondary";
    EXPECT_EQ(lines[0].c.ref_id, 0u);
    EXPECT_NEAR(lines[0].competing, 200 - 0.5, 1e-9);
    EXPECT_EQ(lines[0].mapq, chain_mapq(lines[0].c.score, lines[0].competing));
    EXPECT_GT(lines[0].mapq, 0);
    EXPECT_LT(lines[0].mapq, 30);
}

TEST(SelectChains, TieOfRepeatCopiesHasQualityZeroAndAFixedPrimary) {
    const std::vector<nam> copy = {n(0, 500, 600, 20000, 20100), n(0, 650, 750, 20150, 20250)};
    std::vector<nam> fw = copy;
    for (const nam &x : copy) fw.push_back(n(0, x.query_s, x.query_e, x.ref_s + 90000, x.ref_e + 90000));
    // the same copy once more on the reverse strand: query 500-600 and
    // 650-750 are 1400-1500 and 1250-1350 of the reverse complement
    const std::vector<nam> rc = {n(2, 1250, 1350, 20000, 20100), n(2, 1400, 1500, 20150, 20250)};
    for (const bool swapped : {false, true}) {
        std::vector<nam> order = fw;
        if (swapped) std::reverse(order.begin(), order.end());
        const std::vector<chain_line> lines = lines_of(order, rc, 2000);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].mapq, 0);
        EXPECT_EQ(lines[0].competing, lines[0].c.score);
        // of equal chains the forward one first, then by reference and position
        EXPECT_FALSE(lines[0].c.reverse);
        EXPECT_EQ(lines[0].c.ref_s, 20000u);
    }
}

TEST(SelectChains, SecondariesNeedAFractionOfThePrimaryScore) {
    // primary 1000 b at 0-1000 of a 3000 b query; other chains elsewhere on the query
    const nam primary = n(0, 1000, 2000, 50000, 51000);
    const std::vector<chain_line> strong = lines_of({primary, n(1, 2200, 2500, 900, 1200)}, {}, 3000);
    ASSERT_EQ(strong.size(), 2u) << "300 of 1000 is at least a quarter";
    EXPECT_EQ(strong[1].c.ref_id, 1u);
    const std::vector<chain_line> weak = lines_of({primary, n(1, 2200, 2400, 900, 1100)}, {}, 3000);
    EXPECT_EQ(weak.size(), 1u) << "200 of 1000 is less than a quarter";
}

TEST(SelectChains, SecondaryCountIsLimited) {
    // four chains on different parts of a 5000 b query, each of 600 b or more
    std::vector<nam> fw;
    for (uint32_t i = 0; i < 4; ++i) fw.push_back(n(i, 400 + 1000 * i, 1000 + 1000 * i + i, 9000, 9600 + i));
    for (const uint32_t secondaries : {0u, 1u, 2u, 5u}) {
        chain_rules rules;
        rules.secondaries = secondaries;
        const std::vector<chain_line> lines = lines_of(fw, {}, 5000, rules);
        EXPECT_EQ(lines.size(), std::min<size_t>(1 + secondaries, 4)) << secondaries;
        EXPECT_TRUE(lines[0].primary);
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].primary);
            EXPECT_GE(lines[i - 1].c.score, lines[i].c.score);
        }
    }
}

TEST(SelectChains, OverlapsAreWrittenEvenInsideABetterChain) {
    // reads against reads: a query of 1000 b overlapping three shorter
    // references (lengths 800, 900, 5000) at its end, and a local match
    // in the middle of the third
    const std::vector<uint32_t> lengths = {800, 900, 5000};
    const std::vector<nam> fw = {
        n(0, 300, 1000, 0, 700),     // dovetail: query end, reference start
        n(1, 500, 1000, 20, 520),    // dovetail, 20 b short of the reference start
        n(2, 400, 700, 2000, 2300),  // local: reaches no end
    };
    const std::vector<chain> chains = chain_strand(fw, false);
    ASSERT_EQ(chains.size(), 3u);
    EXPECT_TRUE(overlap_shape(chains[0], 1000, 800));
    EXPECT_TRUE(overlap_shape(chains[1], 1000, 900));
    EXPECT_FALSE(overlap_shape(chains[2], 1000, 5000));
    const std::vector<chain_line> lines = select_chains(chains, {}, 1000, lengths);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].c.ref_id, 0u);
    EXPECT_EQ(lines[1].c.ref_id, 1u);
    EXPECT_FALSE(lines[1].primary);
}

TEST(SelectChains, ChanceMatchAtTheEndsIsNoOverlap) {
    // 60 b at the query's end and the reference's start, inside the primary
    // on the query: shaped like an overlap, but too weak to be one
    const std::vector<uint32_t> lengths = {5000, 5000};
    const std::vector<nam> fw = {n(0, 300, 1000, 2000, 2700), n(1, 940, 1000, 0, 60)};
    const std::vector<chain> chains = chain_strand(fw, false);
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_TRUE(overlap_shape(chains[1], 1000, 5000));
    EXPECT_EQ(select_chains(chains, {}, 1000, lengths).size(), 1u);
}

TEST(SelectChains, ContainedQueryIsAnOverlap) {
    // the whole query inside a reference read, 30 b short of each query end
    const chain c = chain_strand({n(0, 30, 1970, 500, 2440)}, false).at(0);
    EXPECT_TRUE(overlap_shape(c, 2000, 10000));
    EXPECT_FALSE(overlap_shape(c, 2500, 10000));
}

TEST(SelectChains, NoNamsNoLine) { EXPECT_TRUE(lines_of({}, {}, 1000).empty()); }

TEST(ChainMapq, FromTheScoreAgainstTheBestCompetitor) {
    EXPECT_EQ(chain_mapq(1000, 0), 60);
    EXPECT_EQ(chain_mapq(1000, 1000), 0);
    EXPECT_EQ(chain_mapq(1000, 1200), 0);
    EXPECT_EQ(chain_mapq(1000, 500), 30);
    EXPECT_EQ(chain_mapq(1000, 900), 6);
    // a chain of little weight is not trusted fully
    EXPECT_EQ(chain_mapq(50, 0), 30);
    EXPECT_EQ(chain_mapq(0, 0), 0);
    EXPECT_GT(chain_mapq(1000, 100), chain_mapq(1000, 200));
}

}  // namespace

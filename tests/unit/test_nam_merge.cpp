// Merging one reference's hits into NAMs: the merge must give exactly the NAMs,
// in exactly the order, of the plain scan over the open list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "match/nams.hpp"

namespace {

// The plain rule: each hit tested against every open NAM in list order.
std::vector<nam> merge_by_linear_scan(uint32_t ref_id, const std::vector<hit> &hits, int k) {
    std::vector<nam> out, open;
    uint64_t prev_q_start = 0;
    for (const hit &h : hits) {
        bool placed = false;
        for (nam &o : open) {
            if (o.previous_query_start < h.query_s && h.query_s <= o.query_e &&
                o.previous_ref_start <= h.ref_s && h.ref_s <= o.ref_e) {
                o.query_e = std::max(o.query_e, h.query_e);
                o.ref_e = std::max(o.ref_e, h.ref_e);
                ++o.n_hits;
                o.previous_query_start = h.query_s;
                o.previous_ref_start = h.ref_s;
                placed = true;
                break;
            }
        }
        if (!placed) open.push_back({ref_id, h.query_s, h.query_e, h.ref_s, h.ref_e, 1, h.query_s, h.ref_s});
        if (static_cast<int64_t>(h.query_s) > static_cast<int64_t>(prev_q_start) + k) {
            std::vector<nam> still;
            for (const nam &o : open) (o.query_e < h.query_s ? out : still).push_back(o);
            open.swap(still);
            prev_q_start = h.query_s;
        }
    }
    out.insert(out.end(), open.begin(), open.end());
    return out;
}

bool same_nam(const nam &a, const nam &b) {
    return a.ref_id == b.ref_id && a.query_s == b.query_s && a.query_e == b.query_e && a.ref_s == b.ref_s &&
           a.ref_e == b.ref_e && a.n_hits == b.n_hits && a.previous_query_start == b.previous_query_start &&
           a.previous_ref_start == b.previous_ref_start;
}

std::vector<nam> merge(uint32_t ref_id, const std::vector<hit> &hits, int k) {
    std::vector<nam> out;
    merge_ref_hits(ref_id, hits.data(), hits.data() + hits.size(), k, out);
    return out;
}

// Hits of a read on `copies` copies of a region, query seed by query seed,
// each seed's hits in reference order. Copies drift by small indels, seeds
// may be closer than k, some seeds miss copies and a few land elsewhere.
std::vector<hit> repeat_read(std::mt19937 &r, int copies, int seeds, uint32_t copy_gap, uint32_t base) {
    std::vector<int64_t> drift(static_cast<size_t>(copies), 0);
    std::vector<hit> hits;
    uint32_t q = 0;
    for (int s = 0; s < seeds; ++s) {
        q += r() % 12;  // steps of 0 repeat a query start
        const uint32_t span = 20 + r() % 70;
        std::vector<hit> of_seed;
        for (int c = 0; c < copies; ++c) {
            drift[static_cast<size_t>(c)] += static_cast<int>(r() % 7) - 3;
            if (r() % 5 == 0) continue;
            int64_t rs = base + static_cast<int64_t>(c) * copy_gap + q + drift[static_cast<size_t>(c)];
            if (r() % 40 == 0) rs = base + r() % (copies * copy_gap + 1);  // a stray hit
            rs = std::max<int64_t>(rs, 0);
            of_seed.push_back({q, q + span, static_cast<uint32_t>(rs), static_cast<uint32_t>(rs) + span});
        }
        std::sort(of_seed.begin(), of_seed.end(), [](const hit &a, const hit &b) { return a.ref_s < b.ref_s; });
        hits.insert(hits.end(), of_seed.begin(), of_seed.end());
    }
    return hits;
}

// Hits in no order at all, crowded into a small square so that many NAMs
// compete for each hit; some ends lie before their starts (wrapped sums) and a
// few spans are very long.
std::vector<hit> crowded(std::mt19937 &r, int n, uint32_t side, uint32_t base) {
    std::vector<hit> hits;
    for (int i = 0; i < n; ++i) {
        const uint32_t qs = base + r() % side, rs = base + r() % side;
        uint32_t qspan = r() % 40, rspan = r() % 40;
        if (r() % 50 == 0) rspan = 1000 + r() % 100000;
        hit h{qs, qs + qspan, rs, rs + rspan};
        if (r() % 30 == 0) h.ref_e = rs - 1 - r() % 10;
        if (r() % 30 == 0) h.query_e = qs - 1;
        hits.push_back(h);
    }
    return hits;
}

// One diagonal hit again and again: equal diagonals, equal starts, starts
// closer than k, as a tandem repeat gives.
std::vector<hit> diagonal_runs(std::mt19937 &r, int n) {
    std::vector<hit> hits;
    uint32_t q = 0;
    for (int i = 0; i < n; ++i) {
        q += r() % 4;
        const uint32_t period = 1 + r() % 6;
        for (uint32_t t = 0; t < 1 + r() % 60; ++t) {
            const uint32_t rs = q + t * period;
            hits.push_back({q, q + 20, rs, rs + 20});
        }
    }
    return hits;
}

void expect_same_as_scan(uint32_t ref_id, const std::vector<hit> &hits, int k, const std::string &what) {
    const std::vector<nam> want = merge_by_linear_scan(ref_id, hits, k);
    const std::vector<nam> got = merge(ref_id, hits, k);
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(same_nam(got[i], want[i])) << what << ": NAM " << i << " differs";
}

}  // namespace

TEST(MergeRefHits, SameNamsInSameOrderAsTheLinearScan) {
    std::mt19937 r(20261221);
    for (int round = 0; round < 60; ++round) {
        for (const int k : {1, 8, 20}) {
            const std::string tag = "round " + std::to_string(round) + ", k " + std::to_string(k);
            const int copies = 1 + static_cast<int>(r() % 120);
            expect_same_as_scan(3, repeat_read(r, copies, 40 + static_cast<int>(r() % 60), 300 + r() % 3000, 0),
                                k, "repeat read, " + tag);
            // near the top of the 32-bit range, where a careless bound wraps
            expect_same_as_scan(3, repeat_read(r, copies, 30, 50, 4294900000u), k, "repeat read at the top, " + tag);
            expect_same_as_scan(0, crowded(r, 200 + static_cast<int>(r() % 1500), 30 + r() % 300, 0), k,
                                "crowded, " + tag);
            expect_same_as_scan(0, crowded(r, 300, 200, 4294967000u), k, "crowded at the top, " + tag);
            expect_same_as_scan(1, diagonal_runs(r, 30 + static_cast<int>(r() % 50)), k, "diagonal runs, " + tag);
        }
    }
}

TEST(MergeRefHits, ManyCopiesGiveOneNamPerCopy) {
    // 999 exact copies, every seed hitting each: one NAM per copy, each with
    // every seed, in copy order.
    std::vector<hit> hits;
    for (uint32_t q = 0; q < 300; q += 3)
        for (uint32_t c = 0; c < 999; ++c) hits.push_back({q, q + 40, c * 7000 + q, c * 7000 + q + 40});
    const std::vector<nam> nams = merge(2, hits, 20);
    ASSERT_EQ(nams.size(), 999u);
    for (uint32_t c = 0; c < 999; ++c) {
        EXPECT_EQ(nams[c].ref_s, c * 7000);
        EXPECT_EQ(nams[c].n_hits, 100u);
        EXPECT_EQ(nams[c].query_e, 337u);
    }
}

TEST(MergeRefHits, AppendsAndHandlesNoHits) {
    std::vector<nam> out(1);
    merge_ref_hits(0, nullptr, nullptr, 20, out);
    EXPECT_EQ(out.size(), 1u);
    const std::vector<hit> hits = {{0, 20, 100, 120}};
    merge_ref_hits(4, hits.data(), hits.data() + 1, 20, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].ref_id, 4u);
    EXPECT_EQ(out[1].n_hits, 1u);
}

// The hits of a query on several references are grouped by reference with
// the hit index packed into the low 32 bits of the sort keys; beyond 2^32
// hits those keys are pairs. At the packing limit (lowered here, as 2^32
// hits do not fit a test) and one past it, the NAMs are those of merging
// each reference's hits alone, in reference order, each in the order found.
TEST(MergeHitsByReference, TheSameNamsOnBothSidesOfThePackingLimit) {
    std::mt19937 r(11);
    std::vector<hit> hits;
    std::vector<uint32_t> refs;
    for (int i = 0; i < 600; ++i) {
        const uint32_t q = static_cast<uint32_t>(i / 3) * 2;
        const uint32_t ref = r() % 5 == 0 ? 0xffffffffu : r() % 7;  // the highest reference number too
        const uint32_t at = q + 1000 * (r() % 3);
        hits.push_back({q, q + 20, at, at + 20});
        refs.push_back(ref);
    }
    std::vector<nam> expected;
    std::vector<uint32_t> ids(refs);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const uint32_t ref : ids) {
        std::vector<hit> own;
        for (size_t i = 0; i < hits.size(); ++i)
            if (refs[i] == ref) own.push_back(hits[i]);
        merge_ref_hits(ref, own.data(), own.data() + own.size(), 20, expected);
    }
    const auto same = [](const std::vector<nam> &a, const std::vector<nam> &b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const nam &x, const nam &y) {
                   return std::memcmp(&x, &y, sizeof x) == 0;
               });
    };
    for (const uint64_t limit : {uint64_t{hits.size()}, uint64_t{hits.size() - 1}, uint64_t{0}, packed_hits_limit}) {
        SCOPED_TRACE(limit);
        std::vector<nam> got;
        merge_hits_by_reference(hits, refs, 20, got, limit);
        EXPECT_TRUE(same(got, expected));
    }
}

// NAMs from unique reference seeds (-u).
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "match/nams.hpp"

namespace {

// Checks find_nams_unique on small indexes built from seed lists per reference: which seeds it
// uses, that its NAMs equal those of find_nams with cutoff 1, and what it prints. build_index
// turns the lists into the table that both functions search, and fields turns NAMs into tuples
// that can be compared and written as literals. The concurrent test gets its text from
// captured_enter_lines, which runs the calls on one shared table.
struct unique_index {
    vector_index table;
};

unique_index build_index(three_pos_index by_ref) {
    unique_index idx;
    uint64_t unique = 0;
    build_vector_index(by_ref, idx.table, unique);
    return idx;
}

using nam_fields = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

// The tuple order is the key to the expected literals: reference, query start and end, reference
// start and end, hits, then the previous starts in query and reference.
std::vector<nam_fields> fields(const std::vector<nam> &nams) {
    std::vector<nam_fields> out;
    for (const nam &n : nams)
        out.emplace_back(n.ref_id, n.query_s, n.query_e, n.ref_s, n.ref_e, n.n_hits,
                         n.previous_query_start, n.previous_ref_start);
    return out;
}

// One position fills all three position fields, so a NAM's end is its last seed's position plus k.
seed at(uint64_t hash, uint32_t seq, uint32_t pos) { return {hash, seq, pos, pos, pos}; }

std::string random_bases(std::mt19937_64 &rng, size_t len) {
    static const char bases[] = "ACGT";
    std::string s(len, 'A');
    for (char &c : s) c = bases[rng() % 4];
    return s;
}

std::string captured_enter_lines(size_t calls_per_thread, int threads) {
    const mers_vector none;
    const unique_index idx = build_index({});
    // Capturing must begin before the first thread starts and end after the last join, or lines
    // would be missing from the returned text.
    testing::internal::CaptureStdout();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t c = 0; c < calls_per_thread; ++c) find_nams_unique(none, idx.table, 20);
        });
    for (std::thread &t : pool) t.join();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(FindNamsUnique, UsesOnlySeedsThatOccurOnceAmongAllReferences) {
    three_pos_index refs;
    refs[0] = {at(1, 0, 10), at(2, 0, 20), at(3, 0, 30)};
    refs[1] = {at(3, 1, 30), at(4, 1, 40), at(4, 1, 80)};
    const unique_index idx = build_index(refs);
    // hashes 1 and 2 occur once; 3 twice on two references, 4 twice on one; 5 never
    const mers_vector q = {at(1, 0, 0), at(2, 0, 10), at(3, 0, 20), at(4, 0, 30), at(5, 0, 40)};
    const std::vector<nam> got = find_nams_unique(q, idx.table, 15);
    // Hash 1 pairs query 0 with reference 10 and hash 2 pairs 10 with 20. With k = 15 the ends are
    // 10 + 15 = 25 and 20 + 15 = 35, from 2 hits.
    EXPECT_EQ(fields(got), (std::vector<nam_fields>{{0, 0, 25, 10, 35, 2, 10, 20}}));
    // the default cutoff would have let hashes 3 and 4 through
    const acc_to_idx no_accessions;
    EXPECT_GT(find_nams(q, idx.table, 15, no_accessions, "q", 1000).size(), got.size());
}

TEST(FindNamsUnique, MergesLikeFindNamsWithCutoffOneAndNoOwnReference) {
    // Realistic seeds: three references, one repeating part of another, and
    // queries cut from them with a few substitutions.
    std::mt19937_64 rng(41);
    std::vector<std::string> genomes = {random_bases(rng, 3000), random_bases(rng, 2000), ""};
    genomes[2] = genomes[0].substr(500, 800) + random_bases(rng, 1000);
    three_pos_index refs;
    for (uint32_t r = 0; r < genomes.size(); ++r) {
        // Seeding gets a copy, so genomes keeps the text that the queries are cut from below.
        std::string copy = genomes[r];
        refs[r] = seq_to_randstrobes2(2, 15, 16, 40, copy, r);
    }
    const unique_index idx = build_index(refs);
    const acc_to_idx no_accessions;
    int with_nams = 0;
    for (int t = 0; t < 20; ++t) {
        const uint32_t g = static_cast<uint32_t>(rng() % 3);
        const size_t start = rng() % (genomes[g].size() - 400);
        std::string query = genomes[g].substr(start, 400);
        for (int m = 0; m < 4; ++m) query[rng() % query.size()] = "ACGT"[rng() % 4];
        const mers_vector q = seq_to_randstrobes2(2, 15, 16, 40, query, 0);
        const std::vector<nam> got = find_nams_unique(q, idx.table, 15);
        EXPECT_EQ(fields(got), fields(find_nams(q, idx.table, 15, no_accessions, "q", 1)))
            << "query " << t;
        with_nams += !got.empty();
    }
    // Two empty lists are equal too, so more than half of the 20 queries must have NAMs for the
    // comparison to mean anything.
    EXPECT_GT(with_nams, 10);
}

TEST(FindNamsUnique, WritesTheEnterLineOncePerCall) {
    const mers_vector none;
    const unique_index idx = build_index({});
    testing::internal::CaptureStdout();
    const std::vector<nam> a = find_nams_unique(none, idx.table, 20);
    const std::vector<nam> b = find_nams_unique(none, idx.table, 20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ENTER FIND NAMS UNIQUE \nENTER FIND NAMS UNIQUE \n");
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
}

TEST(FindNamsUnique, EnterLinesOfConcurrentCallsStayWhole) {
    const std::string out = captured_enter_lines(200, 8);
    std::istringstream lines(out);
    std::string line;
    size_t count = 0;
    // A line torn by another thread fails the comparison; a lost or doubled one shows in the
    // count, 200 calls on each of 8 threads = 1600.
    while (std::getline(lines, line)) {
        ASSERT_EQ(line, "ENTER FIND NAMS UNIQUE ");
        ++count;
    }
    EXPECT_EQ(count, 1600u);
}

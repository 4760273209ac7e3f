// Open syncmers: the marks against the rule computed directly, and the seeds
// of every protocol with thinning against those without it.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "cli/dispatch.hpp"
#include "cli/settings.hpp"
#include "convenience.hpp"
#include "index.hpp"
#include "seeding_test_support.hpp"

using namespace seeding_test;

namespace {

// The rule, position by position: the k bases at p valid, and the first
// s-mer of smallest hash at offset (k - s) / 2.
bool naive_open_syncmer(const std::string &seq, size_t p, int k, int s) {
    // The last k - 1 positions have no whole k-mer and so expect no mark, although the marks have
    // one entry per base.
    if (p + static_cast<size_t>(k) > seq.size()) return false;
    // One invalid base rules the whole k-mer out, so the s-mer loop below sees only codes 0 to 3,
    // which fit the two bits shifted in per base.
    for (size_t q = p; q < p + static_cast<size_t>(k); ++q)
        if (seq_nt4_table[static_cast<unsigned char>(seq[q])] > 3) return false;
    size_t best = 0;
    uint64_t best_hash = 0;
    // The last offset k - s is included: k 20 and s 16 give five s-mers, at offsets 0 to 4.
    for (size_t j = 0; j + static_cast<size_t>(s) <= static_cast<size_t>(k); ++j) {
        uint64_t x = 0;
        for (size_t q = p + j; q < p + j + static_cast<size_t>(s); ++q)
            x = (x << 2) | seq_nt4_table[static_cast<unsigned char>(seq[q])];
        const uint64_t h = kmer_hash(x & kmer_mask(s), kmer_mask(s));
        // The strict comparison keeps the leftmost of equal hashes. The first s-mer is taken
        // whatever its hash, as nothing could fall below the initial 0.
        if (j == 0 || h < best_hash) {
            best = j;
            best_hash = h;
        }
    }
    // The division rounds down: 20 and 16 ask for offset 2, while 20 and 19 leave two s-mers and
    // ask for the first.
    return best == static_cast<size_t>(k - s) / 2;
}

}  // namespace

TEST(OpenSyncmers, MarksFollowTheRuleOnRandomSequences) {
    std::mt19937_64 rng(27);
    // The pairs cover even and odd k - s, and k 32, whose two bits per base fill all 64. With 20
    // and 2 there are 19 s-mers but only 16 different 2-mers, so every valid k-mer holds a repeat.
    const std::pair<int, int> lengths[] = {{20, 16}, {20, 2}, {20, 19}, {15, 11}, {32, 28}, {32, 31}, {8, 3}};
    for (int round = 0; round < 40; ++round) {
        // repeats give equal s-mer hashes inside one k-mer: the leftmost counts
        // now and then longer than the blocks the marks are computed in
        const std::string seq = varied_sequence(rng, round % 5 == 0 ? 8000 + rng() % 9000 : 50 + rng() % 2000);
        for (const auto &[k, s] : lengths) {
            SCOPED_TRACE("k " + std::to_string(k) + " s " + std::to_string(s));
            const std::vector<uint8_t> marks = open_syncmer_starts(seq, k, s);
            ASSERT_EQ(marks.size(), seq.size());
            for (size_t p = 0; p < seq.size(); ++p)
                ASSERT_EQ(marks[p] != 0, naive_open_syncmer(seq, p, k, s)) << "at " << p << " of " << seq;
            // the same marks from the list of the valid k-mers, whose runs
            // end before invalid bases, at block ends and at the list's end
            std::vector<uint64_t> kmers;
            std::vector<uint32_t> starts;
            // The list skips positions without a valid k-mer, so its indices are not positions;
            // starts leads each entry back to its place in seq.
            for_each_kmer(seq, k, kmer_mask(k), [&](uint64_t x, uint32_t p) {
                kmers.push_back(x);
                starts.push_back(p);
            });
            std::vector<uint8_t> listed;
            open_syncmer_kmers(kmers.data(), starts.data(), kmers.size(), k, s, listed);
            ASSERT_EQ(listed.size(), kmers.size());
            for (size_t i = 0; i < kmers.size(); ++i)
                ASSERT_EQ(listed[i] != 0, naive_open_syncmer(seq, starts[i], k, s)) << "k-mer at " << starts[i];
        }
    }
}

// The marks of a sequence longer than the slices of k-mers they are
// computed in: the k-mers at the ends of slices too.
TEST(OpenSyncmers, MarksFollowTheRuleAcrossSlicesOfTheKmerList) {
    std::mt19937_64 rng(28);
    const std::string seq = varied_sequence(rng, 200000);
    const std::vector<uint8_t> marks = open_syncmer_starts(seq, 20, 16);
    for (size_t p = 0; p < seq.size(); ++p) ASSERT_EQ(marks[p] != 0, naive_open_syncmer(seq, p, 20, 16)) << "at " << p;
}

TEST(OpenSyncmers, AboutOneKmerInFiveForSFourBelowK) {
    std::mt19937_64 rng(5);
    const std::string seq = random_bases(rng, 200000);
    const std::vector<uint8_t> marks = open_syncmer_starts(seq, 20, 16);
    size_t kept = 0;
    for (const uint8_t m : marks) kept += m;
    // With five s-mers per k-mer the middle one is smallest about one time in five, near 40000 of
    // 200000. The bounds are 33333 and 50000. Summing counts the marks only if each is 0 or 1.
    EXPECT_GT(kept, seq.size() / 6);
    EXPECT_LT(kept, seq.size() / 4);
}

// Seeds made without thinning are filtered by the rule at their first strobe and must equal the
// thinned ones, so thinning may drop anchors but must not change which later strobes the kept ones
// are linked to.
TEST(OpenSyncmers, SeedsOfEveryProtocolAreThoseWithoutWhoseAnchorIsOne) {
    const std::vector<std::vector<std::string>> rows = {
        {"-c", "kmers"},
        {},
        {"-n", "3"},
        {"-n", "4", "-w", "30", "-v", "5"},
        {"-c", "minstrobes"},
        {"-c", "mixedminstrobes", "-f", "40"},
        {"-c", "hybridstrobes"},
        {"-c", "hybridstrobes", "-n", "3"},
        {"-c", "mixedhybridstrobes", "-n", "3", "-f", "30"},
        {"-c", "mixedrandstrobes", "-f", "70"},
        {"-c", "mixedrandstrobes", "-n", "3", "-f", "50", "-k", "12"},
        {"-c", "altstrobes"},
        {"-c", "altstrobes", "-n", "4"},
        {"-c", "multistrobes"},
        {"-c", "multistrobes", "-k", "32", "-b", "9", "-w", "90"},
        {"-k", "32", "-w", "200"},
    };
    std::mt19937_64 rng(11);
    for (const auto &options : rows) {
        std::string trace;
        for (const auto &o : options) trace += o + " ";
        SCOPED_TRACE(trace);
        seeding_plan plan = plan_for(options);
        ASSERT_NE(plan.call, seeding_call::none);
        // The length comes from the plan because the filter below must test the same k bases at
        // strobe1_pos as the thinning does.
        const int k = syncmer_anchor_length(plan);
        // k - 4 and k - 6 leave five and seven s-mers per anchor, with the middle at offsets 2 and
        // 3; an s of 3 leaves k - 2 of them.
        for (const int s : {k - 4, k - 6, 3}) {
            for (int round = 0; round < 4; ++round) {
                const std::string seq = varied_sequence(rng, 300 + rng() % 3000);
                // The plan is reused from round to round and still holds the last s, so thinning
                // has to be switched off again or the expected seeds would already be thinned.
                plan.syncmer = 0;
                // Each call works on its own copy, so nothing it does to its input can reach the
                // other calls or the rule, which reads seq.
                std::string plain_copy = seq;
                mers_vector expected = seed_sequence(plan, plain_copy, 3);
                // Erasing keeps the order of the remaining seeds, so the comparisons below check
                // order as well as content.
                std::erase_if(expected, [&](const seed &x) { return !naive_open_syncmer(seq, x.strobe1_pos, k, s); });
                plan.syncmer = s;
                std::string thinned_copy = seq;
                const mers_vector thinned = seed_sequence(plan, thinned_copy, 3);
                EXPECT_TRUE(thinned == expected) << "s " << s << ": " << thinned.size() << " seeds, expected "
                                                 << expected.size();
                seeding_buffers buf;
                mers_vector into;
                std::string into_copy = seq;
                seed_sequence_into(plan, into_copy, 3, buf, into);
                EXPECT_TRUE(into == expected) << "s " << s << " into the buffers";
            }
        }
    }
}

TEST(OpenSyncmers, SeedsInPiecesAreThoseOfTheWholeSequence) {
    std::mt19937_64 rng(3);
    std::string genome = random_bases(rng, 300000);
    for (int r = 0; r < 20; ++r) genome[rng() % genome.size()] = 'N';
    for (const auto &options : std::vector<std::vector<std::string>>{{}, {"-c", "kmers"}, {"-c", "multistrobes"}}) {
        seeding_plan plan = plan_for(options);
        // Set before the reach is computed, so that the split, the pieces and the whole run all
        // use one and the same plan.
        plan.syncmer = syncmer_anchor_length(plan) - 4;
        const seeding_reach reach = plan_reach(plan);
        ASSERT_TRUE(reach.splittable);
        const auto pieces = split_for_seeding(genome, reach.list_k, reach.entries, reach.extra_chars, 30000);
        // Guards against a split that leaves the sequence nearly whole, where the comparison would
        // show little.
        ASSERT_GT(pieces.size(), 5u);
        mers_vector joined;
        for (const seeding_piece &p : pieces) {
            const mers_vector piece_seeds = seed_piece(plan, genome, p, 7);
            // Pieces are appended in order, with no sorting or removal of duplicates, so a seed
            // lost at a border, or found by both neighbours, makes the comparison fail.
            joined.insert(joined.end(), piece_seeds.begin(), piece_seeds.end());
        }
        std::string whole = genome;
        const mers_vector expected = seed_sequence(plan, whole, 7);
        // Two empty results would compare equal and prove nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(joined == expected) << joined.size() << " seeds from pieces, " << expected.size() << " whole";
    }
}

// Seeding a long sequence in pieces gives the seeds of the whole sequence.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "cli/dispatch.hpp"
#include "convenience.hpp"
#include "cli/settings.hpp"
#include "seeding_test_support.hpp"

using seeding_test::plan_for;

namespace {

std::string random_genome(size_t len, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(len, 'A');
    for (char &c : s) c = "ACGTacgt"[rng() % 8];
    // runs of N and repeats, which shift list indices against coordinates
    for (int r = 0; r < 20; ++r) {
        const size_t at = rng() % (len - 500);
        for (size_t j = 0; j < 1 + rng() % 300; ++j) s[at + j] = 'N';
    }
    for (int r = 0; r < 10; ++r) {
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
        const auto pieces = split_for_seeding(genome, reach.list_k, reach.entries, reach.extra_chars, 30000);
        ASSERT_GT(pieces.size(), 5u);
        EXPECT_EQ(pieces.back().end, genome.size());
        mers_vector joined;
        for (const seeding_piece &p : pieces) {
            const mers_vector piece_seeds = seed_piece(plan, genome, p, 7);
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
    const auto pieces = split_for_seeding(genome, 20, 200, 100, 30000);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].begin, 0u);
    EXPECT_EQ(pieces[0].end, genome.size());
}

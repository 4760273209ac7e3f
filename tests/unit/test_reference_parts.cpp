// The plan of parts: the longest-first split of whole sequences (its ties in
// particular, which decide which part a sequence lands in) and the fewest parts
// that fit a budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "parts/parts_run.hpp"
#include "parts/reference_parts.hpp"

// A part in test output: its references and bases.
void PrintTo(const reference_part &p, std::ostream *os) {
    *os << "{";
    for (const uint32_t r : p.references) *os << r << " ";
    *os << ": " << p.bases << "}";
}

namespace {

using refs = std::vector<uint32_t>;

std::string show(const std::vector<reference_part> &parts) {
    std::string s;
    for (const reference_part &p : parts) {
        s += "{";
        for (const uint32_t r : p.references) s += std::to_string(r) + " ";
        s += ": " + std::to_string(p.bases) + "} ";
    }
    return s;
}

TEST(ReferenceParts, SplitTable) {
    struct row {
        std::string name;
        refs lengths;
        size_t n_parts;
        std::vector<reference_part> parts;
    };
    const std::vector<row> rows = {
        // 9 (#1) and 9 (#3) first, in reference order; 5 to part 0 on the tie
        {"longest_first_ties_to_the_lower_part", {5, 9, 3, 9, 1}, 2, {{{0, 1}, 14}, {{2, 3, 4}, 13}}},
        {"one_part_in_reference_order", {5, 9, 3, 9, 1}, 1, {{{0, 1, 2, 3, 4}, 27}}},
        {"as_many_parts_as_sequences", {5, 9, 3}, 3, {{{1}, 9}, {{0}, 5}, {{2}, 3}}},
        {"more_parts_than_sequences", {4, 2}, 5, {{{0}, 4}, {{1}, 2}}},
        {"zero_parts_is_one", {4, 2}, 0, {{{0, 1}, 6}}},
        {"no_sequences", {}, 3, {{{}, 0}}},
        {"equal_lengths_round_the_parts", {7, 7, 7, 7}, 3, {{{0, 3}, 14}, {{1}, 7}, {{2}, 7}}},
        // a sequence goes to the part with the fewest bases, not the next in turn
        {"fewest_bases_not_turns", {10, 6, 5, 4, 3}, 2, {{{0, 3}, 14}, {{1, 2, 4}, 14}}},
        {"empty_sequences_placed_too", {0, 5, 0}, 2, {{{1}, 5}, {{0, 2}, 0}}},
        // sums beyond 32 bits
        {"long_sequences", {4294967295u, 4294967295u, 1}, 2, {{{0, 2}, 4294967296u}, {{1}, 4294967295u}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<reference_part> parts = split_references(r.lengths, r.n_parts);
        EXPECT_EQ(parts, r.parts) << show(parts);
    }
}

// Many sequences: every one in exactly one part, each part in reference
// order with its sum, no part empty, and the parts within one sequence's
// length of each other (the longest-first rule keeps them so).
TEST(ReferenceParts, SplitIsAPartitionAndBalanced) {
    std::mt19937 gen(7);
    refs lengths(1000);
    for (uint32_t &l : lengths) l = std::uniform_int_distribution<uint32_t>(1, 5000000)(gen);
    const uint32_t longest = *std::max_element(lengths.begin(), lengths.end());
    for (const size_t n : {2, 7, 24, 999}) {
        SCOPED_TRACE(n);
        const std::vector<reference_part> parts = split_references(lengths, n);
        ASSERT_EQ(parts.size(), n);
        std::vector<int> seen(lengths.size());
        uint64_t most = 0, least = UINT64_MAX;
        for (const reference_part &p : parts) {
            ASSERT_FALSE(p.references.empty());
            EXPECT_TRUE(std::is_sorted(p.references.begin(), p.references.end()));
            uint64_t sum = 0;
            for (const uint32_t r : p.references) {
                ++seen[r];
                sum += lengths[r];
            }
            EXPECT_EQ(sum, p.bases);
            most = std::max(most, p.bases);
            least = std::min(least, p.bases);
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(lengths.size()));
        EXPECT_LE(most - least, longest);
        EXPECT_EQ(split_references(lengths, n), parts) << "the same split every time";
    }
}

TEST(ReferenceParts, EstimatedPeak) {
    EXPECT_EQ(estimated_peak({10, 100, 50}, 400), 4150u);
    EXPECT_EQ(estimated_peak({1.5, 0, 0}, 3), 5u) << "rounded up";
    EXPECT_EQ(estimated_peak({0, 7, 8}, 1000), 15u);
    EXPECT_EQ(estimated_peak({1e30, 0, 0}, 1), UINT64_MAX) << "saturates";
    EXPECT_EQ(estimated_peak({1, UINT64_MAX, 1}, 1), UINT64_MAX) << "saturates";
}

TEST(ReferenceParts, PlanTable) {
    struct row {
        std::string name;
        refs lengths;
        memory_model model;
        uint64_t budget;
        size_t n_parts;           // 0: the longest does not fit
        uint64_t peak;
        uint32_t too_large = 0;   // when n_parts is 0
    };
    const memory_model m{10, 100, 50};
    const refs four = {100, 100, 100, 100};
    const std::vector<row> rows = {
        {"one_part_fits_exactly", four, m, 4150, 1, 4150},
        {"a_byte_less_two_parts", four, m, 4149, 2, 2150},
        // 3 parts leave one of 200 bases (2150), over the budget: 4 parts
        {"skips_a_count_that_cannot_fit", four, m, 2149, 4, 1150},
        {"large_budget_one_part", four, m, UINT64_MAX, 1, 4150},
        // two parts would hold 6 bases each at best, but the longest-first
        // split of 2 parts makes 7 and 5: the plan takes 3 parts
        {"the_split_decides_not_the_average", {3, 3, 2, 2, 2}, {1, 0, 0}, 6, 3, 5},
        {"no_index_memory_one_part", four, {0, 100, 50}, 150, 1, 150},
        {"longest_alone_too_large", {30, 500, 500}, m, 5149, 0, 5150, 1},
        {"longest_alone_fits_exactly", {30, 500, 500}, m, 5150, 3, 5150},
        {"the_rest_of_the_run_too_large", {1, 2, 3}, {1, 10000, 0}, 9999, 0, 10003, 2},
        {"no_sequences", {}, m, 150, 1, 150},
        // each part adds 500: 2 parts of 200 bases cost 2150 + 1000, 4 of
        // 100 cost 1150 + 2000; a budget between them takes 2, none below 2 fits
        {"each_part_costs_its_share", four, {10, 100, 50, 500}, 3150, 2, 3150},
        {"more_parts_cost_more_than_they_save", four, {10, 100, 50, 500}, 3149, 0, 3150, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const parts_plan plan = plan_parts(r.lengths, r.model, r.budget);
        EXPECT_EQ(plan.parts.size(), r.n_parts) << show(plan.parts);
        EXPECT_EQ(plan.peak_bytes, r.peak);
        if (r.n_parts == 0) {
            ASSERT_TRUE(plan.too_large.has_value());
            EXPECT_EQ(*plan.too_large, r.too_large);
        } else {
            EXPECT_FALSE(plan.too_large.has_value());
            EXPECT_EQ(plan.parts, split_references(r.lengths, r.n_parts)) << "the split of that many parts";
            for (const reference_part &p : plan.parts)
                EXPECT_LE(estimated_peak(r.model, p.bases, plan.parts.size()), r.budget);
        }
    }
}

// The human chromosome lengths at 16 bytes of index a base, beside a 3.1 GB
// reference and 1 GB of working memory: the budget of a 24 GB machine (19.2
// GB) takes the fewest parts the total allows (4); 4 GB does not hold chr1
// alone.
TEST(ReferenceParts, HumanSizePlan) {
    const refs human = {248956422, 242193529, 198295559, 190214555, 181538259, 170805979, 159345973, 145138636,
                        138394717, 133797422, 135086622, 133275309, 114364328, 107043718, 101991189, 90338345,
                        83257441,  80373285,  58617616,  64444167,  46709983,  50818468,  156040895, 57227415};
    const memory_model model{16, 3100000000, uint64_t{1} << 30};
    const uint64_t G = uint64_t{1} << 30;
    const parts_plan plan = plan_parts(human, model, 24 * G / 5 * 4);
    uint64_t total = 0;
    for (const uint32_t l : human) total += l;
    const uint64_t free_for_index = 24 * G / 5 * 4 - model.reference_bytes - model.working_bytes;
    const size_t lower_bound = (16 * total + free_for_index - 1) / free_for_index;
    EXPECT_EQ(plan.parts.size(), lower_bound) << show(plan.parts);
    EXPECT_LE(plan.peak_bytes, 24 * G / 5 * 4);

    const parts_plan small = plan_parts(human, model, 4 * G);
    EXPECT_TRUE(small.parts.empty());
    ASSERT_TRUE(small.too_large.has_value());
    EXPECT_EQ(*small.too_large, 0u);
    EXPECT_EQ(small.peak_bytes, uint64_t{16} * 248956422 + model.reference_bytes + model.working_bytes);
}

// The run's memory model on the chromosome lengths of the human-size bench
// genome, -t 3: the default protocol's build (about 12.5 bytes a base at its
// peak) fits 3 parts in 16G, beside the 3.1 GB reference and the working
// memory, where 20 bytes a base took 5 (and 12G 5, where it took 8; 8G 8,
// the working memory being the measured 46M of 3 threads); protocols whose builds hold more
// take more parts; the default budget of a 24 GB machine, which leaves the
// working memory out, takes 3 as well.
namespace {
// The parts the default budget (80 % of a machine's memory, the working
// memory left out) gives a run of these settings.
size_t parts_under_the_default_budget(const run_settings &s, const std::vector<uint32_t> &lengths, uint64_t machine) {
    memory_model model = run_memory_model(s, lengths);
    model.working_bytes = 0;
    return plan_parts(lengths, model, machine / 5 * 4).parts.size();
}
}  // namespace

TEST(ReferenceParts, RunModelPicksPartsByProtocol) {
    const refs human = {249902045, 243113452, 199048744, 190937046, 182227795, 171454750, 159951216, 145689915,
                        138920381, 134305624, 135599721, 133781528, 114798717, 107450301, 102378581, 90681476,
                        83573677,  80678566,  58840263,  64688945,  46887401,  51011491,  156633584, 57444781};
    const uint64_t G = uint64_t{1} << 30;
    const struct {
        std::string protocol;
        uint64_t budget;
        size_t n_parts;
    } rows[] = {
        {"randstrobes", 16 * G, 3},   {"randstrobes", 12 * G, 5},     {"randstrobes", 8 * G, 8},
        {"kmers", 16 * G, 4},         {"mixedrandstrobes", 16 * G, 4}, {"minstrobes", 16 * G, 5},
        {"hybridstrobes", 16 * G, 5}, {"altstrobes", 24 * G, 9},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.protocol + " in " + std::to_string(r.budget / G) + "G");
        run_settings s;
        s.choice = r.protocol;
        s.n_threads = 3;
        const parts_plan plan = plan_parts(human, run_memory_model(s, human), r.budget);
        EXPECT_EQ(plan.parts.size(), r.n_parts) << show(plan.parts);
        EXPECT_LE(plan.peak_bytes, r.budget);
    }
    run_settings s;
    s.n_threads = 3;
    EXPECT_EQ(parts_under_the_default_budget(s, human, 24 * G), 3u);
    // seeds at open syncmers of 16 (a fifth of the anchors): the whole index fits
    s.syncmer = 16;
    EXPECT_EQ(parts_under_the_default_budget(s, human, 24 * G), 1u);
    EXPECT_EQ(plan_parts(human, run_memory_model(s, human), 8 * G).parts.size(), 2u);
}

// A file read while it is seeded stands for lengths that split like any
// reference: the human-size genome's file does not fit 80 % of 24 GB whole
// (the single sequence of its size would, as a part of its own).
TEST(ReferenceParts, TheBoundOfAFileSplitsAsItsSequencesWould) {
    const uint64_t G = uint64_t{1} << 30;
    const std::vector<uint32_t> bound = lengths_bound_of(3138750409);
    uint64_t sum = 0;
    for (const uint32_t l : bound) sum += l;
    EXPECT_EQ(sum, 3138750409u);
    EXPECT_LE(*std::max_element(bound.begin(), bound.end()), uint32_t{1} << 20);
    EXPECT_TRUE(lengths_bound_of(0).empty());
    run_settings s;
    s.n_threads = 3;
    EXPECT_GT(parts_under_the_default_budget(s, bound, 24 * G), 1u);
    s.syncmer = 16;
    EXPECT_EQ(parts_under_the_default_budget(s, bound, 24 * G), 1u);
}

// The model against the peaks measured on the bench genomes (2,000 long
// reads, -t 3; doc/scaling.md; with --syncmer all their reads): within 10 %
// of each, never below by more than 5 %. A thinned index of a small genome
// is below the program's fixed working memory, which the model overstates
// there (a safe error: a part too many, never a run out of memory).
TEST(ReferenceParts, RunModelMatchesTheMeasuredPeaks) {
    const uint64_t M = uint64_t{1} << 20;
    const struct {
        std::string name;
        refs lengths;
        uint64_t part_bases;
        int threads;
        uint64_t measured;
        int syncmer = 0;  // --syncmer: a fifth to a ninth of the seeds
        double above = 1.10;  // the estimate's bound above the measured peak
    } rows[] = {
        {"syn50_in_5", {12300000, 11000000, 10000000, 9000000, 7700000}, 12300000, 3, 241 * M},
        {"syn50_in_2", {12300000, 11000000, 10000000, 9000000, 7700000}, 28700000, 3, 425 * M},
        {"syn50_whole", {12300000, 11000000, 10000000, 9000000, 7700000}, 50000000, 3, 697 * M},
        {"syn200_in_4", {50000000, 50000000, 50000000, 50000000}, 50000000, 3, 831 * M},
        {"syn200_in_4_8_threads", {50000000, 50000000, 50000000, 50000000}, 50000000, 8, 875 * M},
        {"syn200_whole", {50000000, 50000000, 50000000, 50000000}, 200000000, 3, 2637 * M},
        {"syn50_whole_syncmer_16", {12300000, 11000000, 10000000, 9000000, 7700000}, 50000000, 3, 207 * M, 16, 1.25},
        {"syn50_whole_syncmer_12", {12300000, 11000000, 10000000, 9000000, 7700000}, 50000000, 3, 151 * M, 12, 1.30},
        {"syn200_whole_syncmer_16", {50000000, 50000000, 50000000, 50000000}, 200000000, 3, 789 * M, 16},
        {"syn200_whole_syncmer_12", {50000000, 50000000, 50000000, 50000000}, 200000000, 3, 583 * M, 12},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        run_settings s;
        s.n_threads = r.threads;
        s.syncmer = r.syncmer;
        const double estimate = static_cast<double>(estimated_peak(run_memory_model(s, r.lengths, 2000), r.part_bases));
        EXPECT_LE(estimate, r.above * static_cast<double>(r.measured));
        EXPECT_GE(estimate, 0.95 * static_cast<double>(r.measured));
    }
}

TEST(ReferenceParts, EstimatedQueryCount) {
    const std::string dir = testing::TempDir();
    const auto write = [&](const std::string &name, const std::string &text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    };
    EXPECT_EQ(estimated_query_count(write("three.fa", ">a\nACGT\n>b\nAC\n>c\nGGGG\n")), 3u) << "all of them read";
    std::string fastq;
    for (int i = 0; i < 20000; ++i) fastq += "@r" + std::to_string(i) + "\n" + std::string(100, 'A') + "\n+\n" + std::string(100, 'I') + "\n";
    const uint64_t n = estimated_query_count(write("many.fq", fastq));
    EXPECT_GE(n, 19000u);
    EXPECT_LE(n, 21000u);
    EXPECT_EQ(estimated_query_count(dir + "/absent.fa"), 0u);
    EXPECT_EQ(estimated_query_count("-"), 0u);
    EXPECT_EQ(run_memory_model(run_settings{}, {}, 1000).per_part_bytes, 8000u) << "8 bytes a query in each part";
}

TEST(ReferenceParts, TooLargeMessage) {
    const uint64_t G = uint64_t{1} << 30;
    EXPECT_EQ(sequence_too_large_message("chr1", 248956422, 8 * G + G / 2, 4 * G, "--max-memory 4G"),
              "sequence 'chr1' (248956422 bases) does not fit in the memory budget of 4.0G (--max-memory 4G): "
              "alone in a part it needs about 8.5G with the reference and the working memory");
}

}  // namespace

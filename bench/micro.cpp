// Micro-benchmarks: time per seed of every seeding function, per query seed
// of the index lookup, per hit of merging hits into NAMs, and of the flat
// vector sort.
#include <benchmark/benchmark.h>

#include <random>

#include "index.hpp"
#include "kelvane.hpp"

namespace {

// Feeds fixed pseudo-random sequences to the library and times the work done on them. The
// generator is a 64-bit Mersenne Twister with constant seeds, so repeated runs measure the same
// input. The seeding benchmarks share one sequence, and the two query benchmarks share one index
// with its query; both are function-local statics built on first use. A macro registers one
// wrapper per seeding call around a common timing template. Counters that give a cost per item
// hold items divided by 1e9, as an inverted rate, which comes out as nanoseconds per item.
std::string random_sequence(size_t len, uint64_t seed) {
    std::mt19937_64 r(seed);
    std::string s(len, 'A');
    for (char &c : s) c = "ACGT"[r() % 4];
    return s;
}

// Returned by const reference, so a caller that needs a mutable string must take its own copy, as
// the seeding template does.
const std::string &test_sequence() {
    static const std::string s = random_sequence(200000, 1);
    return s;
}

template <typename F>
void seeding(benchmark::State &state, F f) {
    size_t seeds = 0;
    for (auto _ : state) {
        // The seeding calls take a non-const string, so each iteration starts from a fresh copy.
        // The copy is made inside the timed loop and counts towards the result.
        std::string seq = test_sequence();
        const mers_vector v = f(seq);
        seeds += v.size();
        benchmark::DoNotOptimize(v.data());
    }
    // An inverted rate is seconds divided by the value. With 2,000,000 seeds in 0.1 s the value is
    // 0.002, the rate 0.02, and its inverse 50 ns per seed.
    state.counters["ns_per_seed"] = benchmark::Counter(static_cast<double>(seeds) / 1e9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The call argument is pasted into the lambda body, so it must name its input seq, exactly as the
// lambda's parameter is called.
#define SEEDING(name, call)                                                                 \
    void BM_##name(benchmark::State &state) {                                               \
        seeding(state, [](std::string &seq) { return call; });                              \
    }                                                                                       \
    BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)

SEEDING(kmers, seq_to_kmers(20, seq, 0));
SEEDING(randstrobes2, seq_to_randstrobes2(2, 20, 21, 70, seq, 0));
SEEDING(randstrobes3, seq_to_randstrobes3(3, 20, 21, 70, seq, 0));
SEEDING(randstrobes4, seq_to_randstrobes(4, 20, 21, 70, seq, 0));
SEEDING(mixedrandstrobes2, seq_to_mixedrandstrobes2(2, 20, 21, 70, 60, seq, 0));
SEEDING(mixedrandstrobes3, seq_to_mixedrandstrobes3(3, 20, 21, 70, 60, seq, 0));
SEEDING(mixedrandstrobes4, seq_to_mixedrandstrobes(4, 20, 21, 70, 60, seq, 0));
SEEDING(minstrobes2, seq_to_minstrobes2(2, 20, 21, 70, seq, 0));
SEEDING(mixedminstrobes2, seq_to_mixedminstrobes2(2, 20, 21, 70, 60, seq, 0));
SEEDING(hybridstrobes2, seq_to_hybridstrobes2(2, 20, 21, 70, seq, 0));
SEEDING(hybridstrobes3, seq_to_hybridstrobes3(3, 20, 21, 70, seq, 0));
SEEDING(hybridstrobes4, seq_to_hybridstrobes(4, 20, 21, 70, seq, 0));
SEEDING(mixedhybridstrobes2, seq_to_mixedhybridstrobes2(2, 20, 21, 70, 60, seq, 0));
SEEDING(mixedhybridstrobes3, seq_to_mixedhybridstrobes3(3, 20, 21, 70, 60, seq, 0));
SEEDING(mixedhybridstrobes4, seq_to_mixedhybridstrobes(4, 20, 21, 70, 60, seq, 0));
SEEDING(altstrobes2, seq_to_altstrobes2(2, 20, 40, 21, 70, seq, 0));
SEEDING(altstrobes4, seq_to_altstrobes(4, 20, 40, 21, 70, seq, 0));
SEEDING(multistrobes2, seq_to_multistrobes2(2, 20, 5, 21, 70, seq, 0));

struct lookup_fixture {
    vector_index table;
    mers_vector query;
    lookup_fixture() {
        three_pos_index refs;
        std::string ref = random_sequence(5000000, 2);
        refs[0] = seq_to_randstrobes2(2, 20, 21, 70, ref, 0);
        uint64_t unique = 0;
        build_vector_index(refs, table, unique, 1, UINT32_MAX, uint64_t{1} << 40);  // the k 20 layout
        // a query copied out of the reference: every seed is found
        std::string q = ref.substr(1000000, 100000);
        // Seeded with the same parameters as the reference; with others the hashes would not
        // correspond and the lookups would miss.
        query = seq_to_randstrobes2(2, 20, 21, 70, q, 0);
    }
};

// Both query benchmarks call this before their loop, so building the index is not part of their
// timings.
const lookup_fixture &fixture() {
    static const lookup_fixture f;
    return f;
}

void BM_find_nams(benchmark::State &state) {
    const lookup_fixture &f = fixture();
    const acc_to_idx accs;
    for (auto _ : state) {
        auto nams = find_nams(f.query, f.table, 20, accs, "q", 1000);
        benchmark::DoNotOptimize(nams.data());
    }
    state.counters["ns_per_query_seed"] = benchmark::Counter(
        static_cast<double>(f.query.size()) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_find_nams)->Unit(benchmark::kMillisecond);

void BM_lookup(benchmark::State &state) {
    const lookup_fixture &f = fixture();
    for (auto _ : state) {
        // Summing the results gives every lookup an observable effect, so the compiler cannot drop
        // the loop.
        uint64_t found = 0;
        seed_run run;
        for (const seed &q : f.query) found += find_seed_run(f.table, q.seed_hash, run);
        benchmark::DoNotOptimize(found);
    }
    state.counters["ns_per_query_seed"] = benchmark::Counter(
        static_cast<double>(f.query.size()) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_lookup)->Unit(benchmark::kMillisecond);

// A read inside a 999-copy repeat: every seed hits every copy, the hits of
// one seed in reference order.
void BM_merge_repeat(benchmark::State &state) {
    std::string q = random_sequence(4000, 4);
    const mers_vector seeds = seq_to_randstrobes2(2, 20, 21, 70, q, 0);
    std::vector<hit> hits;
    // Copy c starts at c * 7000 + 2000: a spacer of 2000, then a segment of 5000. A seed with
    // strobes at 100 and 130 covers 100 to 150 on the query, and 2100 to 2150 in copy 0 or 9100 to
    // 9150 in copy 1 on the reference.
    for (const seed &s : seeds)
        for (uint32_t c = 0; c < 999; ++c)
            hits.push_back({s.strobe1_pos, s.strobe3_pos + 20, c * 7000 + 2000 + s.strobe1_pos,
                            c * 7000 + 2000 + s.strobe3_pos + 20});
    std::vector<nam> nams;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later iterations can reuse the memory of
        // earlier ones.
        nams.clear();
        merge_ref_hits(0, hits.data(), hits.data() + hits.size(), 20, nams);
        benchmark::DoNotOptimize(nams.data());
    }
    state.counters["ns_per_hit"] = benchmark::Counter(
        static_cast<double>(hits.size()) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_merge_repeat)->Unit(benchmark::kMillisecond);

void BM_flat_vector_sort(benchmark::State &state) {
    std::string ref = random_sequence(2000000, 3);
    three_pos_index refs;
    refs[0] = seq_to_randstrobes2(2, 20, 21, 70, ref, 0);
    for (auto _ : state) {
        uint64_t unique = 0;
        // The build takes a mutable map, so each iteration gets its own copy and refs stays the
        // same input throughout. The copying is timed along with the build.
        three_pos_index copy = refs;
        vector_index table;
        build_vector_index(copy, table, unique, 1, UINT32_MAX, uint64_t{1} << 40);
        benchmark::DoNotOptimize(table.records);
    }
}
BENCHMARK(BM_flat_vector_sort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The flat sorted seed vector of all references and its table of seed runs.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <tuple>

#include "index.hpp"
#include "parallel.hpp"

namespace {

// Contiguous block t of T over n items.
std::pair<size_t, size_t> block(size_t n, int t, int T) {
    return {n * static_cast<size_t>(t) / static_cast<size_t>(T),
            n * static_cast<size_t>(t + 1) / static_cast<size_t>(T)};
}

// One stable pass of a least-significant-digit radix sort on 8 bits of the
// seed hash, from src into dst, in parallel blocks.
void radix_pass(const seed *src, seed *dst, size_t n, int shift, int T) {
    std::vector<std::array<size_t, 256>> counts(static_cast<size_t>(T));
    run_on_threads(T, [&](int t) {
        auto &c = counts[static_cast<size_t>(t)];
        c.fill(0);
        const auto [lo, hi] = block(n, t, T);
        for (size_t i = lo; i < hi; ++i) ++c[(src[i].seed_hash >> shift) & 255];
    });
    size_t sum = 0;
    for (size_t d = 0; d < 256; ++d) {
        for (auto &c : counts) {
            const size_t here = c[d];
            c[d] = sum;
            sum += here;
        }
    }
    run_on_threads(T, [&](int t) {
        auto &c = counts[static_cast<size_t>(t)];
        const auto [lo, hi] = block(n, t, T);
        for (size_t i = lo; i < hi; ++i) dst[c[(src[i].seed_hash >> shift) & 255]++] = src[i];
    });
}

// Sorts by the whole record. Records that come in order of everything but
// the hash (references ascending, each in anchor order, as seeding gives
// them) need only a stable sort by hash: a radix sort over the hash bits that
// vary. Anything else takes a comparison sort.
void sort_records(mers_vector &v, int n_threads) {
    bool tail_sorted = true;
    uint64_t all_or = 0, all_and = ~uint64_t{0};
    for (size_t i = 0; i < v.size(); ++i) {
        all_or |= v[i].seed_hash;
        all_and &= v[i].seed_hash;
        if (i > 0 && tail_sorted) {
            const seed &a = v[i - 1], &b = v[i];
            tail_sorted = std::tie(a.seq_index, a.strobe1_pos, a.strobe2_pos, a.strobe3_pos) <
                          std::tie(b.seq_index, b.strobe1_pos, b.strobe2_pos, b.strobe3_pos);
        }
    }
    if (!tail_sorted || v.size() < 4096) {
        std::sort(v.begin(), v.end());
        return;
    }
    const uint64_t varying = all_or ^ all_and;
    const int T = std::max(1, std::min(n_threads, 64));
    mers_vector buffer(v.size());
    seed *src = v.data(), *dst = buffer.data();
    for (int shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & 255) == 0) continue;
        radix_pass(src, dst, v.size(), shift, T);
        std::swap(src, dst);
    }
    if (src != v.data()) v.swap(buffer);
}

// About four directory slots per shard.
void build_directory(vector_index &idx, uint64_t min_hash, uint64_t max_hash) {
    size_t slots = 1;
    while (slots < 4 * idx.shards.size()) slots <<= 1;
    int shift = 0;
    while (shift < 64 && ((max_hash - min_hash) >> shift) >= slots) ++shift;
    idx.dir_min = min_hash;
    idx.dir_shift = shift;
    idx.dir.resize(slots);
    size_t s = 0;
    for (size_t j = 0; j < slots; ++j) {
        const uint64_t lowest = min_hash + (shift < 64 ? (static_cast<uint64_t>(j) << shift) : 0);
        while (s < idx.shard_first.size() && idx.shard_first[s] <= lowest) ++s;
        idx.dir[j] = static_cast<uint32_t>(s);
    }
}

}  // namespace

mers_vector construct_flat_vector_three_pos(three_pos_index &tmp_index, uint64_t &unique_mers,
                                            int n_threads) {
    std::vector<uint32_t> refs;
    size_t total = 0;
    for (const auto &entry : tmp_index) {
        refs.push_back(entry.first);
        total += entry.second.size();
    }
    std::sort(refs.begin(), refs.end());
    mers_vector flat;
    flat.reserve(total);
    for (const uint32_t r : refs) {
        mers_vector &part = tmp_index[r];
        flat.insert(flat.end(), part.begin(), part.end());
        mers_vector().swap(part);
    }
    unique_mers = 1;
    if (flat.empty()) return flat;
    sort_records(flat, n_threads);
    for (size_t i = 1; i < flat.size(); ++i)
        if (flat[i].seed_hash != flat[i - 1].seed_hash) ++unique_mers;
    return flat;
}

bool index_vector_three_pos(mers_vector &flat_vector, vector_index &mers_index, int n_threads,
                            uint64_t max_run) {
    mers_index = vector_index{};
    const size_t n = flat_vector.size();
    if (n == 0) return true;
    if (n >= max_flat_records) return false;

    // Shards of shard_distinct hashes each: their tables hold 65536 buckets
    // at a load of 0.7, where lookups stay fast. Boundaries fall on run starts.
    constexpr size_t shard_distinct = 45800;
    std::vector<size_t> starts = {0};
    size_t total_distinct = 1;
    for (size_t i = 1; i < n; ++i) {
        if (flat_vector[i].seed_hash == flat_vector[i - 1].seed_hash) continue;
        if (total_distinct++ % shard_distinct == 0) starts.push_back(i);
    }
    const size_t shards = starts.size();
    starts.push_back(n);
    mers_index.shards.resize(shards);
    for (size_t s = 1; s < shards; ++s) mers_index.shard_first.push_back(flat_vector[starts[s]].seed_hash);
    build_directory(mers_index, flat_vector.front().seed_hash, flat_vector.back().seed_hash);

    // About 32 presence bits per distinct hash over the range of hashes.
    const uint64_t span = flat_vector.back().seed_hash - flat_vector.front().seed_hash;
    int shift = 0;
    while (shift < 63 && (span >> shift) / 32 >= total_distinct) ++shift;
    mers_index.presence.assign(static_cast<size_t>((span >> shift) / 64 + 1), 0);
    mers_index.presence_shift = shift;

    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> long_runs(shards);
    std::atomic<bool> too_long{false};
    parallel_for_each(n_threads, shards, [&](size_t s) {
        const size_t lo = starts[s], hi = starts[s + 1];
        // every shard but the last holds exactly shard_distinct hashes
        const size_t distinct = s + 1 < shards ? shard_distinct : total_distinct - s * shard_distinct;
        seed_run_map &table = mers_index.shards[s];
        table.max_load_factor(0.75f);
        table.reserve(distinct);
        for (size_t i = lo; i < hi;) {
            const uint64_t hash = flat_vector[i].seed_hash;
            size_t j = i + 1;
            while (j < hi && flat_vector[j].seed_hash == hash) ++j;
            const uint64_t count = j - i;
            if (count > max_run) too_long = true;
            if (count >= long_run_mark) long_runs[s].emplace_back(hash, count);
            table[hash] = (static_cast<uint64_t>(i) << run_count_bits) | std::min<uint64_t>(count, long_run_mark);
            const auto [word, bit] = presence_bit(mers_index, hash);
            std::atomic_ref<uint64_t>(mers_index.presence[word]).fetch_or(bit, std::memory_order_relaxed);
            i = j;
        }
    });
    if (too_long) {
        mers_index = vector_index{};
        return false;
    }
    for (const auto &shard : long_runs)
        for (const auto &[hash, count] : shard) mers_index.long_runs[hash] = count;
    mers_index.entries = total_distinct;
    return true;
}

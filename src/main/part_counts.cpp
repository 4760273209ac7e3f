// Counting seed hashes over the parts of a reference.
#include "part_counts.hpp"

#include <algorithm>

namespace {
// The runs of buckets [from, to) of an index: fn(seed hash, count) for each
// distinct hash.
template <class F>
void for_each_run(const vector_index &idx, uint64_t from, uint64_t to, F fn) {
    // Relies on equal rests lying next to each other within a bucket; a hash whose records were
    // scattered would be reported several times with partial counts.
    for (uint64_t b = from; b < to; ++b) {
        // The start of bucket b + 1 ends bucket b, so an empty bucket has equal bounds and is
        // passed over.
        const uint64_t end = bucket_start(idx, b + 1);
        for (uint64_t i = bucket_start(idx, b); i < end;) {
            const uint64_t rest = record_rest(idx, i);
            uint64_t j = i + 1;
            while (j < end && record_rest(idx, j) == rest) ++j;
            // The bucket number supplies the high bits of the mixed hash and the record the low
            // ones: with a shift of 8, bucket 3 and rest 5 give 773. Unmixing then restores the
            // seed hash.
            const uint64_t key = (b << idx.bucket_shift) | rest;
            fn(unmix_hash_bits(key, idx.layout.hash_bits), j - i);
            i = j;
        }
    }
}
}  // namespace

// A total above cutoff needs at least one part with this count: for cutoff 10 and 3 parts it is 4,
// as three counts of 3 reach only 9. The max avoids dividing by zero.
uint64_t candidate_min_count(uint64_t cutoff, size_t n_parts) { return cutoff / std::max<size_t>(n_parts, 1) + 1; }

// counts[i] belongs to candidates[i], so counts must be at least as long. A count equal to cutoff
// is left out.
std::vector<uint64_t> counted_above(const std::vector<uint64_t> &candidates, const std::vector<uint64_t> &counts,
                                    uint64_t cutoff) {
    std::vector<uint64_t> above;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (counts[i] > cutoff) above.push_back(candidates[i]);
    return above;
}

std::vector<uint64_t> hashes_with_count(const vector_index &idx, uint64_t min_count, [[maybe_unused]] int n_threads) {
    const uint64_t per_block = uint64_t{1} << 16;
    const uint64_t blocks = (idx.n_buckets + per_block - 1) / per_block;
    // Each block of buckets appends to its own vector, so the threads need no lock. Joining them
    // in block order gives the same result for any thread count, in order of mixed key, not of
    // hash.
    std::vector<std::vector<uint64_t>> found(blocks);
#pragma omp parallel for schedule(dynamic, 16) num_threads(std::max(n_threads, 1))
    for (int64_t blk = 0; blk < static_cast<int64_t>(blocks); ++blk) {
        const uint64_t from = static_cast<uint64_t>(blk) * per_block;
        for_each_run(idx, from, std::min(idx.n_buckets, from + per_block), [&](uint64_t hash, uint64_t count) {
            if (count >= min_count) found[static_cast<size_t>(blk)].push_back(hash);
        });
    }
    std::vector<uint64_t> all;
    for (const std::vector<uint64_t> &f : found) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// Adds to what counts already holds, so calling it once per index builds totals. Each iteration
// writes only its own slot, and an absent hash adds nothing.
void add_counts(const vector_index &idx, const std::vector<uint64_t> &candidates, std::vector<uint64_t> &counts,
                [[maybe_unused]] int n_threads) {
    const int64_t n = static_cast<int64_t>(candidates.size());
#pragma omp parallel for schedule(static) num_threads(std::max(n_threads, 1))
    for (int64_t i = 0; i < n; ++i) {
        seed_run run;
        if (find_seed_run(idx, candidates[static_cast<size_t>(i)], run)) counts[static_cast<size_t>(i)] += run.count;
    }
}

// Sorting comes first because std::unique drops only adjacent repeats: 7, 3, 7 becomes 3, 7.
void sort_unique(std::vector<uint64_t> &v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

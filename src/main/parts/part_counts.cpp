// Counting seed hashes over the parts of a reference.
#include "parts/part_counts.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace {
// The runs of buckets [from, to) of an index: fn(seed hash, count) for each
// distinct hash.
template <class F>
void for_each_run(const vector_index &idx, uint64_t from, uint64_t to, F fn) {
    // Equal hashes lie next to each other within a bucket, so a run is counted by scanning ahead,
    // without a table.
    for (uint64_t b = from; b < to; ++b) {
        const uint64_t end = bucket_start(idx, b + 1);
        for (uint64_t i = bucket_start(idx, b); i < end;) {
            const uint64_t rest = record_rest(idx, i);
            uint64_t j = i + 1;
            while (j < end && record_rest(idx, j) == rest) ++j;
            // The bucket number holds the key's upper bits and rest the lower ones: with a
            // bucket_shift of 4, bucket 3 and rest 5 give 53. The key is in mixed form and is
            // turned back into the seed hash before fn sees it.
            const uint64_t key = (b << idx.bucket_shift) | rest;
            fn(unmix_hash_bits(key, idx.layout.hash_bits), j - i);
            i = j;
        }
    }
}
}  // namespace

// If no part had more than cutoff / n_parts records, the sum could not exceed cutoff. For 1000
// over 3 parts the bound is 334, since three times 333 is only 999.
uint64_t candidate_min_count(uint64_t cutoff, size_t n_parts) { return cutoff / std::max<size_t>(n_parts, 1) + 1; }

std::vector<uint64_t> hashes_of(const std::vector<std::pair<uint64_t, uint64_t>> &pairs) {
    std::vector<uint64_t> hashes;
    hashes.reserve(pairs.size());
    for (const auto &[hash, count] : pairs) hashes.push_back(hash);
    return hashes;
}

bool in_slice(uint64_t hash, size_t slice, size_t n_slices) {
    // Also keeps the shift below valid: one slice would mean 0 bits and a shift by 64, which is
    // undefined.
    if (n_slices <= 1) return true;
    const int bits = std::countr_zero(static_cast<uint64_t>(n_slices));
    // With 8 slices bits is 3, and the shift by 61 leaves a number from 0 to 7.
    return ((hash * 0x9E3779B97F4A7C15ULL) >> (64 - bits)) == slice;
}

size_t count_slices(uint64_t total_bases, uint64_t candidate_min, uint64_t max_bytes) {
    // a candidate, its sum and the growth of the list: 24 bytes
    const long double need = 24.0L * static_cast<long double>(total_bases) /
                             static_cast<long double>(std::max<uint64_t>(candidate_min, 1));
    // Doubling keeps n a power of two, as in_slice needs, and stops at 2^20 even if the need is
    // not met. For 3e9 bases, a candidate_min of 100 and 64 MiB, need is 720 million bytes; 8
    // slices hold about 537 million, so n becomes 16.
    size_t n = 1;
    while (n < (size_t{1} << 20) && need > static_cast<long double>(max_bytes) * static_cast<long double>(n)) n *= 2;
    return n;
}

uint64_t counting_bytes(uint64_t largest_part_bases) {
    // This is 3.25 bytes a base, so 100 million bases give 325 million bytes; below about 20.6
    // million bases the 64 MiB floor applies.
    return std::max<uint64_t>(uint64_t{64} << 20, largest_part_bases / 4 * 13);
}

size_t count_slices_of_parts(const std::vector<uint64_t> &part_bases, uint64_t candidate_min) {
    uint64_t total = 0, largest = 0;
    for (const uint64_t b : part_bases) {
        total += b;
        largest = std::max(largest, b);
    }
    return count_slices(total, candidate_min, counting_bytes(largest));
}

size_t count_slices_of_parts(const std::vector<reference_part> &parts, uint64_t candidate_min) {
    std::vector<uint64_t> bases;
    for (const reference_part &p : parts) bases.push_back(p.bases);
    return count_slices_of_parts(bases, candidate_min);
}

std::vector<std::pair<uint64_t, uint64_t>> candidates_above(std::vector<uint64_t> candidates, size_t n_parts,
                                                            uint64_t cutoff, int n_threads, const part_visitor &visit) {
    // Round 1 may find the same hash in several parts; left in, each repeat would collect the full
    // sum and be returned again.
    sort_unique(candidates);
    std::vector<uint64_t> counts(candidates.size(), 0);
    // For 4 parts the order of visits is 3, 0, 1, 2.
    for (size_t i = 0; i < n_parts; ++i)
        visit(i == 0 ? n_parts - 1 : i - 1, [&](const vector_index &idx) {
            if (idx.n_buckets > 0) add_counts(idx, candidates, counts, n_threads);
        });
    std::vector<std::pair<uint64_t, uint64_t>> above;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (counts[i] > cutoff) above.emplace_back(candidates[i], counts[i]);
    return above;
}

std::vector<std::pair<uint64_t, uint64_t>> hashes_above_in_slices(size_t n_parts, uint64_t cutoff, size_t n_slices,
                                                                  int n_threads, const part_visitor &visit) {
    const uint64_t candidate_min = candidate_min_count(cutoff, n_parts);
    std::vector<std::pair<uint64_t, uint64_t>> above;
    // Both rounds end for one slice before the next begins, so only one slice's candidates are
    // held at a time. The price is 2 * n_slices * n_parts visits: 24 for 4 slices and 3 parts.
    for (size_t slice = 0; slice < n_slices; ++slice) {
        std::vector<uint64_t> candidates;
        for (size_t p = 0; p < n_parts; ++p)
            visit(p, [&](const vector_index &idx) {
                if (idx.n_buckets == 0) return;
                const std::vector<uint64_t> found = hashes_with_count(idx, candidate_min, n_threads, slice, n_slices);
                candidates.insert(candidates.end(), found.begin(), found.end());
            });
        const std::vector<std::pair<uint64_t, uint64_t>> found =
            candidates_above(std::move(candidates), n_parts, cutoff, n_threads, visit);
        // A hash lies in exactly one slice, so joining the slices' results brings in no repeats.
        above.insert(above.end(), found.begin(), found.end());
    }
    // the slices are not ranges of hashes
    if (n_slices > 1) std::sort(above.begin(), above.end());
    return above;
}

std::vector<uint64_t> hashes_with_count(const vector_index &idx, uint64_t min_count, [[maybe_unused]] int n_threads,
                                        size_t slice, size_t n_slices) {
    const uint64_t per_block = uint64_t{1} << 16;
    // Rounded up so that the last, partly filled block counts: 100000 buckets make 2 blocks, of
    // 65536 and 34464.
    const uint64_t blocks = (idx.n_buckets + per_block - 1) / per_block;
    // One list per block means that no two threads append to the same vector, and the joined
    // result does not depend on the thread count.
    std::vector<std::vector<uint64_t>> found(blocks);
#pragma omp parallel for schedule(dynamic, 16) num_threads(std::max(n_threads, 1))
    for (int64_t blk = 0; blk < static_cast<int64_t>(blocks); ++blk) {
        const uint64_t from = static_cast<uint64_t>(blk) * per_block;
        for_each_run(idx, from, std::min(idx.n_buckets, from + per_block), [&](uint64_t hash, uint64_t count) {
            if (count >= min_count && in_slice(hash, slice, n_slices)) found[static_cast<size_t>(blk)].push_back(hash);
        });
    }
    // The joined list follows the mixed keys, not the hashes, so candidates_above has to sort it.
    std::vector<uint64_t> all;
    for (const std::vector<uint64_t> &f : found) all.insert(all.end(), f.begin(), f.end());
    return all;
}

void add_counts(const vector_index &idx, const std::vector<uint64_t> &candidates, std::vector<uint64_t> &counts,
                [[maybe_unused]] int n_threads) {
    const int64_t n = static_cast<int64_t>(candidates.size());
#pragma omp parallel for schedule(static) num_threads(std::max(n_threads, 1))
    // Each iteration changes only its own counts[i], so no locking is needed. A hash absent from
    // idx leaves its count as it was, and sums build up over calls, so the caller zeroes counts
    // before the first part.
    for (int64_t i = 0; i < n; ++i) {
        seed_run run;
        if (find_seed_run(idx, candidates[static_cast<size_t>(i)], run)) counts[static_cast<size_t>(i)] += run.count;
    }
}

void sort_unique(std::vector<uint64_t> &v) {
    // std::unique drops only neighbouring repeats, so the sort must come first.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

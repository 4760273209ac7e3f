// NAM construction, de-duplication and ordering.
#include "match/nams.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <cstdio>
#include <utility>

namespace {

// The working arrays of one thread, kept from call to call.
struct hit_work {
    std::vector<uint64_t> mixed;   // lookup key of every query seed of the batch
    std::vector<hit> hits;         // of one query, in the order found
    std::vector<uint32_t> refs;    // the reference of each hit
    std::vector<uint64_t> order;   // (reference, position) of every hit, sorted
    std::vector<hit> grouped;      // the hits, reference by reference
};

hit_work &thread_work() {
    thread_local hit_work w;
    return w;
}

// Gives back what a read with very many hits made a buffer grow to.
template <class T>
void trim(std::vector<T> &v) {
    if (v.capacity() > (size_t{1} << 22)) std::vector<T>().swap(v);
}

// How many seeds ahead the records of a seed are asked for (its bucket twice as far).
constexpr size_t ahead = 32;

// The key a seed hash is looked up by.
inline uint64_t lookup_key_of(const vector_index &idx, uint64_t seed_hash) { return lookup_key(idx, seed_hash); }

// Appends the hits of a run's records (those of reference `skipped` dropped
// when `has_skipped`) for query seed q; clears one_ref when a hit's
// reference differs from the first hit's.
inline void add_run_hits(const vector_index &idx, const seed_run &run, const seed &q, uint32_t k, bool has_skipped,
                         uint32_t skipped, hit_work &w, bool &one_ref) {
    hit h{q.strobe1_pos, q.strobe3_pos + k, 0, 0};
    for (uint64_t j = run.offset, e = run.offset + run.count; j != e; ++j) {
        const index_record r = read_record(idx, j);
        const uint32_t ref = record_reference(idx, r);
        if (has_skipped && ref == skipped) continue;
        h.ref_s = record_ref_start(idx, r);
        h.ref_e = record_ref_end(idx, r, k);
        if (!w.refs.empty() && ref != w.refs.front()) one_ref = false;
        w.hits.push_back(h);
        w.refs.push_back(ref);
    }
}

// The hits of hits[0, n) (hit i on reference refs[i]) grouped by reference
// and merged into nams, in ascending reference order, each reference's hits
// in the order found. The sort keys hold the reference above the hit index
// in one 64-bit word while the indices fit in 32 bits; more hits than that
// (a very repetitive reference with no count limit) are sorted as pairs.
void group_and_merge(const hit *hits, const uint32_t *refs, size_t n, int k, std::vector<nam> &nams,
                     std::vector<uint64_t> &order, std::vector<hit> &grouped, uint64_t packed_limit) {
    grouped.resize(n);
    if (n > packed_limit) {
        std::vector<std::pair<uint32_t, uint64_t>> wide(n);
        for (size_t i = 0; i < n; ++i) wide[i] = {refs[i], i};
        std::sort(wide.begin(), wide.end());
        for (size_t i = 0; i < n; ++i) grouped[i] = hits[wide[i].second];
        for (size_t i = 0; i < n;) {
            const uint32_t ref = wide[i].first;
            size_t j = i + 1;
            while (j < n && wide[j].first == ref) ++j;
            merge_ref_hits(ref, grouped.data() + i, grouped.data() + j, k, nams);
            i = j;
        }
        return;
    }
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = (uint64_t{refs[i]} << 32) | i;
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < n; ++i) grouped[i] = hits[order[i] & 0xffffffffu];
    for (size_t i = 0; i < n;) {
        const uint32_t ref = static_cast<uint32_t>(order[i] >> 32);
        size_t j = i + 1;
        while (j < n && (order[j] >> 32) == ref) ++j;
        merge_ref_hits(ref, grouped.data() + i, grouped.data() + j, k, nams);
        i = j;
    }
}

// The hits of w merged per reference into nams (replacing its contents), in
// ascending reference order, each reference's hits in the order found.
void merge_hits(hit_work &w, bool one_ref, int k, std::vector<nam> &nams) {
    nams.clear();
    if (w.hits.empty()) return;
    if (one_ref) {
        merge_ref_hits(w.refs.front(), w.hits.data(), w.hits.data() + w.hits.size(), k, nams);
        return;
    }
    group_and_merge(w.hits.data(), w.refs.data(), w.hits.size(), k, nams, w.order, w.grouped, packed_hits_limit);
    trim(w.order);
    trim(w.grouped);
}

// The NAMs of every query of the batch, from the hits of its seeds whose run
// `usable` accepts (the records of a query's skipped reference dropped when
// own_rule); `starting(i)` is called as query i's lookups begin. The
// lookups of all the batch's seeds run as one pipeline, query after query:
// the bucket of a seed is asked for two steps ahead, its records one step
// ahead, so that the memory reads of many seeds overlap, also across the
// ends of short queries. A query's hits are merged as soon as its last seed
// is looked up, while the reads asked for the next query's seeds arrive.
template <class Usable, class Starting>
void collect_and_merge(const nam_query *queries, size_t n_queries, const vector_index &idx, int k, Usable usable,
                       bool own_rule, Starting starting) {
    hit_work &w = thread_work();
    size_t n = 0;
    for (size_t q = 0; q < n_queries; ++q) n += queries[q].mers->size();
    w.mixed.resize(n);
    for (size_t q = 0, g = 0; q < n_queries; ++q)
        for (const seed &s : *queries[q].mers) w.mixed[g++] = lookup_key_of(idx, s.seed_hash);
    const uint32_t ku = static_cast<uint32_t>(k);
    // The first seeds have no seeds before them to ask ahead: their buckets
    // are asked for all at once, then the records of the first `ahead`, so
    // that the batch waits about one memory latency instead of one per seed.
    for (size_t i = 0; i < std::min(n, 2 * ahead); ++i) prefetch_bucket(idx, w.mixed[i]);
    for (size_t i = 0; i < std::min(n, ahead); ++i) prefetch_records(idx, w.mixed[i]);
    // a local copy: the compiler cannot tell that the hit pushes leave it alone
    const uint64_t *const mixed = w.mixed.data();
    size_t g = 0;
    for (size_t q = 0; q < n_queries; ++q) {
        starting(q);
        const nam_query &query = queries[q];
        const mers_vector &mers = *query.mers;
        w.hits.clear();
        w.refs.clear();
        bool one_ref = true;
        for (size_t i = 0; i < mers.size(); ++i, ++g) {
            if (g + 2 * ahead < n) prefetch_bucket(idx, mixed[g + 2 * ahead]);
            if (g + ahead < n) prefetch_records(idx, mixed[g + ahead]);
            seed_run run;
            if (!find_mixed_run(idx, mixed[g], run) || !usable(run, mers[i].seed_hash)) continue;
            add_run_hits(idx, run, mers[i], ku, own_rule && query.has_skipped, query.skipped, w, one_ref);
        }
        merge_hits(w, one_ref, k, *query.nams);
    }
    trim(w.hits);
    trim(w.refs);
}

// One write of the whole line, so that lines of several threads never mix.
void enter_unique(std::FILE *notices) {
    static const char enter_line[] = "ENTER FIND NAMS UNIQUE \n";
    if (notices == nullptr) return;
    std::fwrite(enter_line, 1, sizeof enter_line - 1, notices);
    std::fflush(notices);
}

}  // namespace

void write_unique_notice(std::FILE *notices) { enter_unique(notices); }

void merge_hits_by_reference(const std::vector<hit> &hits, const std::vector<uint32_t> &refs, int k,
                             std::vector<nam> &nams, uint64_t packed_limit) {
    std::vector<uint64_t> order;
    std::vector<hit> grouped;
    group_and_merge(hits.data(), refs.data(), std::min(hits.size(), refs.size()), k, nams, order, grouped, packed_limit);
}

// Sorted by reference, reference end, query end; the earliest NAM of each
// group of equal ends on one reference kept.
void remove_duplicates_in_place(std::vector<nam> &nams) {
    std::stable_sort(nams.begin(), nams.end(), [](const nam &a, const nam &b) {
        if (a.ref_id != b.ref_id) return a.ref_id < b.ref_id;
        if (a.ref_e != b.ref_e) return compareByReferenceEnd(a, b);
        return compareByQueryEnd(a, b);
    });
    nams.erase(std::unique(nams.begin(), nams.end(), equal_ends), nams.end());
}

namespace {
bool is_blocked(const std::vector<uint64_t> &blocked, uint64_t hash) {
    return std::binary_search(blocked.begin(), blocked.end(), hash);
}
}  // namespace

void find_nams_batch(const nam_query *queries, size_t n, const vector_index &mers_index, int k,
                     uint32_t filter_cutoff, const std::vector<uint64_t> *blocked) {
    if (blocked != nullptr) {
        const auto usable = [filter_cutoff, blocked](const seed_run &run, uint64_t hash) {
            return run.count <= filter_cutoff && !is_blocked(*blocked, hash);
        };
        collect_and_merge(queries, n, mers_index, k, usable, true, [](size_t) {});
        return;
    }
    const auto usable = [filter_cutoff](const seed_run &run, uint64_t) { return run.count <= filter_cutoff; };
    collect_and_merge(queries, n, mers_index, k, usable, true, [](size_t) {});
}

void find_nams_unique_batch(const nam_query *queries, size_t n, const vector_index &mers_index, int k,
                            std::FILE *notices, const std::vector<uint64_t> *blocked) {
    const auto starting = [notices](size_t) { enter_unique(notices); };
    if (blocked != nullptr) {
        const auto usable = [blocked](const seed_run &run, uint64_t hash) {
            return run.count == 1 && !is_blocked(*blocked, hash);
        };
        collect_and_merge(queries, n, mers_index, k, usable, false, starting);
        return;
    }
    const auto usable = [](const seed_run &run, uint64_t) { return run.count == 1; };
    collect_and_merge(queries, n, mers_index, k, usable, false, starting);
}

uint64_t fingerprint_directory_bytes(const std::vector<const vector_index *> &indexes) {
    if (indexes.size() < 2 || indexes.size() > max_directory_indexes) return 0;
    int bits = 0;
    for (const vector_index *idx : indexes) {
        if (idx->n_buckets == 0 || idx->layout.hash_bits != indexes.front()->layout.hash_bits ||
            idx->hash_max != indexes.front()->hash_max)
            return 0;
        bits = std::max(bits, idx->bucket_bits);
    }
    return (uint64_t{1} << bits) * indexes.size() * sizeof(uint32_t);
}

fingerprint_directory make_fingerprint_directory(const std::vector<const vector_index *> &indexes,
                                                 [[maybe_unused]] int n_threads) {
    fingerprint_directory dir;
    if (fingerprint_directory_bytes(indexes) == 0) return dir;
    int shift = 64;
    for (const vector_index *idx : indexes) shift = std::min(shift, idx->bucket_shift);
    const size_t n = indexes.size();
    dir.n_indexes = n;
    dir.shift = shift;
    dir.n_entries = uint64_t{1} << (indexes.front()->layout.hash_bits - shift);
    // Its lines are read at random, one a seed: on huge pages, so that the
    // reads do not wait for page walks as well.
    const size_t bytes = dir.n_entries * n * sizeof(uint32_t);
    void *const at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (bytes >= (size_t{2} << 20)) ::madvise(at, bytes, MADV_HUGEPAGE);
#endif
    dir.fingerprints = std::shared_ptr<uint32_t>(static_cast<uint32_t *>(at), [bytes](uint32_t *p) { ::munmap(p, bytes); });
    uint32_t *const out = dir.fingerprints.get();
    const auto n_entries = static_cast<int64_t>(dir.n_entries);
#pragma omp parallel for num_threads(std::max(1, n_threads)) schedule(static)
    for (int64_t e = 0; e < n_entries; ++e)
        for (size_t i = 0; i < n; ++i)
            out[static_cast<uint64_t>(e) * n + i] =
                bucket_fingerprint(*indexes[i], static_cast<uint64_t>(e) >> (indexes[i]->bucket_shift - shift));
    return dir;
}

namespace {
// What one thread keeps for the lookups in several indexes at once.
struct hits_in_each {
    std::vector<uint64_t> mixed;                      // lookup key of every query seed of the batch
    std::vector<std::pair<uint32_t, uint32_t>> todo;  // (seed, index) of every lookup to make, by seed
    std::vector<hit_work> hits;                       // by index: the hits of one query
    std::vector<uint8_t> one_ref;                     // by index
};

template <class Usable>
void collect_and_merge_in_each(const nam_query *queries, size_t n_queries,
                               const std::vector<const vector_index *> &indexes, const fingerprint_directory &dir,
                               int k, Usable usable, bool own_rule, std::vector<nam> *const *nams) {
    thread_local hits_in_each w;
    const size_t n_indexes = indexes.size();
    size_t n = 0;
    for (size_t q = 0; q < n_queries; ++q) n += queries[q].mers->size();
    w.mixed.resize(n);
    // every index mixes hashes alike
    for (size_t q = 0, g = 0; q < n_queries; ++q)
        for (const seed &s : *queries[q].mers) w.mixed[g++] = lookup_key(*indexes.front(), s.seed_hash);
    const uint64_t *const mixed = w.mixed.data();
    const uint32_t *const fingerprints = dir.fingerprints.get();
    const auto line = [&](uint64_t key) -> const uint32_t * {
        const uint64_t e = key >> dir.shift;
        return e < dir.n_entries ? fingerprints + e * n_indexes : nullptr;
    };
    // The directory's lines, asked for ahead, tell the indexes to look in.
    // (The requests are written out: the compiler drops a lambda's.)
    for (size_t g = 0; g < std::min(n, 2 * ahead); ++g)
        if (const uint32_t *l = line(mixed[g])) {
            __builtin_prefetch(l);
            __builtin_prefetch(l + n_indexes - 1);
        }
    w.todo.clear();
    for (size_t g = 0; g < n; ++g) {
        if (g + 2 * ahead < n)
            if (const uint32_t *l = line(mixed[g + 2 * ahead])) {
                __builtin_prefetch(l);
                __builtin_prefetch(l + n_indexes - 1);
            }
        uint32_t in = 0;
        if (const uint32_t *l = line(mixed[g]))
            for (size_t i = 0; i < n_indexes; ++i)
                if (l[i] & bucket_fingerprint_bit(mixed[g] & indexes[i]->rest_mask)) in |= uint32_t{1} << i;
        for (; in != 0; in &= in - 1)
            w.todo.emplace_back(static_cast<uint32_t>(g), static_cast<uint32_t>(__builtin_ctz(in)));
    }
    // Then the lookups those lines leave, in one pipeline as a single index's.
    const auto *const todo = w.todo.data();
    const size_t n_todo = w.todo.size();
    for (size_t t = 0; t < std::min(n_todo, 2 * ahead); ++t) prefetch_bucket(*indexes[todo[t].second], mixed[todo[t].first]);
    for (size_t t = 0; t < std::min(n_todo, ahead); ++t) prefetch_records(*indexes[todo[t].second], mixed[todo[t].first]);
    if (w.hits.size() < n_indexes) w.hits.resize(n_indexes);
    w.one_ref.resize(n_indexes);
    const uint32_t ku = static_cast<uint32_t>(k);
    size_t t = 0;
    for (size_t q = 0, g0 = 0; q < n_queries; ++q) {
        const nam_query &query = queries[q];
        const mers_vector &mers = *query.mers;
        for (size_t i = 0; i < n_indexes; ++i) {
            w.hits[i].hits.clear();
            w.hits[i].refs.clear();
            w.one_ref[i] = 1;
        }
        const size_t g_end = g0 + mers.size();
        for (; t < n_todo && todo[t].first < g_end; ++t) {
            if (t + 2 * ahead < n_todo) prefetch_bucket(*indexes[todo[t + 2 * ahead].second], mixed[todo[t + 2 * ahead].first]);
            if (t + ahead < n_todo) prefetch_records(*indexes[todo[t + ahead].second], mixed[todo[t + ahead].first]);
            const size_t g = todo[t].first, i = todo[t].second;
            const vector_index &idx = *indexes[i];
            seed_run run;
            if (!find_mixed_run(idx, mixed[g], run) || !usable(run, mers[g - g0].seed_hash)) continue;
            bool one_ref = w.one_ref[i] != 0;
            add_run_hits(idx, run, mers[g - g0], ku, own_rule && query.has_skipped, query.skipped, w.hits[i], one_ref);
            w.one_ref[i] = one_ref;
        }
        for (size_t i = 0; i < n_indexes; ++i) merge_hits(w.hits[i], w.one_ref[i] != 0, k, *nams[i * n_queries + q]);
        g0 = g_end;
    }
    for (hit_work &h : w.hits) {
        trim(h.hits);
        trim(h.refs);
    }
    if (w.todo.capacity() > (size_t{1} << 22)) decltype(w.todo)().swap(w.todo);
    trim(w.mixed);
}
}  // namespace

void find_nams_batch_in_each(const nam_query *queries, size_t n, const std::vector<const vector_index *> &indexes,
                             const fingerprint_directory &dir, int k, uint32_t filter_cutoff, bool unique,
                             const std::vector<uint64_t> *blocked, std::vector<nam> *const *nams) {
    if (unique) {
        if (blocked != nullptr) {
            const auto usable = [blocked](const seed_run &run, uint64_t hash) {
                return run.count == 1 && !is_blocked(*blocked, hash);
            };
            collect_and_merge_in_each(queries, n, indexes, dir, k, usable, false, nams);
            return;
        }
        const auto usable = [](const seed_run &run, uint64_t) { return run.count == 1; };
        collect_and_merge_in_each(queries, n, indexes, dir, k, usable, false, nams);
        return;
    }
    if (blocked != nullptr) {
        const auto usable = [filter_cutoff, blocked](const seed_run &run, uint64_t hash) {
            return run.count <= filter_cutoff && !is_blocked(*blocked, hash);
        };
        collect_and_merge_in_each(queries, n, indexes, dir, k, usable, true, nams);
        return;
    }
    const auto usable = [filter_cutoff](const seed_run &run, uint64_t) { return run.count <= filter_cutoff; };
    collect_and_merge_in_each(queries, n, indexes, dir, k, usable, true, nams);
}

std::vector<nam> find_nams(const mers_vector &query_mers, const vector_index &mers_index, int k,
                           const acc_to_idx &acc_map_to_idx, std::string query_acc, uint32_t filter_cutoff) {
    std::vector<nam> nams;
    nam_query q{&query_mers, false, 0, &nams};
    // The own-accession test gives one answer for the whole call.
    if (const auto own = acc_map_to_idx.find(query_acc); own != acc_map_to_idx.end()) {
        q.has_skipped = true;
        q.skipped = own->second;
    }
    find_nams_batch(&q, 1, mers_index, k, filter_cutoff);
    return nams;
}

std::vector<nam> find_nams_unique(const mers_vector &query_mers, const vector_index &mers_index, int k,
                                  std::FILE *notices) {
    std::vector<nam> nams;
    const nam_query q{&query_mers, false, 0, &nams};
    find_nams_unique_batch(&q, 1, mers_index, k, notices);
    return nams;
}

bool equal_ends(const nam &a, const nam &b) {
    return a.ref_id == b.ref_id && a.query_e == b.query_e && a.ref_e == b.ref_e;
}

bool compareByQueryEnd(const nam &a, const nam &b) { return a.query_e < b.query_e; }

bool compareByReferenceEnd(const nam &a, const nam &b) { return a.ref_e < b.ref_e; }

bool compareByQueryCoord(const nam &a, const nam &b) {
    if (a.ref_id != b.ref_id) return a.ref_id < b.ref_id;
    if (a.query_s != b.query_s) return a.query_s < b.query_s;
    return a.ref_s < b.ref_s;
}

uint64_t nam_score(const nam &n) { return static_cast<uint64_t>(n.query_e - n.query_s) * n.n_hits; }

bool score(const nam &a, const nam &b) { return nam_score(a) > nam_score(b); }

std::vector<nam> remove_duplicates(std::vector<nam> &nams) {
    remove_duplicates_in_place(nams);
    return nams;
}

void cut_nams(std::vector<nam> &nams, uint32_t max_lines, bool sort_on_score) {
    std::sort(nams.begin(), nams.end(), score);
    if (nams.size() > max_lines) nams.resize(max_lines);
    if (!sort_on_score) std::sort(nams.begin(), nams.end(), compareByQueryCoord);
}

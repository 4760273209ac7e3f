// NAM construction, de-duplication and ordering.
#include "nams.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// The working arrays of one thread, kept from call to call.
struct hit_work {
    std::vector<uint64_t> mixed;   // mixed hash of every query seed
    std::vector<hit> hits;         // in the order found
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

// The NAMs of the hits of every query seed whose run `usable` accepts;
// records of reference `skipped` are dropped when `has_skipped`. The lookups
// run as a pipeline: the bucket of a seed is asked for two steps ahead, its
// records one step ahead, so that the memory reads of many seeds overlap.
// The hits are merged per reference in ascending reference order, each
// reference's hits in the order found.
template <class Usable>
std::vector<nam> collect_and_merge(const mers_vector &query_mers, const vector_index &idx, int k, Usable usable,
                                   bool has_skipped, uint32_t skipped) {
    hit_work &w = thread_work();
    const size_t n = query_mers.size();
    w.mixed.resize(n);
    for (size_t i = 0; i < n; ++i) w.mixed[i] = lookup_key(idx, query_mers[i].seed_hash);
    w.hits.clear();
    w.refs.clear();
    const uint32_t ku = static_cast<uint32_t>(k);
    bool one_ref = true;
    // The first seeds have no seeds before them to ask ahead: their buckets
    // are asked for all at once (again, if prefetch_first_buckets already
    // did: a line in flight costs nothing more), then the records of the
    // first `ahead`, so that a short query waits about one memory latency
    // instead of one per seed.
    for (size_t i = 0; i < std::min(n, 2 * ahead); ++i) prefetch_bucket(idx, w.mixed[i]);
    for (size_t i = 0; i < std::min(n, ahead); ++i) prefetch_records(idx, w.mixed[i]);
    for (size_t i = 0; i < n; ++i) {
        if (i + 2 * ahead < n) prefetch_bucket(idx, w.mixed[i + 2 * ahead]);
        if (i + ahead < n) prefetch_records(idx, w.mixed[i + ahead]);
        seed_run run;
        if (!find_mixed_run(idx, w.mixed[i], run) || !usable(run)) continue;
        const seed &q = query_mers[i];
        hit h{q.strobe1_pos, q.strobe3_pos + ku, 0, 0};
        for (uint64_t j = run.offset, e = run.offset + run.count; j != e; ++j) {
            const index_record r = read_record(idx, j);
            const uint32_t ref = record_reference(idx, r);
            if (has_skipped && ref == skipped) continue;
            h.ref_s = record_ref_start(idx, r);
            h.ref_e = record_ref_end(idx, r, ku);
            if (!w.refs.empty() && ref != w.refs.front()) one_ref = false;
            w.hits.push_back(h);
            w.refs.push_back(ref);
        }
    }
    std::vector<nam> nams;
    if (w.hits.empty()) return nams;
    if (one_ref) {
        merge_ref_hits(w.refs.front(), w.hits.data(), w.hits.data() + w.hits.size(), k, nams);
    } else {
        w.order.resize(w.hits.size());
        for (size_t i = 0; i < w.hits.size(); ++i) w.order[i] = (uint64_t{w.refs[i]} << 32) | i;
        std::sort(w.order.begin(), w.order.end());
        w.grouped.resize(w.hits.size());
        for (size_t i = 0; i < w.order.size(); ++i) w.grouped[i] = w.hits[w.order[i] & 0xffffffffu];
        for (size_t i = 0; i < w.order.size();) {
            const uint32_t ref = static_cast<uint32_t>(w.order[i] >> 32);
            size_t j = i + 1;
            while (j < w.order.size() && (w.order[j] >> 32) == ref) ++j;
            merge_ref_hits(ref, w.grouped.data() + i, w.grouped.data() + j, k, nams);
            i = j;
        }
        trim(w.order);
        trim(w.grouped);
    }
    trim(w.hits);
    trim(w.refs);
    return nams;
}

}  // namespace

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

void prefetch_first_buckets(const mers_vector &query_mers, const vector_index &mers_index) {
    const size_t n = std::min(query_mers.size(), 2 * ahead);
    for (size_t i = 0; i < n; ++i) prefetch_bucket(mers_index, lookup_key(mers_index, query_mers[i].seed_hash));
}

std::vector<nam> find_nams(const mers_vector &query_mers, const vector_index &mers_index, int k,
                           const acc_to_idx &acc_map_to_idx, std::string query_acc, uint32_t filter_cutoff) {
    // The own-accession test gives one answer for the whole call.
    const auto own = acc_map_to_idx.find(query_acc);
    const bool has_own_ref = own != acc_map_to_idx.end();
    const auto usable = [filter_cutoff](const seed_run &run) { return run.count <= filter_cutoff; };
    return collect_and_merge(query_mers, mers_index, k, usable, has_own_ref, has_own_ref ? own->second : 0);
}

std::vector<nam> find_nams_unique(const mers_vector &query_mers, const vector_index &mers_index, int k,
                                  std::FILE *notices) {
    // One write of the whole line, so that lines of several threads never mix.
    static const char enter_line[] = "ENTER FIND NAMS UNIQUE \n";
    if (notices != nullptr) {
        std::fwrite(enter_line, 1, sizeof enter_line - 1, notices);
        std::fflush(notices);
    }
    const auto usable = [](const seed_run &run) { return run.count == 1; };
    return collect_and_merge(query_mers, mers_index, k, usable, false, 0);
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

void order_nams(std::vector<nam> &nams, uint32_t max_lines, bool sort_on_score) {
    remove_duplicates_in_place(nams);
    cut_nams(nams, max_lines, sort_on_score);
}

void cut_nams(std::vector<nam> &nams, uint32_t max_lines, bool sort_on_score) {
    std::sort(nams.begin(), nams.end(), score);
    if (nams.size() > max_lines) nams.resize(max_lines);
    if (!sort_on_score) std::sort(nams.begin(), nams.end(), compareByQueryCoord);
}

// Merging the hits of one reference into NAMs.
//
// A hit joins the first open NAM, in creation order, whose last hit starts
// strictly earlier on the query and not later on the reference and whose
// ranges still reach the hit's starts. With few open NAMs the list is simply
// scanned. A read inside a repeat keeps one open NAM per copy, and scanning
// them all for every hit costs copies x hits; beyond a few dozen open NAMs
// they are therefore also kept sorted by the reference start of their last
// hit. A NAM can only take a hit whose reference start lies between that
// start and the NAM's reference end, and that end is never further past the
// start than the longest hit seen so far reaches, so only the NAMs in one
// short stretch of the sorted list need testing; the one created first among
// those that accept is the one the scan of the list would pick.
#include <algorithm>
#include <limits>

#include "match/nams.hpp"

namespace {

// Open NAMs beyond which the sorted view is kept, and below which (after a
// closing pass) it is dropped again.
constexpr size_t sorted_view_above = 32;
constexpr size_t sorted_view_below = 16;

// One open NAM in the sorted view: the fields that decide whether it takes a
// hit (kept equal to those of the NAM), and its id. The hits of one query
// seed walk these entries in order, so the tests read memory sequentially.
struct ref_entry {
    uint32_t ref_start;  // previous_ref_start
    uint32_t ref_end;
    uint32_t previous_query_start;
    uint32_t query_end;
    uint32_t n_hits;
    uint32_t id;
};

inline ref_entry entry_of(const nam &o, uint32_t id) {
    return {o.previous_ref_start, o.ref_e, o.previous_query_start, o.query_e, o.n_hits, id};
}

// The NAM of an entry: the entry's fields over those of its NAM in the pool.
inline nam nam_of(const nam &o, const ref_entry &e) {
    return {o.ref_id, o.query_s, e.query_end, o.ref_s, e.ref_end, e.n_hits, e.previous_query_start, e.ref_start};
}

// While the sorted view is kept, its entries alone hold the open NAMs'
// changing fields and the list of open ids is not kept; without it, the
// pool and that list are the whole state.
struct merge_work {
    std::vector<nam> pool;          // every NAM of the reference; the id is the index
    std::vector<uint32_t> open;     // ids of the open NAMs, in creation order
    std::vector<ref_entry> by_ref;  // the open NAMs by ref_start, while the sorted view is kept
    std::vector<ref_entry> closing;
    bool sorted_view = false;       // by_ref is kept
    size_t hint = 0;                // where the previous search ended
};

inline bool accepts(const nam &o, const hit &h) {
    // strict on the query, not on the reference
    return o.previous_query_start < h.query_s && h.query_s <= o.query_e &&
           o.previous_ref_start <= h.ref_s && h.ref_s <= o.ref_e;
}

inline void extend(nam &o, const hit &h) {
    o.query_e = std::max(o.query_e, h.query_e);
    o.ref_e = std::max(o.ref_e, h.ref_e);
    ++o.n_hits;
    o.previous_query_start = h.query_s;
    o.previous_ref_start = h.ref_s;
}

// The first entry whose ref_start is at least lo. Hits of one query seed come
// in reference order, so the search gallops forward from where the previous
// one ended and falls back to a binary search when the answer lies before it.
size_t first_at_or_above(const std::vector<ref_entry> &v, uint32_t lo, size_t hint) {
    const auto below = [](const ref_entry &e, uint32_t x) { return e.ref_start < x; };
    const size_t n = v.size();
    size_t a = std::min(hint, n);
    // most often the hint itself: the previous hit's NAM was the one before
    if ((a == 0 || v[a - 1].ref_start < lo) && (a == n || v[a].ref_start >= lo)) return a;
    if (a > 0 && v[a - 1].ref_start >= lo)
        return static_cast<size_t>(std::lower_bound(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(a), lo, below) -
                                   v.begin());
    size_t step = 1;
    while (a + step <= n && v[a + step - 1].ref_start < lo) {
        a += step;
        step *= 2;
    }
    const size_t b = std::min(a + step - 1, n);
    return static_cast<size_t>(std::lower_bound(v.begin() + static_cast<std::ptrdiff_t>(a),
                                                v.begin() + static_cast<std::ptrdiff_t>(b), lo, below) -
                               v.begin());
}

void start_sorted_view(merge_work &w) {
    w.by_ref.clear();
    for (const uint32_t id : w.open) w.by_ref.push_back(entry_of(w.pool[id], id));
    std::sort(w.by_ref.begin(), w.by_ref.end(),
              [](const ref_entry &a, const ref_entry &b) { return a.ref_start < b.ref_start; });
    w.open.clear();
    w.sorted_view = true;
    w.hint = 0;
}

void sort_by_id(std::vector<ref_entry> &v) {
    std::sort(v.begin(), v.end(), [](const ref_entry &a, const ref_entry &b) { return a.id < b.id; });
}

// Back to the plain list: the entries' fields into the pool, the open ids in
// creation order.
void end_sorted_view(merge_work &w) {
    sort_by_id(w.by_ref);
    for (const ref_entry &e : w.by_ref) {
        w.pool[e.id] = nam_of(w.pool[e.id], e);
        w.open.push_back(e.id);
    }
    w.by_ref.clear();
    w.sorted_view = false;
}

// Places h with the sorted view; reach bounds ref_e - previous_ref_start of
// every open NAM that can still take a hit.
void place_by_sorted_view(merge_work &w, const hit &h, uint32_t ref_id, uint32_t reach) {
    std::vector<ref_entry> &v = w.by_ref;
    const uint32_t lo = h.ref_s >= reach ? h.ref_s - reach : 0;
    size_t i = first_at_or_above(v, lo, w.hint);
    uint32_t best = std::numeric_limits<uint32_t>::max();
    size_t best_at = 0;
    for (; i < v.size() && v[i].ref_start <= h.ref_s; ++i) {
        // ref_start <= h.ref_s holds here
        const ref_entry &e = v[i];
        if (e.id < best && e.previous_query_start < h.query_s && h.query_s <= e.query_end &&
            h.ref_s <= e.ref_end) {
            best = e.id;
            best_at = i;
        }
    }
    w.hint = i;
    if (best != std::numeric_limits<uint32_t>::max()) {
        // The entry moves right to its new reference start.
        ref_entry e = v[best_at];
        e.query_end = std::max(e.query_end, h.query_e);
        e.ref_end = std::max(e.ref_end, h.ref_e);
        ++e.n_hits;
        e.previous_query_start = h.query_s;
        e.ref_start = h.ref_s;
        size_t p = best_at;
        while (p + 1 < v.size() && v[p + 1].ref_start < h.ref_s) {
            v[p] = v[p + 1];
            ++p;
        }
        v[p] = e;
        return;
    }
    // i is now the first entry past h.ref_s: the new NAM's place.
    const auto id = static_cast<uint32_t>(w.pool.size());
    w.pool.push_back({ref_id, h.query_s, h.query_e, h.ref_s, h.ref_e, 1, h.query_s, h.ref_s});
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), entry_of(w.pool.back(), id));
}

void place_by_scan(merge_work &w, const hit &h, uint32_t ref_id) {
    for (const uint32_t id : w.open) {
        if (accepts(w.pool[id], h)) {
            extend(w.pool[id], h);
            return;
        }
    }
    const auto id = static_cast<uint32_t>(w.pool.size());
    w.pool.push_back({ref_id, h.query_s, h.query_e, h.ref_s, h.ref_e, 1, h.query_s, h.ref_s});
    w.open.push_back(id);
    if (w.open.size() > sorted_view_above) start_sorted_view(w);
}

// Closes, in creation order, every open NAM that ends before query_s.
void close_before(merge_work &w, uint32_t query_s, std::vector<nam> &out) {
    if (!w.sorted_view) {
        size_t kept = 0;
        for (const uint32_t id : w.open) {
            if (w.pool[id].query_e < query_s)
                out.push_back(w.pool[id]);
            else
                w.open[kept++] = id;
        }
        w.open.resize(kept);
        return;
    }
    w.closing.clear();
    size_t kept = 0;
    for (const ref_entry &e : w.by_ref) {
        if (e.query_end < query_s)
            w.closing.push_back(e);
        else
            w.by_ref[kept++] = e;
    }
    if (w.closing.empty()) return;
    w.by_ref.resize(kept);
    sort_by_id(w.closing);
    for (const ref_entry &e : w.closing) out.push_back(nam_of(w.pool[e.id], e));
    if (kept < sorted_view_below) end_sorted_view(w);
}

}  // namespace

void merge_ref_hits(uint32_t ref_id, const hit *begin, const hit *end, int k, std::vector<nam> &out) {
    thread_local merge_work w;
    w.pool.clear();
    w.open.clear();
    w.by_ref.clear();
    w.closing.clear();
    w.sorted_view = false;
    w.hint = 0;
    uint32_t reach = 0;  // the longest ref_e - ref_s of the hits so far
    uint64_t prev_q_start = 0;
    for (const hit *p = begin; p != end; ++p) {
        const hit &h = *p;
        if (h.ref_e > h.ref_s) reach = std::max(reach, h.ref_e - h.ref_s);
        if (w.sorted_view)
            place_by_sorted_view(w, h, ref_id, reach);
        else
            place_by_scan(w, h, ref_id);
        // Closing passes only once the query start has moved on by more than k.
        if (static_cast<int64_t>(h.query_s) > static_cast<int64_t>(prev_q_start) + k) {
            close_before(w, h.query_s, out);
            prev_q_start = h.query_s;
        }
    }
    if (w.sorted_view) end_sorted_view(w);
    for (const uint32_t id : w.open) out.push_back(w.pool[id]);
}

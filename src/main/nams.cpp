// NAM construction, de-duplication and ordering.
#include "nams.hpp"

#include <algorithm>
#include <cstdio>

namespace {

using hits_by_ref = tsl::robin_map<uint32_t, std::vector<hit>>;

// Merges the hits of every reference into NAMs.
std::vector<nam> merge_hits(const hits_by_ref &hits_per_ref, int k) {
    std::vector<nam> final_nams;
    for (const auto &[ref_id, hits] : hits_per_ref)
        merge_ref_hits(ref_id, hits.data(), hits.data() + hits.size(), k, final_nams);
    return final_nams;
}

}  // namespace

namespace {

// The hits of every query seed whose run `usable` accepts, grouped per
// reference; records of reference `skipped` are dropped when `has_skipped`.
// All lookups come first, in a tight loop whose memory accesses overlap,
// then the runs, each prefetched a few seeds ahead.
template <class Usable>
hits_by_ref collect_hits(const mers_vector &query_mers, const mers_vector &flat,
                         const vector_index &mers_index, int k, Usable usable, bool has_skipped,
                         uint32_t skipped) {
    thread_local std::vector<seed_run> runs;
    runs.resize(query_mers.size());
    constexpr size_t lookahead = 32;
    for (size_t i = 0; i < query_mers.size(); ++i) {
        if (i + lookahead < query_mers.size()) prefetch_seed_run(mers_index, query_mers[i + lookahead].seed_hash);
        if (!find_seed_run(mers_index, query_mers[i].seed_hash, runs[i]) || !usable(runs[i]))
            runs[i].count = 0;
    }
    constexpr size_t ahead = 8;
    hits_by_ref hits_per_ref;
    for (size_t i = 0; i < query_mers.size(); ++i) {
        if (i + ahead < runs.size() && runs[i + ahead].count != 0)
            __builtin_prefetch(&flat[runs[i + ahead].offset]);
        const seed_run run = runs[i];
        if (run.count == 0) continue;
        const seed &q = query_mers[i];
        hit h{q.strobe1_pos, q.strobe3_pos + static_cast<uint32_t>(k), 0, 0};
        for (uint64_t j = run.offset; j < run.offset + run.count; ++j) {
            const seed &r = flat[j];
            if (has_skipped && r.seq_index == skipped) continue;
            h.ref_s = r.strobe1_pos;
            h.ref_e = r.strobe3_pos + static_cast<uint32_t>(k);
            hits_per_ref[r.seq_index].push_back(h);
        }
    }
    return hits_per_ref;
}

// De-duplication in place: sorted by reference, reference end, query end;
// the earliest NAM of each group of equal ends on one reference kept.
void remove_duplicates_in_place(std::vector<nam> &nams) {
    std::stable_sort(nams.begin(), nams.end(), [](const nam &a, const nam &b) {
        if (a.ref_id != b.ref_id) return a.ref_id < b.ref_id;
        if (a.ref_e != b.ref_e) return compareByReferenceEnd(a, b);
        return compareByQueryEnd(a, b);
    });
    nams.erase(std::unique(nams.begin(), nams.end(), equal_ends), nams.end());
}

}  // namespace

std::vector<nam> find_nams(const mers_vector &query_mers, const mers_vector &mers_vector,
                           const vector_index &mers_index, int k, const acc_to_idx &acc_map_to_idx,
                           std::string query_acc, uint32_t filter_cutoff) {
    // The own-accession test gives one answer for the whole call.
    const auto own = acc_map_to_idx.find(query_acc);
    const bool has_own_ref = own != acc_map_to_idx.end();
    const auto usable = [filter_cutoff](const seed_run &run) { return run.count <= filter_cutoff; };
    return merge_hits(collect_hits(query_mers, mers_vector, mers_index, k, usable, has_own_ref,
                                   has_own_ref ? own->second : 0),
                      k);
}

std::vector<nam> find_nams_unique(const mers_vector &query_mers, const mers_vector &mers_vector,
                                  const vector_index &mers_index, int k) {
    // One write of the whole line, so that lines of several threads never mix.
    static const char enter_line[] = "ENTER FIND NAMS UNIQUE \n";
    std::fwrite(enter_line, 1, sizeof enter_line - 1, stdout);
    std::fflush(stdout);
    const auto usable = [](const seed_run &run) { return run.count == 1; };
    return merge_hits(collect_hits(query_mers, mers_vector, mers_index, k, usable, false, 0), k);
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
    std::sort(nams.begin(), nams.end(), score);
    if (nams.size() > max_lines) nams.resize(max_lines);
    if (!sort_on_score) std::sort(nams.begin(), nams.end(), compareByQueryCoord);
}

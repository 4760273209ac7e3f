// Chaining of a query's NAMs, and the choice of the chains to write.
#include "match/chains.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The bases a NAM adds to a chain: its own, on the shorter of its two spans.
double own_cover(const nam &n) {
    return static_cast<double>(std::min(n.query_e - n.query_s, n.ref_e - n.ref_s));
}

// The bases b adds after a, the overlap of the two counted once (on the
// sequence where b adds fewer); zero or less when b adds nothing.
int64_t added_cover(const nam &a, const nam &b) {
    const int64_t new_q = int64_t{b.query_e} - std::max(int64_t{b.query_s}, int64_t{a.query_e});
    const int64_t new_r = int64_t{b.ref_e} - std::max(int64_t{b.ref_s}, int64_t{a.ref_e});
    return std::min(new_q, new_r);
}

// b may follow a: on the same reference, starting and ending later on both
// sequences, within the longest gap.
bool may_follow(const nam &a, const nam &b, const chain_rules &rules) {
    if (a.ref_id != b.ref_id) return false;
    if (!(a.query_s < b.query_s && a.ref_s < b.ref_s && a.query_e < b.query_e && a.ref_e < b.ref_e)) return false;
    const int64_t gap_q = int64_t{b.query_s} - a.query_e;
    const int64_t gap_r = int64_t{b.ref_s} - a.ref_e;
    return gap_q <= rules.max_gap && gap_r <= rules.max_gap && std::llabs(gap_q - gap_r) <= rules.max_gap;
}

// Order of the dynamic programming: reference, then reference start; the
// rest of the key only makes the order of equal starts fixed.
bool by_reference_position(const nam &a, const nam &b) {
    if (a.ref_id != b.ref_id) return a.ref_id < b.ref_id;
    if (a.ref_s != b.ref_s) return a.ref_s < b.ref_s;
    if (a.query_s != b.query_s) return a.query_s < b.query_s;
    if (a.ref_e != b.ref_e) return a.ref_e < b.ref_e;
    return a.query_e < b.query_e;
}

// Better chains first; equal scores in a fixed order (forward first, then by
// reference and position), so that the primary of a tie is always the same.
bool better(const chain &a, const chain &b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.reverse != b.reverse) return !a.reverse;
    if (a.ref_id != b.ref_id) return a.ref_id < b.ref_id;
    if (a.ref_s != b.ref_s) return a.ref_s < b.ref_s;
    return a.query_s < b.query_s;
}

// The chain of the NAMs at positions path (in chain order) of sorted.
chain make_chain(const std::vector<nam> &sorted, const std::vector<uint32_t> &path, bool reverse,
                 const chain_rules &rules) {
    const nam &first = sorted[path.front()];
    const nam &last = sorted[path.back()];
    chain c;
    c.ref_id = first.ref_id;
    c.reverse = reverse;
    c.query_s = first.query_s;
    c.ref_s = first.ref_s;
    c.query_e = last.query_e;
    c.ref_e = last.ref_e;
    c.n_nams = static_cast<uint32_t>(path.size());
    c.score = own_cover(first);
    uint32_t covered_to = first.query_s;
    for (size_t i = 0; i < path.size(); ++i) {
        const nam &n = sorted[path[i]];
        c.n_hits += n.n_hits;
        // query starts and ends increase along the chain
        c.query_covered += n.query_e - std::max(n.query_s, covered_to);
        if (!c.covered.empty() && n.query_s <= c.covered.back()) {
            c.covered.back() = n.query_e;
        } else {
            c.covered.push_back(n.query_s);
            c.covered.push_back(n.query_e);
        }
        covered_to = n.query_e;
        if (i > 0) {
            const nam &p = sorted[path[i - 1]];
            c.score += static_cast<double>(added_cover(p, n)) - link_cost(p, n, rules);
        }
    }
    return c;
}

// The query intervals a chain covers, on the forward query, in increasing order.
std::vector<uint32_t> forward_cover(const chain &c, uint32_t query_length) {
    if (!c.reverse) return c.covered;
    std::vector<uint32_t> f(c.covered.size());
    // position p of the reverse complement is position length - p of the query
    for (size_t i = 0; i < c.covered.size(); ++i) f[c.covered.size() - 1 - i] = query_length - c.covered[i];
    return f;
}

// The query bases two interval lists share.
uint64_t shared(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    uint64_t n = 0;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const uint32_t s = std::max(a[i], b[j]);
        const uint32_t e = std::min(a[i + 1], b[j + 1]);
        if (s < e) n += e - s;
        if (a[i + 1] < b[j + 1])
            i += 2;
        else
            j += 2;
    }
    return n;
}

}  // namespace

double link_cost(const nam &a, const nam &b, const chain_rules &rules) {
    const int64_t gap_q = int64_t{b.query_s} - a.query_e;
    const int64_t gap_r = int64_t{b.ref_s} - a.ref_e;
    const auto indel = static_cast<double>(std::llabs(gap_q - gap_r));
    const auto length = static_cast<double>(std::max<int64_t>(0, std::min(gap_q, gap_r)));
    return rules.indel_cost * indel + rules.indel_log_cost * std::log2(1.0 + indel) + rules.gap_cost * length;
}

std::vector<chain> chain_strand(std::vector<nam> sorted, bool reverse, const chain_rules &rules) {
    std::vector<chain> chains;
    const size_t m = sorted.size();
    if (m == 0) return chains;
    std::sort(sorted.begin(), sorted.end(), by_reference_position);

    // f[i]: the best score of a chain ending with NAM i; pred[i] its NAM before.
    constexpr uint32_t none = UINT32_MAX;
    std::vector<double> f(m);
    std::vector<uint32_t> pred(m, none);
    for (size_t i = 0; i < m; ++i) {
        const nam &b = sorted[i];
        double best = own_cover(b);
        const size_t stop = i > rules.look_back ? i - rules.look_back : 0;
        for (size_t j = i; j-- > stop;) {
            const nam &a = sorted[j];
            if (a.ref_id != b.ref_id) break;
            if (!may_follow(a, b, rules)) continue;
            const int64_t add = added_cover(a, b);
            if (add <= 0) continue;
            const double candidate = f[j] + static_cast<double>(add) - link_cost(a, b, rules);
            if (candidate > best) {
                best = candidate;
                pred[i] = static_cast<uint32_t>(j);
            }
        }
        f[i] = best;
    }

    // Chains taken from their ends, best first; each NAM goes to the first
    // chain that reaches it, and a chain stops where it meets a NAM taken.
    std::vector<uint32_t> ends(m);
    for (size_t i = 0; i < m; ++i) ends[i] = static_cast<uint32_t>(i);
    std::sort(ends.begin(), ends.end(), [&](uint32_t a, uint32_t b) { return f[a] != f[b] ? f[a] > f[b] : a < b; });
    std::vector<char> taken(m, 0);
    std::vector<uint32_t> path;
    for (const uint32_t end : ends) {
        if (taken[end]) continue;
        path.clear();
        for (uint32_t k = end; k != none && !taken[k]; k = pred[k]) {
            taken[k] = 1;
            path.push_back(k);
        }
        std::reverse(path.begin(), path.end());
        chain c = make_chain(sorted, path, reverse, rules);
        if (c.score > 0) chains.push_back(c);
    }
    std::sort(chains.begin(), chains.end(), better);
    return chains;
}

int chain_mapq(double s1, double s2) {
    if (s1 <= 0 || s2 >= s1) return 0;
    // a chain with little behind it is not trusted fully, however alone it is
    const double weight = std::min(1.0, s1 / 100.0);
    const double q = 60.0 * (1.0 - std::max(0.0, s2) / s1) * weight;
    return std::clamp(static_cast<int>(std::lround(q)), 0, 60);
}

bool overlap_shape(const chain &c, uint32_t query_length, uint32_t ref_length) {
    // how far short of an end a chain may stop: NAMs seldom begin at the very end
    const int64_t slack = std::clamp<int64_t>((int64_t{c.query_e} - c.query_s) / 5, 100, 1000);
    const bool reaches_start = c.query_s <= slack || c.ref_s <= slack;
    const bool reaches_end = int64_t{query_length} - c.query_e <= slack || int64_t{ref_length} - c.ref_e <= slack;
    return reaches_start && reaches_end;
}

std::vector<chain_line> select_chains(const std::vector<chain> &fw, const std::vector<chain> &rc,
                                      uint32_t query_length, const std::vector<uint32_t> &ref_lengths,
                                      const chain_rules &rules) {
    std::vector<chain> all;
    all.reserve(fw.size() + rc.size());
    std::merge(fw.begin(), fw.end(), rc.begin(), rc.end(), std::back_inserter(all), better);
    std::vector<chain_line> lines;
    if (all.empty()) return lines;
    // Where chains lie on the query: the bases their NAMs cover, so that a
    // chain across an inversion does not hide the inverted part.
    std::vector<std::vector<uint32_t>> cover(all.size());
    for (size_t i = 0; i < all.size(); ++i) cover[i] = forward_cover(all[i], query_length);
    const auto inside = [&](size_t c, size_t of) {
        return static_cast<double>(shared(cover[c], cover[of])) >= rules.mostly_inside * all[c].query_covered;
    };

    std::vector<size_t> written = {0};
    const double threshold = rules.secondary_fraction * all[0].score;
    for (size_t i = 1; i < all.size() && written.size() <= rules.secondaries; ++i) {
        const uint32_t ref_length = all[i].ref_id < ref_lengths.size() ? ref_lengths[all[i].ref_id] : UINT32_MAX;
        // an overlap is written as such, whatever its place; a few chance
        // seeds at the ends of two reads are no overlap
        if (all[i].score >= rules.min_overlap_score && overlap_shape(all[i], query_length, ref_length)) {
            written.push_back(i);
            continue;
        }
        if (all[i].score < threshold) continue;
        bool within_better = false;
        for (size_t b = 0; b < i && !within_better; ++b) within_better = inside(i, b);
        if (!within_better) written.push_back(i);
    }

    // Two chains compete for the query when most of the query bases of the
    // one that covers fewer lie inside the other.
    for (const size_t w : written) {
        chain_line line;
        line.c = all[w];
        line.primary = w == 0;
        for (size_t o = 0; o < all.size(); ++o) {
            if (o == w) continue;
            const uint32_t shorter = std::min(all[o].query_covered, all[w].query_covered);
            if (static_cast<double>(shared(cover[o], cover[w])) >= rules.mostly_inside * shorter)
                line.competing = std::max(line.competing, all[o].score);
        }
        line.mapq = chain_mapq(line.c.score, line.competing);
        lines.push_back(line);
    }
    return lines;
}

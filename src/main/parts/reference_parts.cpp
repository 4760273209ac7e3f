// The plan of parts: a longest-first split of whole sequences, and the
// fewest parts that fit a memory budget.
#include "parts/reference_parts.hpp"

#include "parts/memory_budget.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <queue>
#include <utility>

namespace {

// The global numbers of the sequences, longest first, equal lengths in
// reference order.
std::vector<uint32_t> longest_first(const std::vector<uint32_t> &lengths) {
    std::vector<uint32_t> order(lengths.size());
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return lengths[a] > lengths[b]; });
    return order;
}

// The split into n_parts parts (1 to the number of sequences) in the given
// order; with fits, nothing as soon as a part no longer fits.
std::optional<std::vector<reference_part>> split_in_order(const std::vector<uint32_t> &lengths,
                                                          const std::vector<uint32_t> &order, size_t n_parts,
                                                          const std::function<bool(uint64_t)> &fits) {
    std::vector<reference_part> parts(n_parts);
    // the part with the fewest bases on top, the lower number among equals
    using load = std::pair<uint64_t, size_t>;
    std::priority_queue<load, std::vector<load>, std::greater<load>> fewest;
    for (size_t p = 0; p < n_parts; ++p) fewest.push({0, p});
    for (const uint32_t r : order) {
        const size_t p = fewest.top().second;
        fewest.pop();
        reference_part &part = parts[p];
        part.references.push_back(r);
        part.bases += lengths[r];
        if (fits && !fits(part.bases)) return std::nullopt;
        fewest.push({part.bases, p});
    }
    for (reference_part &part : parts) std::sort(part.references.begin(), part.references.end());
    return parts;
}

}  // namespace

std::vector<reference_part> split_references(const std::vector<uint32_t> &lengths, size_t n_parts) {
    if (lengths.empty()) return {reference_part{}};
    n_parts = std::clamp<size_t>(n_parts, 1, lengths.size());
    return *split_in_order(lengths, longest_first(lengths), n_parts, {});
}

std::vector<references> sequences_of_parts(const std::vector<reference_part> &parts, references &ref_seqs) {
    std::vector<references> part_seqs(parts.size());
    for (size_t p = 0; p < parts.size(); ++p)
        for (const uint32_t r : parts[p].references)
            if (auto it = ref_seqs.find(r); it != ref_seqs.end()) part_seqs[p][r] = std::move(it.value());
    ref_seqs.clear();
    return part_seqs;
}

uint64_t estimated_peak(const memory_model &model, uint64_t part_bases, uint64_t n_parts) {
    const long double peak = std::ceil(static_cast<long double>(model.index_bytes_per_base) * static_cast<long double>(part_bases)) +
                             static_cast<long double>(model.reference_bytes) +
                             static_cast<long double>(model.working_bytes) +
                             static_cast<long double>(model.per_part_bytes) * static_cast<long double>(n_parts);
    // the largest long double below 2^64 converts; anything from 2^64 on saturates
    if (!(peak < 18446744073709551616.0L)) return UINT64_MAX;
    return static_cast<uint64_t>(peak);
}

parts_plan plan_parts(const std::vector<uint32_t> &lengths, const memory_model &model, uint64_t budget) {
    parts_plan plan;
    if (lengths.empty()) {
        plan.parts = {reference_part{}};
        plan.peak_bytes = estimated_peak(model, 0);
        return plan;
    }
    const std::vector<uint32_t> order = longest_first(lengths);
    const uint32_t longest = order.front();
    if (estimated_peak(model, lengths[longest]) > budget) {
        plan.peak_bytes = estimated_peak(model, lengths[longest]);
        plan.too_large = longest;
        return plan;
    }
    uint64_t total = 0;
    for (const uint32_t l : lengths) total += l;
    const size_t most = std::min<size_t>(lengths.size(), max_parts);
    for (size_t n = 1; n <= most; ++n) {
        const auto fits = [&](uint64_t bases) { return estimated_peak(model, bases, n) <= budget; };
        // a part holds at least the average: fewer parts cannot fit
        if (!fits((total + n - 1) / n)) continue;
        std::optional<std::vector<reference_part>> parts = split_in_order(lengths, order, n, fits);
        if (!parts) continue;
        plan.parts = std::move(*parts);
        uint64_t largest = 0;
        for (const reference_part &p : plan.parts) largest = std::max(largest, p.bases);
        plan.peak_bytes = estimated_peak(model, largest, n);
        return plan;
    }
    // More parts cost more than they save (each adds its share of the
    // run's memory), or more would be needed than a run may have: the
    // longest sequence does not fit beside them.
    plan.peak_bytes = estimated_peak(model, lengths[longest], most);
    plan.too_large = longest;
    return plan;
}

std::string sequence_too_large_message(const std::string &name, uint64_t length, uint64_t peak_bytes,
                                       uint64_t budget, const std::string &budget_origin) {
    return "sequence '" + name + "' (" + std::to_string(length) + " bases) does not fit in the memory budget of " +
           memory_size_text(budget) + " (" + budget_origin + "): alone in a part it needs about " +
           memory_size_text(peak_bytes) + " with the reference and the working memory";
}

std::vector<uint32_t> lengths_bound_of(uint64_t bases) {
    constexpr uint64_t piece = uint64_t{1} << 20;
    std::vector<uint32_t> lengths(bases / piece, static_cast<uint32_t>(piece));
    if (bases % piece != 0) lengths.push_back(static_cast<uint32_t>(bases % piece));
    return lengths;
}

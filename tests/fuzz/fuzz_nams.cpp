// Fuzz target: the flat index, NAM construction, de-duplication and ordering
// on random seed sets. Parameter bytes first (references, k, cutoff, own
// accession, max_lines, flags), then seed records of five bytes each: owner
// (a reference or the query), hash (from a small alphabet, so that seeds
// collide) and three position bytes. In bulk mode the references get
// thousands of generated seeds in anchor order and
// every record is a query seed with a reference hash; so too with many
// short references of one seed each.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "convenience.hpp"
#include "fuzz_support.hpp"
#include "match/nams.hpp"

namespace fuzz_nams_target {

constexpr size_t max_seeds = 400;

// One expected hit, with the reference it is filed under.
using hit_key =
    std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;  // ref, qs, qe, rs, re

// Problems with the index; empty when it is right: every distinct hash finds
// exactly its seeds, ordered by reference, then strobe positions, and the
// runs cover the records once.
inline std::string index_problem(const mers_vector &all_seeds, uint64_t unique_mers, const vector_index &table) {
    mers_vector sorted = all_seeds;
    std::sort(sorted.begin(), sorted.end());
    uint64_t runs = 0, covered = 0;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i + 1;
        while (j < sorted.size() && sorted[j].seed_hash == sorted[i].seed_hash) ++j;
        seed_run run{};
        if (!find_seed_run(table, sorted[i].seed_hash, run)) return "a hash without a run";
        if (run.count != j - i) return "a run of the wrong length";
        for (size_t x = i; x < j; ++x) {
            const index_record r = read_record(table, run.offset + (x - i));
            if (record_reference(table, r) != sorted[x].seq_index || record_ref_start(table, r) != sorted[x].strobe1_pos ||
                record_ref_end(table, r, 0) != sorted[x].strobe3_pos)
                return "a run whose records are not its seeds in order";
        }
        covered += run.count;
        ++runs;
        i = j;
    }
    if (covered != table.n_records) return "records outside every run";
    if (unique_mers != std::max<uint64_t>(1, runs)) return "wrong number of distinct hashes";
    if (table.entries != runs) return "the table has the wrong number of entries";
    return {};
}

inline auto end_key(const nam &n) { return std::make_tuple(n.ref_id, n.query_e, n.ref_e); }

// Problems with de-duplication of nams; empty when it is right.
inline std::string dedup_problem(const std::vector<nam> &input) {
    std::vector<nam> arg = input;
    const std::vector<nam> out = remove_duplicates(arg);
    const auto same = [](const nam &a, const nam &b) {
        return std::tie(a.ref_id, a.query_s, a.query_e, a.ref_s, a.ref_e, a.n_hits,
                        a.previous_query_start, a.previous_ref_start) ==
               std::tie(b.ref_id, b.query_s, b.query_e, b.ref_s, b.ref_e, b.n_hits,
                        b.previous_query_start, b.previous_ref_start);
    };
    if (arg.size() != out.size() || !std::equal(arg.begin(), arg.end(), out.begin(), same))
        return "the argument is not left as the returned list";
    // The earliest NAM of each group of equal ends survives.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, nam> first;
    for (const nam &n : input) first.emplace(end_key(n), n);
    if (out.size() != first.size()) return "duplicates left, or distinct NAMs dropped";
    for (size_t i = 0; i < out.size(); ++i) {
        const auto it = first.find(end_key(out[i]));
        if (it == first.end() || !same(it->second, out[i])) return "a group kept the wrong NAM";
        if (i > 0 && std::make_tuple(out[i - 1].ref_id, out[i - 1].ref_e, out[i - 1].query_e) >=
                         std::make_tuple(out[i].ref_id, out[i].ref_e, out[i].query_e))
            return "the de-duplicated list is out of order";
    }
    return {};
}

// Problems with the whole ordering pipeline; empty when it is right.
inline std::string order_problem(const std::vector<nam> &input, uint32_t max_lines, bool on_score) {
    std::vector<nam> dedup = input;
    dedup = remove_duplicates(dedup);
    std::vector<nam> kept = input;
    order_nams(kept, max_lines, on_score);
    if (kept.size() != std::min<size_t>(max_lines, dedup.size()))
        return "wrong number of NAMs kept";
    std::multiset<uint64_t> scores_left;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> ends;
    for (const nam &n : dedup) {
        scores_left.insert(nam_score(n));
        ends.insert(end_key(n));
    }
    uint64_t lowest_kept = UINT64_MAX;
    for (const nam &n : kept) {
        const auto left = scores_left.find(nam_score(n));
        if (!ends.count(end_key(n)) || left == scores_left.end())
            return "a kept NAM is not in the de-duplicated list";
        scores_left.erase(left);
        lowest_kept = std::min(lowest_kept, nam_score(n));
    }
    if (!kept.empty() && !scores_left.empty() && *scores_left.rbegin() > lowest_kept)
        return "a better NAM was cut";
    if (on_score) {
        for (size_t i = 1; i < kept.size(); ++i)
            if (nam_score(kept[i - 1]) < nam_score(kept[i])) return "not in score order";
    } else if (!std::is_sorted(kept.begin(), kept.end(), compareByQueryCoord)) {
        return "not in coordinate order";
    }
    return {};
}

// Problems with one seed set: empty when every invariant held.
inline std::string check_input(const uint8_t *data, size_t size) {
    fuzz_support::byte_reader in{data, size};
    // Mostly a few references; sometimes (first byte 248 or more) a thousand
    // or more short ones of one generated seed each, more than the records'
    // buckets.
    const uint8_t ref_byte = in.next();
    const bool many = ref_byte >= 248;
    const uint32_t refs = many ? 1000 + (ref_byte - 248) * 600u : 1 + ref_byte % 4;
    const int k = 5 + in.next() % 28;
    const uint8_t cut = in.next();
    const uint32_t filter_cutoff = cut < 200 ? cut % 8 : UINT32_MAX;
    const uint32_t own = in.next() % (refs + 1);  // refs: no reference carries the query's name
    const uint8_t lines = in.next();
    const uint32_t max_lines = lines < 250 ? lines % 10 : UINT32_MAX;
    const uint8_t flags = in.next();
    const bool on_score = flags & 1;
    const bool raw_positions = flags & 2;  // any 32-bit values, not sane seeds
    const bool unique = flags & 4;
    const uint32_t id_step = (flags & 8) ? (many ? 3 : 0x40000000u) : 1;
    const bool bulk = (flags & 16) || many;
    const int n_threads = 1 + (flags >> 5) % 4;

    three_pos_index tmp;
    mers_vector all_ref_seeds, query;
    const auto add_ref_seed = [&](uint32_t owner, seed s) {
        s.seq_index = owner * id_step;
        tmp[s.seq_index].push_back(s);
        all_ref_seeds.push_back(s);
    };
    if (bulk) {
        uint64_t state = in.next_u32() | 1;
        const auto next_random = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return state ^ (state >> 29);
        };
        // Thousands of seeds per reference, as a real reference gives, or
        // one each on many short references.
        const size_t total = 4096 + in.next() * 4u;
        const size_t per_ref = many ? 1 : total / refs + 1;
        const uint64_t mask = ~uint64_t{0} >> (in.next() % 48);
        for (uint32_t r = 0; r < refs; ++r) {
            uint32_t pos = 0;
            for (size_t i = 0; i < per_ref; ++i) {
                const uint64_t x = next_random();
                pos += 1 + static_cast<uint32_t>(x % 4);
                const uint32_t second = pos + static_cast<uint32_t>((x >> 8) % 64);
                add_ref_seed(r, {next_random() & mask, 0, pos, second,
                                 second + static_cast<uint32_t>((x >> 16) % 64)});
            }
        }
    }
    const size_t generated = all_ref_seeds.size();
    while (in.pos < in.size && all_ref_seeds.size() - generated + query.size() < max_seeds) {
        const uint32_t owner = in.next() % (refs + 1);
        uint64_t hash = in.next() % 16;
        seed s{hash, 0, 0, 0, 0};
        if (raw_positions) {
            s.strobe1_pos = in.next_u32();
            s.strobe2_pos = in.next_u32();
            s.strobe3_pos = in.next_u32();
        } else {
            s.strobe1_pos = 4u * in.next();
            s.strobe2_pos = s.strobe1_pos + in.next();
            s.strobe3_pos = s.strobe2_pos + in.next();
        }
        if (bulk) {
            s.seed_hash =
                all_ref_seeds[(hash * 7919 + s.strobe1_pos + owner) % all_ref_seeds.size()]
                    .seed_hash;
            query.push_back(s);
        } else if (owner == refs) {
            query.push_back(s);
        } else {
            add_ref_seed(owner, s);
        }
    }
    acc_to_idx acc_map_to_idx;
    for (uint32_t r = 0; r < refs; ++r) acc_map_to_idx["ref" + std::to_string(r)] = r * id_step;
    const std::string query_acc = own < refs ? "ref" + std::to_string(own) : "query";
    const bool has_own = own < refs;
    const uint32_t own_id = own * id_step;

    uint64_t unique_mers = 0;
    vector_index table;
    if (!build_vector_index(tmp, table, unique_mers, n_threads)) return "a small index was refused";
    if (std::string p = index_problem(all_ref_seeds, unique_mers, table); !p.empty())
        return p;

    // The hits that NAM construction must use, each exactly once.
    std::multiset<hit_key> hits;
    const uint32_t ku = static_cast<uint32_t>(k);
    for (const seed &q : query) {
        seed_run run{};
        if (!find_seed_run(table, q.seed_hash, run)) continue;
        if (unique ? run.count != 1 : run.count > filter_cutoff) continue;
        for (uint64_t j = run.offset; j < run.offset + run.count; ++j) {
            const index_record r = read_record(table, j);
            const uint32_t ref = record_reference(table, r);
            if (!unique && has_own && ref == own_id) continue;
            hits.insert({ref, q.strobe1_pos, q.strobe3_pos + ku, record_ref_start(table, r),
                         record_ref_end(table, r, ku)});
        }
    }
    const std::vector<nam> nams =
        unique ? find_nams_unique(query, table, k)
               : find_nams(query, table, k, acc_map_to_idx, query_acc, filter_cutoff);
    // A NAM starts at a hit of its reference, and its ends are ends of its hits.
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> starts;
    std::set<std::pair<uint32_t, uint32_t>> query_ends, ref_ends;
    for (const auto &[ref, qs, qe, rs, re] : hits) {
        starts.insert({ref, qs, rs});
        query_ends.insert({ref, qe});
        ref_ends.insert({ref, re});
    }
    uint64_t total_hits = 0;
    for (const nam &n : nams) {
        if (n.n_hits < 1) return "a NAM without hits";
        total_hits += n.n_hits;
        if (!starts.count({n.ref_id, n.query_s, n.ref_s}) ||
            !query_ends.count({n.ref_id, n.query_e}) || !ref_ends.count({n.ref_id, n.ref_e}))
            return "a NAM that its hits do not explain";
        if (!raw_positions && (n.query_s >= n.query_e || n.ref_s >= n.ref_e))
            return "an empty NAM from sane seeds";
    }
    if (total_hits != hits.size()) return "hits lost or counted twice";
    if (std::string p = dedup_problem(nams); !p.empty()) return p;
    return order_problem(nams, max_lines, on_score);
}

}  // namespace fuzz_nams_target

KELVANE_FUZZ_ENTRY(fuzz_nams_target::check_input)

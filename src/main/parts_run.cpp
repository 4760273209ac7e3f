// A run on a reference in parts.
#include "parts_run.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "index_build.hpp"
#include "memory_budget.hpp"
#include "part_merge.hpp"
#include "query_reader.hpp"

namespace {
// The index build holds its seeds in 16 bytes and the finished records
// with their buckets beside them for a while: about this much per base at
// its peak.
constexpr double index_build_bytes_per_base = 20.0;

// The runs of an index: fn(seed hash, count) for each distinct hash.
template <class F>
void for_each_run(const vector_index &idx, F fn) {
    for (uint64_t b = 0; b < idx.n_buckets; ++b) {
        const uint64_t end = bucket_start(idx, b + 1);
        for (uint64_t i = bucket_start(idx, b); i < end;) {
            const uint64_t rest = record_rest(idx, i);
            uint64_t j = i + 1;
            while (j < end && record_rest(idx, j) == rest) ++j;
            const uint64_t key = (b << idx.bucket_shift) | rest;
            fn(unmix_hash_bits(key, idx.layout.hash_bits), j - i);
            i = j;
        }
    }
}

uint64_t local_count(const vector_index &idx, uint64_t hash) {
    seed_run run;
    return find_seed_run(idx, hash, run) ? run.count : 0;
}

struct part_builder {
    const seeding_plan &plan;
    std::vector<references> &part_seqs;
    int n_threads;
    // the part whose index is held, and the index
    size_t held = SIZE_MAX;
    seed_index idx;

    // The index of part p, built again unless it is the one held.
    const seed_index &get(size_t p) {
        if (held == p) return idx;
        idx = seed_index{};
        held = SIZE_MAX;
        std::ostream quiet(nullptr);  // the build lines of a single run are not repeated per part
        std::string error;
        idx = run_index_build(plan, part_seqs[p], n_threads, quiet, error, nullptr, true);
        if (!error.empty()) throw std::runtime_error(error);
        held = p;
        return idx;
    }
};

// The hashes whose count over the whole reference is above cutoff, in two
// rounds: every such hash has more than cutoff / P records in some part
// (the candidates), and the candidates' counts are summed over the parts.
// Ascending.
std::vector<uint64_t> hashes_above(part_builder &parts, size_t n_parts, uint64_t cutoff) {
    const uint64_t candidate_min = cutoff / n_parts + 1;
    std::vector<uint64_t> candidates;
    for (size_t p = 0; p < n_parts; ++p)
        for_each_run(parts.get(p).table, [&](uint64_t hash, uint64_t count) {
            if (count >= candidate_min) candidates.push_back(hash);
        });
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<uint64_t> counts(candidates.size(), 0);
    // the last part of the first round is still held: the second goes back
    for (size_t p = n_parts; p-- > 0;) {
        const vector_index &table = parts.get(p).table;
        const int64_t n = static_cast<int64_t>(candidates.size());
#pragma omp parallel for schedule(static) num_threads(parts.n_threads)
        for (int64_t i = 0; i < n; ++i) counts[static_cast<size_t>(i)] += local_count(table, candidates[static_cast<size_t>(i)]);
    }
    std::vector<uint64_t> above;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (counts[i] > cutoff) above.push_back(candidates[i]);
    return above;
}

std::string bases_text(uint64_t n) { return with_thousands(n) + (n == 1 ? " base" : " bases"); }
}  // namespace

memory_model run_memory_model(const run_settings &s, const std::vector<uint32_t> &lengths) {
    memory_model m;
    m.index_bytes_per_base = index_build_bytes_per_base;
    for (const uint32_t l : lengths) m.reference_bytes += l + 64;  // the sequence and its name
    // the query chunks in flight and the threads' working lists
    // (beyond 64 threads the chunks, not the threads, hold the memory)
    m.working_bytes = (uint64_t{256} << 20) + (uint64_t{64} << 20) * static_cast<uint64_t>(std::clamp(s.n_threads, 1, 64));
    return m;
}

std::vector<reference_part> choose_parts(const run_settings &s, const std::vector<uint32_t> &lengths,
                                         const idx_to_acc &acc_map, bool maps_queries, std::string &error) {
    std::vector<reference_part> parts;
    if (s.parts > 0) {
        parts = split_references(lengths, s.parts);
    } else {
        const bool asked = s.max_memory > 0;
        const memory_budget fallback = asked ? memory_budget{} : default_memory_budget();
        const uint64_t budget = asked ? s.max_memory : fallback.bytes;
        if (budget == 0) return {};  // the memory is unknown: one part, as always
        const memory_model model = run_memory_model(s, lengths);
        parts_plan plan = plan_parts(lengths, model, budget);
        // The default budget never refuses a run: a sequence too large for it
        // gets a part of its own, the rest parts as large as that one.
        if (plan.too_large && !asked) plan = plan_parts(lengths, model, plan.peak_bytes);
        if (plan.too_large) {
            const auto name = acc_map.find(*plan.too_large);
            error = sequence_too_large_message(name == acc_map.end() ? std::to_string(*plan.too_large) : name->second,
                                               lengths[*plan.too_large], plan.peak_bytes, budget,
                                               asked ? "--max-memory " + memory_size_text(budget)
                                                     : default_budget_text(fallback));
            return {};
        }
        parts = plan.parts;
    }
    if (parts.size() <= 1) return {};
    // What parts cannot serve yet.
    const std::string why = s.parts > 0 ? "--parts" : s.max_memory > 0 ? "--max-memory" : "the memory budget";
    if (s.reference_is_index)
        error = "an index file cannot be mapped in parts (" + why + " asks for " + std::to_string(parts.size()) +
                "): build it from the reference FASTA file instead";
    else if (!s.index_file_name.empty())
        error = "-d cannot write an index of parts yet (" + why + " asks for " + std::to_string(parts.size()) + ")";
    else if (maps_queries && s.reads_filename == "-")
        error = "the queries of a run in parts are read once per part: they cannot come from standard input (" +
                why + " asks for " + std::to_string(parts.size()) + " parts)";
    return maps_queries ? parts : std::vector<reference_part>{};
}

std::string parts_note(const run_settings &s, const std::vector<reference_part> &parts, uint64_t total_bases) {
    uint64_t largest = 0;
    for (const reference_part &p : parts) largest = std::max(largest, p.bases);
    const std::string why = s.parts > 0 ? "--parts " + std::to_string(s.parts)
                            : s.max_memory > 0 ? "--max-memory " + memory_size_text(s.max_memory)
                                               : "the whole index would not fit the default memory budget";
    const std::string n = std::to_string(parts.size());
    return "the reference is mapped in " + n + " parts (" + why + "); the largest holds " + bases_text(largest) +
           " of " + with_thousands(total_bases) + ": every query is seeded and looked up in each part, about " + n +
           " times the lookup work of one part";
}

int run_in_parts(const run_settings &s, const seeding_plan &plan, const std::vector<reference_part> &parts,
                 references &ref_seqs, const reference_names &refs, output_set &outputs,
                 const std::vector<input_file> &inputs, std::ostream &messages, std::ostream &err, progress &meter) {
    const size_t n_parts = parts.size();
    std::vector<references> part_seqs(n_parts);
    for (size_t p = 0; p < n_parts; ++p)
        for (const uint32_t r : parts[p].references)
            if (auto it = ref_seqs.find(r); it != ref_seqs.end()) part_seqs[p][r] = std::move(it.value());
    ref_seqs.clear();

    std::vector<std::unique_ptr<nam_spill>> spills;
    const auto fail = [&](const std::string &e) {
        for (auto &sp : spills) discard_spill(*sp);
        discard_outputs(outputs);
        err << "kelvane: error: " << e << std::endl;
        return 1;
    };
    try {
        part_builder builder{plan, part_seqs, s.n_threads, SIZE_MAX, seed_index{}};
        // Hashes a part must skip although its own run is short enough.
        std::vector<uint64_t> blocked;
        const bool masks = s.unique || s.filter_cutoff < UINT32_MAX;
        if (masks) blocked = hashes_above(builder, n_parts, s.unique ? 1 : s.filter_cutoff);

        const std::string dir = spill_directory(s);
        run_settings part_settings = s;
        part_settings.exalto_output = false;  // a part's lists go to its spill
        std::ostream quiet(nullptr);
        progress silent = make_progress(false, err);
        output_set none;
        // the part still held from the counting rounds first
        std::vector<size_t> order;
        if (builder.held < n_parts) order.push_back(builder.held);
        for (size_t p = 0; p < n_parts; ++p)
            if (p != builder.held) order.push_back(p);
        spills.resize(n_parts);
        for (size_t p = 0; p < n_parts; ++p) {
            spills[p] = std::make_unique<nam_spill>();
            if (const std::string e = open_spill(*spills[p], dir, p, inputs); !e.empty()) return fail(e);
        }
        for (const size_t p : order) {
            const seed_index &idx = builder.get(p);
            std::string e;
            query_reader_ptr reader = open_query_reader(s.reads_filename, e);
            if (!reader) return fail(e);
            const parts_pass pass{masks ? &blocked : nullptr, spills[p].get(), nullptr};
            // a bad query record is reported by the merge pass, which stops at the same record
            run_mapping(part_settings, plan, idx, refs, *reader, none, {}, quiet, quiet, silent, &pass);
            if (spills[p]->failed.load() || spills[p]->file.files.front().write_errno != 0) {
                if (const std::string fe = finish_spill(*spills[p]); !fe.empty()) return fail(fe);
            }
        }
        builder.idx = seed_index{};
        std::vector<nam_spill *> merged;
        for (auto &sp : spills) {
            if (const std::string e = finish_spill(*sp); !e.empty()) return fail(e);
            merged.push_back(sp.get());
        }
        std::string e;
        query_reader_ptr reader = open_query_reader(s.reads_filename, e);
        if (!reader) return fail(e);
        const parts_pass pass{nullptr, nullptr, &merged};
        std::vector<input_file> kept = inputs;
        const int status = run_mapping(s, plan, seed_index{}, refs, *reader, outputs, kept, messages, err, meter, &pass);
        for (auto &sp : spills) discard_spill(*sp);
        return status;
    } catch (const std::runtime_error &e) {
        return fail(e.what());
    } catch (...) {
        for (auto &sp : spills) discard_spill(*sp);
        throw;
    }
}

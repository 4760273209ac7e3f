// A run on a reference in parts.
#include "parts/parts_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "cli/protocols.hpp"
#include "run/index_build.hpp"
#include "parts/memory_budget.hpp"
#include "parts/part_counts.hpp"
#include "store/container.hpp"
#include "store/part_index_file.hpp"
#include "store/seed_sections.hpp"
#include "parts/part_merge.hpp"
#include "io/query_reader.hpp"
#include "io/temporary_files.hpp"

namespace {

// The indexes of the parts kept between the passes, so that each part is
// built once: one private temporary file for them all (without a name, so
// nothing can be planted in its way or left behind), each index at a page
// boundary of its own, its arrays one after the other, mapped back in place.
// One descriptor for any number of parts, and no buffer: the arrays are
// written from where they are.
struct kept_indexes {
    temporary_folder folder;
    int fd = -1;
    uint64_t end = 0;  // the bytes in use
    kept_indexes() = default;
    kept_indexes(const kept_indexes &) = delete;
    kept_indexes &operator=(const kept_indexes &) = delete;
    ~kept_indexes() { close_file(); }
    void close_file() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

const char *const kept_indexes_what = "the indexes of the reference parts";

struct saved_index {
    vector_index shape;        // the index as built, its arrays not owned: see offsets
    uint64_t start = 0;        // where it begins in the file, on a page boundary
    std::vector<uint64_t> offsets;  // of its sections (seed_index_sections), from start
    uint64_t bytes = 0;
    bool saved = false;
};

std::string save_index(const vector_index &idx, kept_indexes &file, saved_index &to) {
    seed_index_values values;
    const std::vector<index_array> sections = seed_index_sections(idx, values);
    to.shape = idx;
    to.shape.storage.reset();
    const uint64_t page = system_page_size();
    to.start = align_up(file.end, page);
    // 16-byte alignment for every section (the gaps stay holes)
    if (!write_sections_at(file.fd, to.start, sections, 16, to.offsets, to.bytes))
        return private_temporary_error(file.folder, "write", kept_indexes_what, errno);
    file.end = to.start + to.bytes;
    to.saved = true;
    return "";
}

// The index of a saved part, over the file mapped back. populate: all its
// pages read in at once (for a mapping pass, which touches them all);
// otherwise only those a lookup touches are read.
std::string load_saved_index(const kept_indexes &file, const saved_index &from, bool populate, vector_index &idx) {
    file_window window;
    if (const int e = map_file_range(file.fd, from.start, from.bytes, system_page_size(), populate, window); e != 0)
        return private_temporary_error(file.folder, "map", kept_indexes_what, e);
    // the file holds what this run wrote: the index as built, only moved
    std::vector<index_array> moved(from.offsets.size());
    for (size_t i = 0; i < moved.size(); ++i) moved[i].data = window.data + from.offsets[i];
    idx = from.shape;
    move_seed_index(idx, moved, std::move(window.map));
    return "";
}

// The bytes of a finished index's arrays.
uint64_t index_bytes(const vector_index &idx) {
    seed_index_values values;
    uint64_t bytes = 0;
    for (const index_array &a : seed_index_sections(idx, values)) bytes += a.bytes;
    return bytes;
}

struct part_builder {
    const seeding_plan &plan;
    std::vector<references> &part_seqs;
    int n_threads;
    // the part whose index is held, and the index
    size_t held = SIZE_MAX;
    seed_index idx;
    // with several passes over the parts: the file of the kept indexes,
    // and where each part's index is in it
    kept_indexes kept;
    std::vector<saved_index> saved;
    // by part: 0 not built, 1 built and kept in its file, in memory or
    // without seeds, 2 built and only held
    std::vector<char> built;
    uint64_t seeds = 0;  // of the parts built
    // Indexes kept in memory instead (by part; without buckets: not there),
    // as long as their arrays stay within room bytes: the memory the budget
    // leaves beside the run's estimated peak.
    std::vector<seed_index> in_memory;
    std::vector<uint64_t> in_memory_bytes;
    uint64_t room = 0;
    uint64_t in_memory_total = 0;

    bool in_memory_has(size_t p) const { return p < in_memory.size() && in_memory[p].table.n_buckets > 0; }
    // held or kept in memory: its index is there without a build or a load
    bool resident(size_t p) const { return held == p || in_memory_has(p); }
    const seed_index &resident_index(size_t p) const { return in_memory_has(p) ? in_memory[p] : idx; }
    // part p's index kept in memory is not needed again
    void release(size_t p) {
        if (!in_memory_has(p)) return;
        in_memory[p] = seed_index{};
        in_memory_total -= in_memory_bytes[p];
        in_memory_bytes[p] = 0;
    }
    void release_all() {
        for (size_t p = 0; p < in_memory.size(); ++p) release(p);
    }

    // The index of part p: the one held, the one kept in memory or in its
    // file, or built. Built, it is kept when keep (it is dropped, and needed
    // again later): in memory while it fits the room, otherwise in its file
    // when there is one. candidates, when given, receives the part's hashes
    // with at least candidate_min records: found by the build itself, or by
    // a scan of an index held or kept.
    const seed_index &get(size_t p, bool keep, uint64_t candidate_min = 0, std::vector<uint64_t> *candidates = nullptr) {
        const auto scanned = [&](const seed_index &found) -> const seed_index & {
            if (candidates) *candidates = hashes_with_count(found.table, candidate_min, n_threads);
            return found;
        };
        if (in_memory_has(p)) return scanned(in_memory[p]);
        if (held == p) return scanned(idx);
        idx = seed_index{};
        held = SIZE_MAX;
        if (p < saved.size() && saved[p].saved) {
            if (const std::string e = load_saved_index(kept, saved[p], true, idx.table); !e.empty())
                throw std::runtime_error(e);
            held = p;
            return scanned(idx);
        }
        // A part is built once: its sequences are given back by the build.
        // Needed again, it is the one held or the one kept; an index without
        // seeds is rebuilt as it was, empty.
        if (built.size() < part_seqs.size()) built.resize(part_seqs.size(), 0);
        if (built[p] == 2)
            throw std::runtime_error("internal error: part " + std::to_string(p + 1) + " of " +
                                     std::to_string(part_seqs.size()) +
                                     " is needed again, but it was neither kept nor held");
        std::ostream quiet(nullptr);  // the build lines of a single run are not repeated per part
        std::string error;
        idx = run_index_build(plan, part_seqs[p], n_threads, quiet, error, nullptr, true, candidate_min, candidates);
        if (!error.empty()) throw std::runtime_error(error);
        // the sequences are not needed again
        references().swap(part_seqs[p]);
        seeds += idx.table.n_records;
        if (keep && idx.table.n_buckets > 0) {
            if (const uint64_t bytes = index_bytes(idx.table); in_memory_total + bytes <= room) {
                in_memory.resize(part_seqs.size());
                in_memory_bytes.resize(part_seqs.size(), 0);
                in_memory[p] = std::move(idx);
                idx = seed_index{};
                in_memory_bytes[p] = bytes;
                in_memory_total += bytes;
                built[p] = 1;
                return in_memory[p];
            }
            if (p < saved.size())
                if (const std::string e = save_index(idx.table, kept, saved[p]); !e.empty())
                    throw std::runtime_error(e);
        }
        built[p] = idx.table.n_buckets > 0 && !(p < saved.size() && saved[p].saved) ? 2 : 1;
        held = p;
        return idx;
    }

    // A look at part p for a few lookups: the one held or kept in memory, or
    // its file mapped beside it (the pages read as the lookups touch them).
    vector_index peek(size_t p) const {
        if (resident(p)) return resident_index(p).table;
        vector_index view;
        if (p < saved.size() && saved[p].saved)
            if (const std::string e = load_saved_index(kept, saved[p], false, view); !e.empty())
                throw std::runtime_error(e);
        return view;
    }
};

// The hashes whose count over the whole reference is above cutoff, in two
// rounds: every such hash has more than cutoff / P records in some part
// (the candidates), and the candidates' counts are summed over the parts.
// Ascending. Many candidates are counted in slices of the hash space.
std::vector<uint64_t> hashes_above(part_builder &parts, const std::vector<reference_part> &layout, uint64_t cutoff) {
    const size_t n_parts = layout.size();
    const uint64_t candidate_min = candidate_min_count(cutoff, n_parts);
    // the last part stays held; the others are looked at in their files
    const part_visitor peek = [&](size_t p, const std::function<void(const vector_index &)> &use) {
        use(parts.peek(p));
    };
    // Candidates beyond what the run may hold beside an index (-u, a small
    // -C): every part built and kept first, then counted slice by slice
    // from the kept files.
    if (const size_t n_slices = count_slices_of_parts(layout, candidate_min); n_slices > 1) {
        for (size_t p = 0; p < n_parts; ++p) parts.get(p, p + 1 < n_parts);
        return hashes_of(hashes_above_in_slices(n_parts, cutoff, n_slices, parts.n_threads, peek));
    }
    std::vector<uint64_t> candidates;
    // every part but the last is dropped for the next one, and needed again
    for (size_t p = 0; p < n_parts; ++p) {
        std::vector<uint64_t> found;
        parts.get(p, p + 1 < n_parts, candidate_min, &found);
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    return hashes_of(candidates_above(std::move(candidates), n_parts, cutoff, parts.n_threads, peek));
}

// A query file up to this size is tried for one chunk kept over the passes
// (a pass holds its chunk anyway; a larger file would most likely be read
// twice as far as its second chunk for nothing).
constexpr off_t kept_queries_max = off_t{1} << 30;

// The memory a run in parts may fill with finished indexes of parts beside
// its estimated peak (one part's build, the reference, the working memory,
// the offsets of the lists) and the queries read: what the budget
// (--max-memory, or the default one) leaves; 0 when the memory is unknown.
uint64_t holding_room(const run_settings &s, const std::vector<reference_part> &parts,
                      const std::vector<uint32_t> &lengths) {
    const uint64_t budget = s.max_memory > 0 ? s.max_memory : default_memory_budget().bytes;
    if (budget == 0) return 0;
    uint64_t largest = 0;
    for (const reference_part &p : parts) largest = std::max(largest, p.bases);
    const memory_model model = run_memory_model(s, lengths, estimated_query_count(s.reads_filename));
    uint64_t used = estimated_peak(model, largest, parts.size());
    // the queries of a file read whole: at most about its size, four times it compressed
    if (struct stat st; ::stat(s.reads_filename.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(std::min(st.st_size, kept_queries_max));
        used += is_gzip_file(s.reads_filename) ? 4 * size : size;
    }
    return budget > used ? budget - used : 0;
}

std::string bases_text(uint64_t n) { return with_thousands(n) + (n == 1 ? " base" : " bases"); }
}  // namespace

uint64_t estimated_query_count(const std::string &path) {
    struct stat st;
    if (path.empty() || path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return 0;
    std::string error;
    const query_reader_ptr reader = open_query_reader(path, error);
    if (!reader) return 0;
    // the first thousand records (or 16 MiB of them), one at a time, by
    // their bytes in the file
    std::vector<query_record> one;
    uint64_t bytes = 0, sampled = 0;
    while (sampled < 1000 && bytes < (uint64_t{16} << 20) && read_query_chunk(*reader, 1, one) && !one.empty()) {
        const query_record &r = one.front();
        bytes += r.name.size() + r.comment.size() + r.seq.size() + r.qual.size() + (r.qual.empty() ? 3 : 6);
        ++sampled;
    }
    if (sampled == 0) return 0;
    if (!read_query_chunk(*reader, 1, one) || one.empty()) return sampled;  // all of them
    // a compressed file holds about four times its size in records
    const long double size = static_cast<long double>(st.st_size) * (is_gzip_file(path) ? 4 : 1);
    return static_cast<uint64_t>(size * static_cast<long double>(sampled) / static_cast<long double>(bytes)) + 1;
}

namespace {
// The share of the exact build's bytes a base that stays when only the seeds
// at open syncmers are kept.
constexpr double syncmer_fixed_share = 0.05;
}  // namespace

memory_model run_memory_model(const run_settings &s, const std::vector<uint32_t> &lengths, uint64_t n_queries) {
    memory_model m;
    // The index build's peak, by protocol; the mapping passes hold less: a
    // part's index mapped back from its file (its pages count as the
    // process's memory) and the query chunks.
    m.index_bytes_per_base = index_build_bytes_per_base(s.choice);
    // Seeds at open syncmers only: of the exact build's bytes a base about
    // 5 % do not shrink with the seeds (measured at 200 Mb with s from k - 8
    // to k - 3).
    if (s.syncmer > 0) {
        m.index_bytes_per_base *=
            syncmer_fixed_share + (1.0 - syncmer_fixed_share) * seed_density(plan_seeding(s));
    }
    for (const uint32_t l : lengths) m.reference_bytes += l + 64;  // the sequence and its name
    // The program itself and each thread's build buffers (measured: about
    // 10 MB a thread beside the part's index). The query chunks, mapped
    // against the much smaller finished index, stay below the build's peak.
    m.working_bytes = (uint64_t{16} << 20) + (uint64_t{10} << 20) * static_cast<uint64_t>(std::clamp(s.n_threads, 1, 64));
    // each part's spill keeps the offset of every query's lists
    m.per_part_bytes = 8 * n_queries;
    return m;
}

std::vector<reference_part> choose_parts(const run_settings &s, const std::vector<uint32_t> &lengths,
                                         const idx_to_acc &acc_map, bool maps_queries, std::string &error) {
    std::vector<reference_part> parts;
    if (s.parts > 0) {
        parts = split_references(lengths, s.parts);
        // An index file of parts holds as many as asked, the last ones empty
        // when there are fewer sequences: the jobs of a grid over its parts
        // are known before it is written.
        if (!s.index_file_name.empty() && s.parts > 1 && !s.reference_is_index) parts.resize(s.parts);
    } else {
        const bool asked = s.max_memory > 0;
        const memory_budget fallback = asked ? memory_budget{} : default_memory_budget();
        const uint64_t budget = asked ? s.max_memory : fallback.bytes;
        if (budget == 0) return {};  // the memory is unknown: one part, as always
        memory_model model = run_memory_model(s, lengths, maps_queries ? estimated_query_count(s.reads_filename) : 0);
        // The default budget turns parts on only for an index that would not
        // fit: the working memory, a guess, does not split a run that works.
        if (!asked) model.working_bytes = model.per_part_bytes = 0;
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
                "): it holds one index (build an index of parts with -d and --parts, or map the FASTA file)";
    else if (maps_queries && s.reads_filename == "-")
        error = "the queries of a run in parts are read once per part: they cannot come from standard input (" +
                why + " asks for " + std::to_string(parts.size()) + " parts)";
    else if (struct stat st; maps_queries && ::stat(s.reads_filename.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        error = "the queries of a run in parts are read once per part: query file '" + s.reads_filename +
                "' is not a regular file (" + why + " asks for " + std::to_string(parts.size()) + " parts)";
    else if (struct stat st; maps_queries && !s.index_file_name.empty() &&
                             ::stat(s.index_file_name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        error = "index file '" + s.index_file_name + "' is not a regular file: a run in parts maps the queries from " +
                "the index file of parts it writes (" + why + " asks for " + std::to_string(parts.size()) +
                " parts; write it without a query file, or to a regular file)";
    // -d writes an index of parts also without queries
    return maps_queries || !s.index_file_name.empty() ? parts : std::vector<reference_part>{};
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
    std::vector<references> part_seqs = sequences_of_parts(parts, ref_seqs);

    part_builder builder{plan, part_seqs, s.n_threads, SIZE_MAX, seed_index{}, {}, {}, {}, 0, {}, {}, 0, 0};
    builder.in_memory.resize(n_parts);
    builder.in_memory_bytes.resize(n_parts, 0);
    builder.room = holding_room(s, parts, refs.lengths);
    const auto discard_saved = [&] {
        builder.release_all();
        builder.idx = seed_index{};
        builder.saved.clear();
        builder.kept.close_file();
    };
    const auto fail = [&](const std::string &e) {
        discard_saved();
        discard_outputs(outputs);
        err << "kelvane: error: " << e << std::endl;
        return 1;
    };
    try {
        // Hashes a part must skip although its own run is short enough.
        std::vector<uint64_t> blocked;
        const bool masks = s.unique || s.filter_cutoff < UINT32_MAX;
        if (masks) {
            // the counting rounds and the mapping visit every part: each is built once
            builder.kept.folder = temporary_folder_for(s.output_file_name, s.exalto_output);
            std::string e;
            builder.kept.fd = open_private_temporary(builder.kept.folder, kept_indexes_what, e);
            if (builder.kept.fd < 0) return fail(e);
            builder.saved.resize(n_parts);
            blocked = hashes_above(builder, parts, s.unique ? 1 : s.filter_cutoff);
        }

        // The parts still there from the counting rounds first, all in one
        // pass; then each part kept in its file in a pass of its own; without
        // the counting rounds, the parts built in turn, as many to a pass as
        // stay in memory.
        std::vector<size_t> remaining;
        if (builder.held < n_parts) remaining.push_back(builder.held);
        for (size_t p = 0; p < n_parts; ++p)
            if (p != builder.held) remaining.push_back(p);
        std::vector<size_t> last_pass;
        const auto next_pass = [&](parts_pass &pass) {
            // the indexes of the pass before are not needed again
            for (const size_t p : last_pass) builder.release(p);
            pass = parts_pass{};
            std::vector<size_t> rest;
            for (const size_t p : remaining) (builder.resident(p) ? pass.parts : rest).push_back(p);
            while ((pass.parts.empty() || !masks) && !rest.empty()) {
                const size_t p = rest.front();
                rest.erase(rest.begin());
                const seed_index &built = builder.get(p, !masks);
                // a part without seeds needs no pass
                if (built.table.n_records > 0) pass.parts.push_back(p);
                // a part only held is the last one of its pass
                if (!builder.in_memory_has(p) && built.table.n_records > 0) break;
            }
            remaining = rest;
            last_pass = pass.parts;
            for (const size_t p : pass.parts) pass.indexes.push_back(&builder.resident_index(p));
            pass.directory_room = builder.room - builder.in_memory_total;
            return !pass.parts.empty();
        };
        return map_parts_and_merge(
            s, plan, n_parts, next_pass, masks ? &blocked : nullptr, refs, outputs, inputs, messages, err, meter, [&] {
                discard_saved();
                // every part is built by now
                if (builder.seeds == 0) err << no_seeds_warning(false, s.filename) << std::endl;
            });
    } catch (const std::runtime_error &e) {
        return fail(e.what());
    } catch (...) {
        discard_saved();
        throw;
    }
}

int map_parts_and_merge(const run_settings &s, const seeding_plan &plan, const std::vector<size_t> &order,
                        const std::function<const seed_index &(size_t)> &index_of,
                        const std::vector<uint64_t> *blocked, const reference_names &refs, output_set &outputs,
                        const std::vector<input_file> &inputs, std::ostream &messages, std::ostream &err,
                        progress &meter, const std::function<void()> &after_passes) {
    size_t next = 0;
    const auto one_at_a_time = [&](parts_pass &pass) {
        if (next == order.size()) return false;
        const size_t p = order[next++];
        pass.parts = {p};
        pass.indexes = {&index_of(p)};
        return true;
    };
    return map_parts_and_merge(s, plan, order.size(), one_at_a_time, blocked, refs, outputs, inputs, messages, err,
                               meter, after_passes);
}

namespace {
// "part 2", "parts 4 and 1", "parts 4, 1 and 2"
std::string parts_text(const std::vector<size_t> &parts) {
    std::string text = parts.size() == 1 ? "part " : "parts ";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += std::to_string(parts[i] + 1);
    }
    return text;
}
}  // namespace

int map_parts_and_merge(const run_settings &s, const seeding_plan &plan, size_t n_parts,
                        const std::function<bool(parts_pass &)> &next_pass, const std::vector<uint64_t> *blocked,
                        const reference_names &refs, output_set &outputs, const std::vector<input_file> &inputs,
                        std::ostream &messages, std::ostream &err, progress &meter,
                        const std::function<void()> &after_passes) {
    // the time and progress of the mapping are those of all the passes
    progress_start_mapping(meter);
    // One private file for the lists of every part: the passes run one after
    // another, each appending its lists; a part keeps only their offsets.
    spill_file file;
    struct closer {
        spill_file &file;
        ~closer() { close_spill_file(file); }
    } const close_at_end{file};
    if (const std::string e = open_spill_file(file, temporary_folder_for(s.output_file_name, s.exalto_output));
        !e.empty())
        throw std::runtime_error(e);
    // the lists of the parts mapped; a part without seeds has none
    std::vector<std::unique_ptr<part_lists>> lists(n_parts);
    // A query file read whole in one chunk is read once for all the passes.
    query_chunk queries;
    query_reader_ptr queries_reader;
    if (struct stat st; ::stat(s.reads_filename.c_str(), &st) == 0 && st.st_size <= kept_queries_max) {
        std::string e;
        queries_reader = open_query_reader(s.reads_filename, e);
        if (!queries_reader) throw std::runtime_error(e);
        fingerprint_queries(*queries_reader);
        query_chunk more;
        const bool read_whole = read_query_chunk(*queries_reader, query_chunk_records, queries) &&
                                queries.size() > 0 && !read_query_chunk(*queries_reader, query_chunk_records, more) &&
                                query_reader_error(*queries_reader).empty();
        if (!read_whole) {
            clear_chunk(queries);
            queries_reader.reset();
        }
    }
    const query_chunk *whole = queries_reader ? &queries : nullptr;
    // the reader of a pass: the kept chunk's, or the file opened again
    const auto reader_of_pass = [&](query_reader_ptr &own) -> query_reader & {
        if (whole) return *queries_reader;
        std::string e;
        own = open_query_reader(s.reads_filename, e);
        if (!own) throw std::runtime_error(e);
        return *own;
    };

    std::ostream quiet(nullptr);
    progress silent;  // the records, counted once, are those of the merge pass
    const std::vector<uint64_t> none;
    const part_lists *first = nullptr;  // the first part mapped: every other maps its queries
    parts_pass pass;
    for (auto pass_start = std::chrono::steady_clock::now(); next_pass(pass);
         pass_start = std::chrono::steady_clock::now()) {
        // a part without seeds gives no query a NAM: no pass, nothing kept
        std::vector<size_t> mapped;
        std::vector<const seed_index *> indexes;
        for (size_t i = 0; i < pass.parts.size(); ++i)
            if (pass.indexes[i]->table.n_records > 0) {
                mapped.push_back(pass.parts[i]);
                indexes.push_back(pass.indexes[i]);
            }
        if (mapped.empty()) continue;
        query_reader_ptr own;
        query_reader &reader = reader_of_pass(own);
        std::vector<spill_writer> spills(mapped.size(), spill_writer{&file, {}, {}});
        begin_spill_pass(file);
        const std::vector<uint64_t> &skipped = blocked ? *blocked : none;
        fingerprint_directory directory;
        if (mapped.size() > 1) {
            std::vector<const vector_index *> tables;
            for (const seed_index *idx : indexes) tables.push_back(&idx->table);
            if (const uint64_t bytes = fingerprint_directory_bytes(tables); bytes > 0 && bytes <= pass.directory_room)
                directory = make_fingerprint_directory(tables, s.n_threads);
        }
        // a bad query record ends the run here, as it would end a single run's mapping
        const int status =
            mapped.size() == 1
                ? run_mapping(s, refs, part_lookups(plan, *indexes.front(), skipped), spill_sink(spills.front()),
                              {reader, whole}, quiet, err, silent, false)
                : run_mapping(s, refs,
                              parts_lookups(plan, indexes, &directory, skipped,
                                            [&spills](size_t i, const query_batch &b, query_nams *nams) {
                                                spill_batch(spills[i], b.first, nams, b.n);
                                            }),
                              spilled_sink(spills), {reader, whole}, quiet, err, silent, false);
        const std::string e = end_spill_pass(file);
        if (status != 0) {
            after_passes();
            discard_outputs(outputs);
            return status;
        }
        if (!e.empty()) throw std::runtime_error(e);
        for (size_t i = 0; i < mapped.size(); ++i)
            lists[mapped[i]] = std::make_unique<part_lists>(written_lists(std::move(spills[i])));
        const size_t p = mapped.front();
        if (first == nullptr) {
            first = lists[p].get();
        } else if (lists[p]->queries != first->queries) {
            throw std::runtime_error("query file '" + s.reads_filename + "' changed while the run read it again for each part: " +
                                     with_thousands(first->queries.queries) + " queries for the first part mapped, " +
                                     with_thousands(lists[p]->queries.queries) +
                                     (lists[p]->queries.queries == first->queries.queries ? " other ones" : "") +
                                     " for part " + std::to_string(p + 1) +
                                     " (a query file must stay as it is until the run ends)");
        }
        progress_stage(meter, parts_text(mapped) + " of " + std::to_string(n_parts) + " mapped",
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - pass_start).count());
    }
    after_passes();
    std::vector<const part_lists *> merged;
    for (const auto &l : lists)
        if (l) merged.push_back(l.get());
    query_reader_ptr own;
    query_reader &reader = reader_of_pass(own);
    return run_mapping(s, refs, merged_parts(merged, s.reads_filename), record_sink(s, outputs, inputs),
                       {reader, whole}, messages, err, meter);
}

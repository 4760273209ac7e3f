// Query mapping run.
#include "run/mapping.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <ostream>
#include <string_view>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "match/chains.hpp"
#include "match/nams.hpp"
#include "match/output.hpp"

namespace {

int worker_thread_number() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;  // without thread support the loop runs on the main thread
#endif
}

int worker_team_size() {
#ifdef _OPENMP
    return omp_get_num_threads();
#else
    return 1;
#endif
}

// The first exception thrown by a worker (such as running out of memory):
// it must not leave the parallel region, so it is kept and thrown again
// after the region.
struct worker_failure {
    std::atomic<bool> failed{false};
    std::mutex m;
    std::exception_ptr first;
    void keep(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(m);
        if (!first) first = e;
        failed.store(true);
    }
    void rethrow() {
        if (first) std::rethrow_exception(first);
    }
};

// The queries of each own_kind.
using own_counts = std::array<uint64_t, 4>;

// The stages of one query: its NAMs are found (the source: map_batch_nams,
// or the parts' lists merged), then the sink takes them: chained with
// --chain (chain_query), then formatted (format_query).

// The records of the cut and ordered NAM lists.
void format_query(const run_settings &s, const reference_names &refs, const std::string &acc, uint32_t query_length,
                  query_nams &nams, query_text &text) {
    cut_nams(nams.forward, s.max_lines, s.sort_on_score_set);
    cut_nams(nams.reverse, s.max_lines, s.sort_on_score_set);
    const idx_to_acc &acc_map = refs.acc_map;
    if (s.paf) {
        format_paf(nams.forward, acc, query_length, acc_map, refs.lengths, false, text.forward);
        format_paf(nams.reverse, acc, query_length, acc_map, refs.lengths, true, text.reverse);
        return;
    }
    format_nams(nams.forward, acc, acc_map, false, text.forward);
    // in split mode no header carries " Reverse"
    format_nams(nams.reverse, acc, acc_map, !s.exalto_output, text.reverse);
}

// Queries mapped together by one thread: their seed lookups are interleaved,
// so that short queries keep as many memory reads in flight as a long one.
// A batch closes at batch_queries queries or once it holds batch_bases
// bases; a long query thus makes a batch of its own.
constexpr size_t batch_queries = 16;
constexpr uint64_t batch_bases = 4096;

// The first record of every batch of the chunk, then the chunk's size.
std::vector<uint64_t> batch_bounds(const query_chunk &chunk, uint64_t begin, uint64_t end) {
    std::vector<uint64_t> bounds;
    for (uint64_t i = begin; i < end;) {
        bounds.push_back(i);
        uint64_t bases = 0;
        const uint64_t last = std::min<uint64_t>(end, i + batch_queries);
        while (i < last && bases < batch_bases) bases += chunk[i++].size;
    }
    bounds.push_back(end);
    return bounds;
}

// The records of the queries of a batch, for the record sink.
void format_batch(const batch_context &c, const query_batch &b, query_nams *nams, query_text *text) {
    const run_settings &s = c.s;
    const reference_names &refs = c.refs;
    const batch_query *queries = b.queries;
    for (size_t j = 0; j < b.n; ++j) {
        query_text &t = text[j];
        t = query_text{};
        const auto length = static_cast<uint32_t>(queries[j].sequence->size());
        t.bases = length;
        const std::string &acc = *queries[j].acc;
        if (const own_reference own = own_reference_of(c.m, refs.acc_map_to_idx, acc, queries[j].q_id);
            own.has && !s.unique) {
            const bool shared = refs.repeated != nullptr && refs.repeated->names.count(acc) > 0;
            t.own = !shared ? own_kind::only_one : own.by_record ? own_kind::own_record : own_kind::last_of_name;
        }
        if (s.chain)
            format_chain_paf(chain_query(c.m, refs.lengths, std::move(nams[j]), length), acc, length, refs.acc_map,
                             refs.lengths, t.forward);
        else
            format_query(s, refs, acc, length, nams[j], t);
    }
}

// The queries chunk[begin, end) (record i numbered first_q_id + i - begin)
// through source and sink into text[0, end - begin).
void map_batch(const batch_context &c, const nam_source &source, const nam_sink &sink, const query_chunk &chunk,
               uint64_t begin, uint64_t end, uint64_t first_q_id, query_text *text) {
    thread_local std::vector<std::string> accs, seqs;
    thread_local std::vector<batch_query> queries;
    thread_local std::vector<query_nams> nams;
    const size_t n = static_cast<size_t>(end - begin);
    accs.resize(n);
    seqs.resize(n);
    queries.resize(n);
    nams.resize(n);
    // the chunk holds the sequences packed
    for (size_t j = 0; j < n; ++j) {
        const query_view rec = chunk[begin + j];
        accs[j] = split_string(std::string(rec.name), " ");
        unpack_sequence(rec, seqs[j]);
        queries[j] = {&seqs[j], &accs[j], static_cast<uint32_t>(first_q_id + j)};
    }
    const query_batch b{queries.data(), n, first_q_id};
    source.lists(c, b, nams.data());
    sink.take(c, b, nams.data(), text);
    for (size_t j = 0; j < n; ++j) {
        // the lists of an unusually rich query, and a longer than usual
        // sequence, are not kept by the thread
        if (nams[j].forward.capacity() + nams[j].reverse.capacity() > (size_t{1} << 16)) nams[j] = query_nams{};
        if (seqs[j].capacity() > (size_t{1} << 20)) std::string().swap(seqs[j]);
    }
}

// Single-file mode: batches of records are taken one by one by whichever
// thread is free, and the records written in input order, so the file is the same for every
// thread count. A thread may run at most `window` records ahead of the
// oldest one not yet written, which bounds the memory held for reordering.
struct reorder_state {
    explicit reorder_state(size_t window) : slots(window), ready(window, 0) {}
    std::mutex m;
    std::condition_variable cv;
    uint64_t written = 0;
    std::vector<query_text> slots;
    std::vector<char> ready;
    std::atomic<bool> write_failed{false};  // set under m, so that no waiter misses it
};

// Returns false when a write failed: the run stops there, since nothing
// more would reach the output (a closed pipe, a full disk).
bool map_chunk_in_order(const batch_context &c, const nam_source &source, const nam_sink &sink,
                        const query_chunk &chunk, uint64_t records_before, progress &meter,
                        own_counts &own_accessions) {
    const run_settings &s = c.s;
    output_set *outputs = sink.outputs;
    const uint64_t n = chunk.size();
    // a batch fits in the window, so that the thread holding the oldest
    // record not yet written never waits
    reorder_state st(std::max<size_t>(64 * static_cast<size_t>(s.n_threads), batch_queries));
    const uint64_t window = st.slots.size();
    const std::vector<uint64_t> bounds = batch_bounds(chunk, 0, n);
    const uint64_t n_batches = bounds.size() - 1;
    std::atomic<uint64_t> next{0};
    worker_failure failure;
    const auto stopped = [&] { return failure.failed.load() || st.write_failed.load(); };
#pragma omp parallel num_threads(s.n_threads)
    {
        std::vector<query_text> texts;
        for (uint64_t b = next++; b < n_batches && !stopped(); b = next++) {
            try {
                const uint64_t first = bounds[b], end = bounds[b + 1];
                {
                    std::unique_lock<std::mutex> lock(st.m);
                    st.cv.wait(lock, [&] { return end <= st.written + window || stopped(); });
                    if (stopped()) break;
                }
                texts.resize(static_cast<size_t>(end - first));
                map_batch(c, source, sink, chunk, first, end, records_before + first, texts.data());
                {
                    std::lock_guard<std::mutex> lock(st.m);
                    for (uint64_t i = first; i < end; ++i) {
                        st.slots[i % window] = std::move(texts[i - first]);
                        st.ready[i % window] = 1;
                    }
                }
#pragma omp critical(datawrite)
                {
                    for (;;) {
                        query_text done;
                        {
                            std::lock_guard<std::mutex> lock(st.m);
                            const size_t slot = st.written % window;
                            if (st.written >= n || !st.ready[slot]) break;
                            done = std::move(st.slots[slot]);
                            st.ready[slot] = 0;
                            ++st.written;
                        }
                        // a sink without outputs kept the lists itself
                        if (outputs != nullptr &&
                            (!write_output(*outputs, 0, done.forward) || !write_output(*outputs, 0, done.reverse))) {
                            std::lock_guard<std::mutex> lock(st.m);
                            st.write_failed.store(true);
                            break;
                        }
                        progress_add(meter, 1, done.bases);
                        ++own_accessions[static_cast<size_t>(done.own)];
                    }
                }
            } catch (...) {
                failure.keep(std::current_exception());
                // the lock makes sure no waiter misses the news
                std::lock_guard<std::mutex> lock(st.m);
            }
            st.cv.notify_all();
        }
    }
    failure.rethrow();
    return !st.write_failed.load();
}

// Split mode: contiguous blocks per thread, each mapped batch by batch (each
// thread's pair of files receives its block in input order). Returns false when a write failed.
bool map_chunk_split(const batch_context &c, const nam_source &source, const nam_sink &sink, const query_chunk &chunk,
                     uint64_t records_before, progress &meter, own_counts &own_accessions) {
    const run_settings &s = c.s;
    output_set &outputs = *sink.outputs;
    const size_t n_threads = static_cast<size_t>(s.n_threads);
    worker_failure failure;
    std::atomic<bool> write_failed{false};
#pragma omp parallel num_threads(s.n_threads)
    {
        // The blocks of a static schedule: contiguous, in thread order, the
        // first (size mod threads) one record longer.
        const uint64_t t = static_cast<uint64_t>(worker_thread_number());
        const uint64_t team = static_cast<uint64_t>(worker_team_size());
        const uint64_t q = chunk.size() / team, r = chunk.size() % team;
        const uint64_t begin = t * q + std::min(t, r), end = begin + q + (t < r ? 1 : 0);
        const std::vector<uint64_t> bounds = batch_bounds(chunk, begin, end);
        std::vector<query_text> texts;
        for (size_t b = 0; b + 1 < bounds.size(); ++b) {
            if (failure.failed.load() || write_failed.load()) break;
            try {
                const uint64_t first = bounds[b], last = bounds[b + 1];
                texts.resize(static_cast<size_t>(last - first));
                map_batch(c, source, sink, chunk, first, last, records_before + first, texts.data());
                for (const query_text &text : texts) {
#pragma omp critical(datawrite)
                    {
                        if (write_output(outputs, t, text.forward) &&
                            write_output(outputs, n_threads + t, text.reverse))
                            progress_add(meter, 1, text.bases);
                        else
                            write_failed.store(true);
                        ++own_accessions[static_cast<size_t>(text.own)];
                    }
                    if (write_failed.load()) break;
                }
            } catch (...) {
                failure.keep(std::current_exception());
            }
        }
    }
    failure.rethrow();
    return !write_failed.load();
}

}  // namespace

namespace {
constexpr std::array<char, 256> make_complement_table() {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<char>(c);
    t['A'] = 'T';
    t['T'] = 'A';
    t['C'] = 'G';
    t['G'] = 'C';
    return t;
}
constexpr std::array<char, 256> complement = make_complement_table();

// What one mapping thread keeps from batch to batch, so that mapping a batch
// allocates nothing for its sequences and seeds once these have grown.
struct batch_scratch {
    std::string seq, seq_rc;
    seeding_buffers buffers;
    std::vector<mers_vector> mers;  // of query i: forward 2i, reverse complement 2i + 1
    std::vector<nam_query> queries;
};

// Storage for more than this many bases, left by an unusually long query, is
// given back rather than kept by the thread.
constexpr size_t kept_capacity = size_t{1} << 20;

void trim(batch_scratch &q) {
    if (q.seq.capacity() > kept_capacity) {
        std::string().swap(q.seq);
        std::string().swap(q.seq_rc);
        q.buffers = seeding_buffers{};
    }
    for (mers_vector &m : q.mers)
        if (m.capacity() > kept_capacity) mers_vector().swap(m);
}
}  // namespace

void reverse_complement_into(const std::string &read, std::string &rc) {
    rc.resize(read.size());
    const size_t n = read.size();
    for (size_t i = 0; i < n; ++i) rc[i] = complement[static_cast<unsigned char>(read[n - 1 - i])];
}

std::string reverse_complement(const std::string &read) {
    std::string rc;
    reverse_complement_into(read, rc);
    return rc;
}

own_reference own_reference_of(const matching_options &m, const acc_to_idx &acc_map_to_idx, const std::string &acc,
                               uint32_t q_id) {
    // the record's name is checked too: the file may have changed since the
    // references were read from it
    if (m.own_records != nullptr)
        if (const auto rec = m.own_records->find(q_id); rec != m.own_records->end() && rec->second == acc)
            return {true, q_id, true};
    if (const auto own = acc_map_to_idx.find(acc); own != acc_map_to_idx.end()) return {true, own->second, false};
    return {};
}

namespace {
// Seeds both strands of each of the n queries into q and points their lookups
// at nams.
void seed_batch(const matching_options &m, const seeding_plan &plan, const acc_to_idx &acc_map_to_idx,
                const batch_query *queries, size_t n, query_nams *nams, batch_scratch &q) {
    if (q.mers.size() < 2 * n) q.mers.resize(2 * n);
    q.queries.resize(2 * n);
    for (size_t j = 0; j < n; ++j) {
        q.seq.assign(*queries[j].sequence);
        seed_sequence_into(plan, q.seq, queries[j].q_id, q.buffers, q.mers[2 * j]);
        // taken after the forward seeding, which uppercased the sequence
        reverse_complement_into(q.seq, q.seq_rc);
        seed_sequence_into(plan, q.seq_rc, queries[j].q_id, q.buffers, q.mers[2 * j + 1]);
        // The own-accession test gives one answer for the whole query.
        const own_reference own = own_reference_of(m, acc_map_to_idx, *queries[j].acc, queries[j].q_id);
        const nam_query fw{&q.mers[2 * j], own.has, own.ref, &nams[j].forward};
        nam_query rc = fw;
        rc.mers = &q.mers[2 * j + 1];
        rc.nams = &nams[j].reverse;
        q.queries[2 * j] = fw;
        q.queries[2 * j + 1] = rc;
    }
}

// The lists of the n queries seeded in q, looked up in idx.
void look_up_batch(const matching_options &m, const seeding_plan &plan, const seed_index &idx, size_t n,
                   query_nams *nams, const batch_scratch &q) {
    if (m.unique)
        find_nams_unique_batch(q.queries.data(), 2 * n, idx.table, plan.k, m.notices, m.blocked);
    else
        find_nams_batch(q.queries.data(), 2 * n, idx.table, plan.k, m.filter_cutoff, m.blocked);
    for (size_t j = 0; j < n; ++j) {
        remove_duplicates_in_place(nams[j].forward);
        remove_duplicates_in_place(nams[j].reverse);
    }
}
}  // namespace

void map_batch_nams(const matching_options &m, const seeding_plan &plan, const seed_index &idx,
                    const acc_to_idx &acc_map_to_idx, const batch_query *queries, size_t n, query_nams *nams) {
    thread_local batch_scratch q;
    seed_batch(m, plan, acc_map_to_idx, queries, n, nams, q);
    look_up_batch(m, plan, idx, n, nams, q);
    trim(q);
}

void map_batch_nams_in_each(const matching_options &m, const seeding_plan &plan,
                            const std::vector<const seed_index *> &indexes, const fingerprint_directory *dir,
                            const acc_to_idx &acc_map_to_idx, const batch_query *queries, size_t n,
                            query_nams *nams, const std::function<void(size_t i, query_nams *nams)> &take) {
    thread_local batch_scratch q;
    seed_batch(m, plan, acc_map_to_idx, queries, n, nams, q);
    if (dir == nullptr || dir->n_entries == 0) {
        for (size_t i = 0; i < indexes.size(); ++i) {
            look_up_batch(m, plan, *indexes[i], n, nams, q);
            take(i, nams);
        }
        trim(q);
        return;
    }
    // the lists of every index at once: query j's in index i at i * n + j
    thread_local std::vector<query_nams> lists;
    thread_local std::vector<std::vector<nam> *> outs;
    thread_local std::vector<const vector_index *> tables;
    const size_t n_indexes = indexes.size();
    lists.resize(n_indexes * n);
    outs.resize(2 * n_indexes * n);
    tables.resize(n_indexes);
    for (size_t i = 0; i < n_indexes; ++i) {
        tables[i] = &indexes[i]->table;
        // the queries' strands as seeded: forward 2j, reverse complement 2j + 1
        for (size_t j = 0; j < n; ++j) {
            outs[i * 2 * n + 2 * j] = &lists[i * n + j].forward;
            outs[i * 2 * n + 2 * j + 1] = &lists[i * n + j].reverse;
        }
    }
    find_nams_batch_in_each(q.queries.data(), 2 * n, tables, *dir, plan.k, m.filter_cutoff, m.unique, m.blocked,
                            outs.data());
    trim(q);
    for (size_t i = 0; i < n_indexes; ++i) {
        query_nams *of_index = lists.data() + i * n;
        for (size_t j = 0; j < n; ++j) {
            remove_duplicates_in_place(of_index[j].forward);
            remove_duplicates_in_place(of_index[j].reverse);
        }
        take(i, of_index);
    }
    // the lists of an unusually rich query are not kept by the thread
    for (query_nams &l : lists)
        if (l.forward.capacity() + l.reverse.capacity() > (size_t{1} << 16)) l = query_nams{};
}

void map_query_nams(const matching_options &m, const seeding_plan &plan, const seed_index &idx,
                    const acc_to_idx &acc_map_to_idx, const std::string &sequence, const std::string &acc,
                    uint32_t q_id, query_nams &nams) {
    const batch_query query{&sequence, &acc, q_id};
    map_batch_nams(m, plan, idx, acc_map_to_idx, &query, 1, &nams);
}

std::vector<chain_line> chain_query(const matching_options &m, const std::vector<uint32_t> &ref_lengths,
                                    query_nams &&nams, uint32_t query_length) {
    chain_rules rules;
    rules.secondaries = m.secondaries;
    const std::vector<chain> fw = chain_strand(std::move(nams.forward), false, rules);
    const std::vector<chain> rc = chain_strand(std::move(nams.reverse), true, rules);
    return select_chains(fw, rc, query_length, ref_lengths, rules);
}

matching_options matching_options_of(const run_settings &s) {
    matching_options m;
    m.filter_cutoff = s.filter_cutoff;
    m.unique = s.unique;
    m.max_lines = s.max_lines;
    m.sort_on_score = s.sort_on_score_set;
    m.secondaries = s.secondaries;
    m.notices = messages_to_stderr(s) ? stderr : stdout;
    return m;
}

nam_source index_lookups(const seeding_plan &plan, const seed_index &idx) {
    nam_source source;
    source.lists = [&plan, &idx](const batch_context &c, const query_batch &b, query_nams *nams) {
        map_batch_nams(c.m, plan, idx, c.refs.acc_map_to_idx, b.queries, b.n, nams);
    };
    return source;
}

nam_source part_lookups(const seeding_plan &plan, const seed_index &idx, const std::vector<uint64_t> &blocked) {
    nam_source source;
    source.lists = [&plan, &idx, &blocked](const batch_context &c, const query_batch &b, query_nams *nams) {
        matching_options m = c.m;
        m.notices = nullptr;
        m.blocked = blocked.empty() ? nullptr : &blocked;
        map_batch_nams(m, plan, idx, c.refs.acc_map_to_idx, b.queries, b.n, nams);
    };
    return source;
}

nam_source parts_lookups(const seeding_plan &plan, const std::vector<const seed_index *> &indexes,
                         const fingerprint_directory *dir, const std::vector<uint64_t> &blocked,
                         const std::function<void(size_t i, const query_batch &b, query_nams *nams)> &take) {
    nam_source source;
    source.lists = [&plan, indexes, dir, &blocked, take](const batch_context &c, const query_batch &b,
                                                         query_nams *nams) {
        matching_options m = c.m;
        m.notices = nullptr;
        m.blocked = blocked.empty() ? nullptr : &blocked;
        map_batch_nams_in_each(m, plan, indexes, dir, c.refs.acc_map_to_idx, b.queries, b.n, nams,
                               [&](size_t i, query_nams *lists) { take(i, b, lists); });
        // every part's lists were taken
        for (size_t j = 0; j < b.n; ++j) {
            nams[j].forward.clear();
            nams[j].reverse.clear();
        }
    };
    return source;
}

nam_sink record_sink(const run_settings &s, output_set &outputs, const std::vector<input_file> &kept) {
    nam_sink sink;
    sink.take = format_batch;
    sink.outputs = &outputs;
    sink.split = s.exalto_output;
    sink.kept = kept;
    return sink;
}

namespace {
// The note at the end on the queries kept off a reference of their name
// (after "kelvane: note: "); empty when there were none.
std::string own_accession_note(const own_counts &counts) {
    const uint64_t shared = counts[static_cast<size_t>(own_kind::last_of_name)] +
                            counts[static_cast<size_t>(own_kind::own_record)];
    const uint64_t all = counts[static_cast<size_t>(own_kind::only_one)] + shared;
    if (all == 0) return {};
    std::string note = std::to_string(all) + (all == 1 ? " query carries the accession of a reference and was"
                                                       : " queries carry the accession of a reference and were") +
                       " not mapped to that reference";
    if (shared == 0) return note + " (a query is never mapped to the reference of its own name)";
    const bool one = shared == 1;
    const std::string own = std::string(one ? "its" : "their") + " own record (the query file is the reference file)";
    const std::string last = "the last reference of that name";
    note += "; " + (shared == all ? std::string(all == 1 ? "it carries" : "all carry")
                                  : std::to_string(shared) + " of them carry") +
            " a name of several references and " + (one ? "was" : "were") + " kept off only ";
    if (counts[static_cast<size_t>(own_kind::own_record)] == 0) return note + last + ", not the others";
    if (counts[static_cast<size_t>(own_kind::last_of_name)] == 0) return note + own + ", not the others";
    return note + last + " or " + own + ", not the others";
}

constexpr std::string_view split_prefix = "seeds_batch_";

// The name of a split output file: seeds_batch_<t>.txt or
// seeds_batch_<t>_rc.txt, t -1 or a thread number in plain decimal.
bool is_split_file_name(std::string_view name) {
    constexpr std::string_view suffix = ".txt", rc = "_rc";
    if (name.size() <= split_prefix.size() + suffix.size() || name.substr(0, split_prefix.size()) != split_prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    std::string_view t = name.substr(split_prefix.size(), name.size() - split_prefix.size() - suffix.size());
    if (t.size() > rc.size() && t.substr(t.size() - rc.size()) == rc) t.remove_suffix(rc.size());
    if (t == "-1") return true;
    return !t.empty() && (t.size() == 1 || t[0] != '0') &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

std::vector<std::string> output_paths(const run_settings &s) {
    if (!s.exalto_output) return {s.output_file_name};
    std::vector<std::string> paths(2 * static_cast<size_t>(s.n_threads));
    if (s.n_threads == 1) {
        paths[0] = s.output_file_name + "/" + std::string(split_prefix) + "-1.txt";
        paths[1] = s.output_file_name + "/" + std::string(split_prefix) + "-1_rc.txt";
        return paths;
    }
    for (int t = 0; t < s.n_threads; ++t) {
        paths[t] = s.output_file_name + "/" + std::string(split_prefix) + std::to_string(t) + ".txt";
        paths[s.n_threads + t] = s.output_file_name + "/" + std::string(split_prefix) + std::to_string(t) + "_rc.txt";
    }
    return paths;
}

int run_mapping(const run_settings &s, const reference_names &names, const nam_source &source, const nam_sink &sink,
                const mapping_queries &queries, std::ostream &out, std::ostream &err, progress &meter, bool notes) {
    // a run in parts started the clock before its first pass
    progress_start_mapping(meter);
    query_reader &reader = queries.reader;
    // lists made in other runs are told apart by the queries they were made of
    const bool fingerprints = source.check_queries || sink.queries_mapped;
    if (fingerprints && queries.whole == nullptr) fingerprint_queries(reader);
    query_chunk chunk;
    uint64_t records_before = 0;
    own_counts own_accessions{};
    bool stopped = false;

    // Reads compared with themselves are kept off their own records, so that
    // none is mapped onto itself where several reads carry one name.
    reference_names refs = names;
    refs.queries_are_references =
        !s.reference_is_index && query_file_is_reference_file(s.filename, s.reads_filename);
    const repeated_names repeated = s.unique ? repeated_names{}
                                             : find_repeated_names(refs.acc_map, refs.acc_map_to_idx, refs.acc_map.size());
    if (repeated.count > 0) refs.repeated = &repeated;
    if (repeated.count > 0 && notes) {
        err << "kelvane: note: "
            << repeated_names_note(repeated,
                                   (s.reference_is_index ? "index file '" : "reference file '") + s.filename + "'",
                                   refs.queries_are_references)
            << std::endl;
    }
    matching_options m = matching_options_of(s);
    if (refs.queries_are_references) m.own_records = &refs.acc_map;
    const batch_context c{s, refs, m};
    const bool split = sink.split && sink.outputs != nullptr;

    const auto map_chunk = [&](const query_chunk &q) {
        progress_break(meter);
        out << "Mapping chunk of " << q.size() << " query sequences... " << std::endl;
        const bool written = split ? map_chunk_split(c, source, sink, q, records_before, meter, own_accessions)
                                   : map_chunk_in_order(c, source, sink, q, records_before, meter, own_accessions);
        records_before += q.size();
        if (!written) stopped = true;
        return written;
    };
    if (queries.whole != nullptr) {
        map_chunk(*queries.whole);
    } else {
        while (read_query_chunk(reader, query_chunk_records, chunk)) {
            const bool written = map_chunk(chunk);
            clear_chunk(chunk);
            if (!written) break;
        }
    }
    progress_finish(meter);

    // The queries mapped: the sink may keep them; lists made earlier must be
    // of them (a failed write or a bad query record stops the run early and
    // is told instead).
    const query_fingerprint mapped = fingerprints ? query_reader_fingerprint(reader) : query_fingerprint{};
    if (sink.queries_mapped) sink.queries_mapped(mapped);
    if (source.check_queries && !stopped && query_reader_error(reader).empty())
        if (const std::string e = source.check_queries(mapped); !e.empty()) {
            if (sink.outputs != nullptr) discard_outputs(*sink.outputs);
            err << "kelvane: error: " << e << std::endl;
            return 1;
        }
    int status = 0;
    if (sink.outputs != nullptr)
        if (const std::string e = commit_outputs(*sink.outputs); !e.empty()) {
            err << "kelvane: error: " << e << std::endl;
            status = 1;
        }
    if (split) {
        // The directory holds one run's set: the files of an earlier run
        // with more threads (or one) are not left beside this run's.
        std::vector<std::string> own;
        for (const std::string &path : output_paths(s)) own.push_back(path.substr(path.rfind('/') + 1));
        const auto stale = [&](const std::string &name) {
            return is_split_file_name(name) && std::find(own.begin(), own.end(), name) == own.end();
        };
        size_t removed = 0;
        const std::string e = remove_stale_files(s.output_file_name, stale, sink.kept, removed);
        if (removed > 0)
            err << "kelvane: warning: removed " << removed << (removed == 1 ? " file" : " files")
                << " of an earlier run (" << split_prefix << "*.txt) from split output directory '"
                << s.output_file_name << "'" << std::endl;
        if (!e.empty()) {
            err << "kelvane: error: " << e << std::endl;
            status = 1;
        }
    }
    if (const std::string &e = query_reader_error(reader); !e.empty()) {
        err << "kelvane: error: " << e << std::endl;
        status = 1;
    }
    out << "Total time mapping: " << progress_elapsed(meter) << " s\n" << std::endl;
    // Otherwise two assemblies with the same contig names lose their
    // diagonals without a word.
    if (const std::string note = own_accession_note(own_accessions); notes && !note.empty())
        err << "kelvane: note: " << note << std::endl;
    return status;
}

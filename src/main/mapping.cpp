// Query mapping run.
#include "mapping.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "nams.hpp"
#include "output.hpp"

namespace {
// Maps the query file chunk by chunk with several threads and writes the records. Each record is
// seeded on both strands, its NAMs are found and ordered, and the result is formatted into two
// strings before any file is touched. In single-file mode a ring of slots puts the strings back
// into input order; in split mode each worker has its own pair of files. Outputs must be opened
// before the run; at its end they are closed, checked and renamed, while discarding them is for
// runs that stop earlier.
constexpr size_t n_q_chunk_size = 500000;
constexpr size_t output_buffer_bytes = 1 << 20;

// The number picks a worker's pair of files in split mode, so it must stay below the thread count
// of the loop.
int worker_thread_number() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;  // without thread support the loop runs on the main thread
#endif
}

// Only a regular file (or a new one) is written under a temporary name and
// renamed at the end; a device such as /dev/null is written directly.
bool write_through_temporary(const std::string &path) {
    struct stat st {};
    // A path that cannot be examined counts as new; if it is really unusable, opening the
    // temporary file reports it.
    if (stat(path.c_str(), &st) != 0) return true;
    return S_ISREG(st.st_mode);
}

// The NAM records of one query, ready to be written.
struct query_text {
    std::string forward;
    std::string reverse;
};

// Touches no shared output, so threads can run it side by side and only the writing needs a lock.
query_text map_and_format(const run_settings &s, const seeding_plan &plan, const seed_index &idx,
                          const reference_names &refs, const query_record &rec, uint32_t q_id) {
    const std::string acc = split_string(rec.name, " ");
    std::vector<nam> nams_fw, nams_rc;
    map_query(s, plan, idx, refs.acc_map_to_idx, rec.seq, acc, q_id, nams_fw, nams_rc);
    const idx_to_acc &acc_map = refs.acc_map;
    query_text text;
    if (s.paf) {
        const auto length = static_cast<uint32_t>(rec.seq.size());
        format_paf(nams_fw, acc, length, acc_map, refs.lengths, false, text.forward);
        format_paf(nams_rc, acc, length, acc_map, refs.lengths, true, text.reverse);
        return text;
    }
    format_nams(nams_fw, acc, acc_map, false, text.forward);
    // in split mode no header carries " Reverse"
    format_nams(nams_rc, acc, acc_map, !s.exalto_output, text.reverse);
    return text;
}

void write_text(std::ofstream &f, const std::string &text) {
    // A failed write is not reported here: it stays in the stream's state, which run_mapping tests
    // after closing.
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Single-file mode: records are taken one by one by whichever thread is
// free, and written in input order, so the file is the same for every
// thread count. A thread may run at most `window` records ahead of the
// oldest one not yet written, which bounds the memory held for reordering.
struct reorder_state {
    // The slots form a ring: record i uses slot i % window, so with a window of 64 records 3 and
    // 67 share slot 3.
    explicit reorder_state(size_t window) : slots(window), ready(window, 0) {}
    std::mutex m;
    std::condition_variable cv;
    // Both the number of records written in this chunk and the index of the next one to write.
    uint64_t written = 0;
    std::vector<query_text> slots;
    std::vector<char> ready;
};

void map_chunk_in_order(const run_settings &s, const seeding_plan &plan, const seed_index &idx,
                        const reference_names &refs, const std::vector<query_record> &chunk, uint64_t records_before,
                        std::ofstream &f) {
    const uint64_t n = chunk.size();
    // 4 threads give 256 slots: record 256 has to wait until record 0 has been taken for writing.
    reorder_state st(64 * static_cast<size_t>(s.n_threads));
    const uint64_t window = st.slots.size();
    // Handing out records one at a time keeps a few slow queries from holding up a whole block of
    // others.
    std::atomic<uint64_t> next{0};
#pragma omp parallel num_threads(s.n_threads)
    {
        for (uint64_t i = next++; i < n; i = next++) {
            {
                std::unique_lock<std::mutex> lock(st.m);
                // The oldest unwritten record has i equal to written and so always passes. That
                // thread can finish and move the window on, which is why the wait cannot block
                // every thread.
                st.cv.wait(lock, [&] { return i < st.written + window; });
            }
            // Query ids count through the whole run: after chunks totalling 1000 records, the next
            // chunk starts at id 1000.
            query_text text = map_and_format(s, plan, idx, refs, chunk[i],
                                             static_cast<uint32_t>(records_before + i));
            {
                std::lock_guard<std::mutex> lock(st.m);
                // The slot is free: the wait above passed only once record i - window had been
                // moved out of it.
                st.slots[i % window] = std::move(text);
                st.ready[i % window] = 1;
            }
#pragma omp critical(datawrite)
            {
                // Writes every consecutive record that is ready, not just this thread's own. If
                // record 1 finishes before record 0, its thread finds slot 0 empty and leaves; the
                // thread of record 0 then writes both.
                for (;;) {
                    query_text done;
                    {
                        std::lock_guard<std::mutex> lock(st.m);
                        const size_t slot = st.written % window;
                        if (st.written >= n || !st.ready[slot]) break;
                        // Moved out under the lock but written after it is released, so other
                        // threads can store results during the file write. The critical section
                        // keeps the writes themselves in order.
                        done = std::move(st.slots[slot]);
                        st.ready[slot] = 0;
                        ++st.written;
                    }
                    write_text(f, done.forward);
                    write_text(f, done.reverse);
                }
            }
            // Threads may be waiting for different records, so all of them have to check the
            // window again.
            st.cv.notify_all();
        }
    }
}

// Split mode: contiguous blocks per thread (each thread's pair of files
// receives its block in input order).
void map_chunk_split(const run_settings &s, const seeding_plan &plan, const seed_index &idx,
                     const reference_names &refs, const std::vector<query_record> &chunk, uint64_t records_before,
                     mapping_outputs &outputs) {
    const int64_t chunk_size = static_cast<int64_t>(chunk.size());
    const size_t n_threads = static_cast<size_t>(s.n_threads);
#pragma omp parallel for num_threads(s.n_threads) schedule(static)
    for (int64_t i = 0; i < chunk_size; ++i) {
        const query_text text =
            map_and_format(s, plan, idx, refs, chunk[static_cast<size_t>(i)],
                           static_cast<uint32_t>(records_before + static_cast<uint64_t>(i)));
        // The static schedule gives each worker one contiguous block, so the worker number alone
        // decides the files.
        const size_t t = static_cast<size_t>(worker_thread_number());
#pragma omp critical(datawrite)
        {
            write_text(*outputs.streams[t], text.forward);
            // With 4 threads, worker 1 writes to streams 1 and 5.
            write_text(*outputs.streams[n_threads + t], text.reverse);
        }
    }
}

}  // namespace

std::string reverse_complement(const std::string &read) {
    // AACG is first reversed to GCAA, then swapped base by base to CGTT. Only uppercase bases are
    // swapped, so lowercase input would come out merely reversed.
    std::string rc(read.rbegin(), read.rend());
    for (char &c : rc) {
        switch (c) {
            case 'A': c = 'T'; break;
            case 'T': c = 'A'; break;
            case 'C': c = 'G'; break;
            case 'G': c = 'C'; break;
            default: break;
        }
    }
    return rc;
}

void map_query(const run_settings &s, const seeding_plan &plan, const seed_index &idx,
               const acc_to_idx &acc_map_to_idx, const std::string &sequence, const std::string &acc,
               uint32_t q_id, std::vector<nam> &nams_fw, std::vector<nam> &nams_rc) {
    // A working copy, because seeding changes the sequence it is given and the caller's record is
    // const.
    std::string seq = sequence;
    const mers_vector query_mers = seed_sequence(plan, seq, q_id);
    // taken after the forward seeding, which uppercased the sequence
    std::string seq_rc = reverse_complement(seq);
    const mers_vector query_mers_rc = seed_sequence(plan, seq_rc, q_id);
    if (s.unique) {
        // This search uses neither the query's name nor the filter cutoff.
        nams_fw = find_nams_unique(query_mers, idx.table, s.k);
        nams_rc = find_nams_unique(query_mers_rc, idx.table, s.k);
    } else {
        nams_fw = find_nams(query_mers, idx.table, s.k, acc_map_to_idx, acc, s.filter_cutoff);
        nams_rc = find_nams(query_mers_rc, idx.table, s.k, acc_map_to_idx, acc, s.filter_cutoff);
    }
    // Each strand is ordered by itself, so the line limit is passed for each list and not for the
    // two together.
    order_nams(nams_fw, s.max_lines, s.sort_on_score_set);
    order_nams(nams_rc, s.max_lines, s.sort_on_score_set);
}

std::vector<std::string> output_paths(const run_settings &s) {
    if (!s.exalto_output) return {s.output_file_name};
    std::vector<std::string> paths(2 * static_cast<size_t>(s.n_threads));
    // A single thread gets the batch number -1 in its file names instead of 0.
    if (s.n_threads == 1) {
        paths[0] = s.output_file_name + "/seeds_batch_-1.txt";
        paths[1] = s.output_file_name + "/seeds_batch_-1_rc.txt";
        return paths;
    }
    // With 3 threads, batch 1 has its forward file at entry 1 and its reverse-complement file at
    // entry 4, the layout map_chunk_split relies on.
    for (int t = 0; t < s.n_threads; ++t) {
        paths[t] = s.output_file_name + "/seeds_batch_" + std::to_string(t) + ".txt";
        paths[s.n_threads + t] = s.output_file_name + "/seeds_batch_" + std::to_string(t) + "_rc.txt";
    }
    return paths;
}

std::string open_mapping_outputs(const run_settings &s, mapping_outputs &outputs) {
    outputs.paths = output_paths(s);
    for (const std::string &path : outputs.paths) {
        struct stat st {};
        // Checked by itself to give a plain message; outputs opened earlier in the loop are
        // discarded before returning.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            discard_mapping_outputs(outputs);
            return "cannot create output file '" + path + "': it is a directory";
        }
        // A run killed midway leaves no file under the final name that looks complete.
        const std::string open_path = write_through_temporary(path)
                                          ? path + ".kelvane-" + std::to_string(getpid()) + ".tmp"
                                          : path;
        auto buffer = std::make_unique<char[]>(output_buffer_bytes);
        auto stream = std::make_unique<std::ofstream>();
        // The buffer has to be set before the file is opened, as the standard library may ignore
        // it afterwards.
        stream->rdbuf()->pubsetbuf(buffer.get(), output_buffer_bytes);
        // Cleared so that a leftover value from an earlier call is not reported as the reason.
        errno = 0;
        stream->open(open_path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!stream->is_open()) {
            const std::string why = errno ? std::strerror(errno) : "unknown error";
            discard_mapping_outputs(outputs);
            return "cannot create output file '" + path + "': " + why;
        }
        // Entered only after a successful open, so discarding removes just the files opened here.
        // The three lists grow together and share their positions with paths.
        outputs.open_paths.push_back(open_path);
        outputs.streams.push_back(std::move(stream));
        outputs.buffers.push_back(std::move(buffer));
    }
    return {};
}

void discard_mapping_outputs(mapping_outputs &outputs) {
    for (size_t i = 0; i < outputs.streams.size(); ++i) {
        outputs.streams[i]->close();
        // A path written directly, such as a device, has equal names and must not be removed.
        if (outputs.open_paths[i] != outputs.paths[i]) std::remove(outputs.open_paths[i].c_str());
    }
    // The streams go before the buffers they use. With the lists empty, a second call does
    // nothing.
    outputs.streams.clear();
    outputs.buffers.clear();
    outputs.open_paths.clear();
}

// Works through the chunks one after another, each fully written before the next is read, then
// finishes the files. Errors found on the way are gathered and reported at the end.
int run_mapping(const run_settings &s, const seeding_plan &plan, const seed_index &idx,
                const reference_names &refs, query_reader &reader,
                mapping_outputs &outputs, std::ostream &out, std::ostream &err) {
    const auto start = std::chrono::system_clock::now();
    std::vector<query_record> chunk;
    uint64_t records_before = 0;

    while (read_query_chunk(reader, n_q_chunk_size, chunk)) {
        out << "Mapping chunk of " << chunk.size() << " query sequences... " << std::endl;
        if (s.exalto_output)
            map_chunk_split(s, plan, idx, refs, chunk, records_before, outputs);
        else
            map_chunk_in_order(s, plan, idx, refs, chunk, records_before, *outputs.streams[0]);
        records_before += chunk.size();
        // Swapping with an empty vector gives the memory back before the next read; clear() would
        // keep the capacity.
        std::vector<query_record>().swap(chunk);
    }

    // Every file gets its final name, also after an error: the records
    // written before it stay available, and the exit status tells the failure.
    std::vector<std::string> failed;  // one line tells them all
    std::string rename_error;
    for (size_t i = 0; i < outputs.streams.size(); ++i) {
        outputs.streams[i]->close();
        // Tested after closing, since closing flushes the last buffered bytes and can itself fail.
        // Earlier write errors also still show, as the stream keeps its failed state.
        if (outputs.streams[i]->fail()) failed.push_back(outputs.paths[i]);
        if (outputs.open_paths[i] != outputs.paths[i] &&
            std::rename(outputs.open_paths[i].c_str(), outputs.paths[i].c_str()) != 0 &&
            rename_error.empty())
            rename_error = "cannot rename '" + outputs.open_paths[i] + "' to '" + outputs.paths[i] +
                           "': " + std::strerror(errno);
    }
    int status = 0;
    // Three failed files give the first path followed by "and 2 more". A write error takes the
    // place of a rename error in the message.
    if (!failed.empty()) {
        err << "kelvane: error: cannot write output file '" << failed[0] << "'";
        if (failed.size() > 1) err << " and " << failed.size() - 1 << " more";
        err << " (disk full or write error)" << std::endl;
        status = 1;
    } else if (!rename_error.empty()) {
        err << "kelvane: error: " << rename_error << std::endl;
        status = 1;
    }
    // The reading loop ends without telling why, so the reader is asked here whether it stopped on
    // an error. This is reported in addition to any output error.
    if (const std::string &e = query_reader_error(reader); !e.empty()) {
        err << "kelvane: error: " << e << std::endl;
        status = 1;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now() - start);
    out << "Total time mapping: " << static_cast<double>(ns.count()) / 1000000000.0 << " s\n"
        << std::endl;
    return status;
}

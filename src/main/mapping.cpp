// Query mapping run.
#include "mapping.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "nams.hpp"
#include "output.hpp"

namespace {
constexpr size_t n_q_chunk_size = 500000;
constexpr size_t output_buffer_bytes = 1 << 20;

int worker_thread_number() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;  // without thread support the loop runs on the main thread
#endif
}
}  // namespace

std::string reverse_complement(const std::string &read) {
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
    std::string seq = sequence;
    const mers_vector query_mers = seed_sequence(plan, seq, q_id);
    // taken after the forward seeding, which uppercased the sequence
    std::string seq_rc = reverse_complement(seq);
    const mers_vector query_mers_rc = seed_sequence(plan, seq_rc, q_id);
    if (s.unique) {
        nams_fw = find_nams_unique(query_mers, idx.flat, idx.table, s.k);
        nams_rc = find_nams_unique(query_mers_rc, idx.flat, idx.table, s.k);
    } else {
        nams_fw = find_nams(query_mers, idx.flat, idx.table, s.k, acc_map_to_idx, acc, s.filter_cutoff);
        nams_rc = find_nams(query_mers_rc, idx.flat, idx.table, s.k, acc_map_to_idx, acc, s.filter_cutoff);
    }
    order_nams(nams_fw, s.max_lines, s.sort_on_score_set);
    order_nams(nams_rc, s.max_lines, s.sort_on_score_set);
}

std::vector<std::string> output_paths(const run_settings &s) {
    if (!s.exalto_output) return {s.output_file_name};
    std::vector<std::string> paths(2 * static_cast<size_t>(s.n_threads));
    if (s.n_threads == 1) {
        paths[0] = s.output_file_name + "/seeds_batch_-1.txt";
        paths[1] = s.output_file_name + "/seeds_batch_-1_rc.txt";
        return paths;
    }
    for (int t = 0; t < s.n_threads; ++t) {
        paths[t] = s.output_file_name + "/seeds_batch_" + std::to_string(t) + ".txt";
        paths[s.n_threads + t] = s.output_file_name + "/seeds_batch_" + std::to_string(t) + "_rc.txt";
    }
    return paths;
}

std::string open_mapping_outputs(const run_settings &s, mapping_outputs &outputs) {
    outputs.paths = output_paths(s);
    for (const std::string &path : outputs.paths) {
        auto buffer = std::make_unique<char[]>(output_buffer_bytes);
        auto stream = std::make_unique<std::ofstream>();
        stream->rdbuf()->pubsetbuf(buffer.get(), output_buffer_bytes);
        errno = 0;
        stream->open(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!stream->is_open()) {
            return "cannot create output file '" + path + "': " +
                   (errno ? std::strerror(errno) : "unknown error");
        }
        outputs.streams.push_back(std::move(stream));
        outputs.buffers.push_back(std::move(buffer));
    }
    return {};
}

int run_mapping(const run_settings &s, const seeding_plan &plan, const seed_index &idx,
                const idx_to_acc &acc_map, const acc_to_idx &acc_map_to_idx, query_reader &reader,
                mapping_outputs &outputs, std::ostream &out, std::ostream &err) {
    const auto start = std::chrono::system_clock::now();
    const int n_threads = s.n_threads;
    std::vector<query_record> chunk;
    uint64_t records_before = 0;
    size_t failed_stream = outputs.streams.size();  // first stream whose write failed

    while (read_query_chunk(reader, n_q_chunk_size, chunk)) {
        out << "Mapping chunk of " << chunk.size() << " query sequences... " << std::endl;
        const int64_t chunk_size = static_cast<int64_t>(chunk.size());
#pragma omp parallel for num_threads(n_threads) schedule(static)
        for (int64_t i = 0; i < chunk_size; ++i) {
            const query_record &rec = chunk[static_cast<size_t>(i)];
            const auto q_id = static_cast<uint32_t>(records_before + static_cast<uint64_t>(i));
            const std::string acc = split_string(rec.name, " ");
            std::vector<nam> nams_fw, nams_rc;
            map_query(s, plan, idx, acc_map_to_idx, rec.seq, acc, q_id, nams_fw, nams_rc);
#pragma omp critical(datawrite)
            {
                if (!s.exalto_output) {
                    std::ofstream &f = *outputs.streams[0];
                    output_nams(nams_fw, f, acc, acc_map, false);
                    output_nams(nams_rc, f, acc, acc_map, true);
                    if (!f && failed_stream > 0) failed_stream = 0;
                } else {
                    const size_t t = static_cast<size_t>(worker_thread_number());
                    std::ofstream &f = *outputs.streams[t];
                    std::ofstream &f_rc = *outputs.streams[static_cast<size_t>(n_threads) + t];
                    output_nams(nams_fw, f, acc, acc_map, false);
                    output_nams(nams_rc, f_rc, acc, acc_map, false);
                    if (!f) failed_stream = std::min(failed_stream, t);
                    if (!f_rc) failed_stream = std::min(failed_stream, static_cast<size_t>(n_threads) + t);
                }
            }
        }
        records_before += chunk.size();
        std::vector<query_record>().swap(chunk);
    }

    for (size_t i = 0; i < outputs.streams.size(); ++i) {
        outputs.streams[i]->close();
        if (outputs.streams[i]->fail()) failed_stream = std::min(failed_stream, i);
    }
    int status = 0;
    if (failed_stream < outputs.streams.size()) {
        err << "kelvane: error: cannot write output file '" << outputs.paths[failed_stream]
            << "' (disk full or write error)" << std::endl;
        status = 1;
    }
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

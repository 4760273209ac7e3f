// Match quality on simulated reads whose names carry their origin
// (r<i>;<accession>;<start>;<end>;<strand>):
//
//   quality kelvane [kelvane options] <ref.fa> <reads.fa>
//       the fraction of reads whose best NAM (highest score over both strands)
//       lies on the true strand and overlaps the true origin;
//   quality paf <reads.fa> <mappings.paf>
//       the same for the primary mapping of each read;
//   quality mapq <reads.fa> <mappings.paf> <min_mapq>
//       the fraction of primary mappings of mapping quality min_mapq or more
//       that are not on the true origin, and their number;
//   quality seeds [kelvane options] <ref.fa>
//       the seeds of the reference's index with those options, its bases and
//       the seeds per base.
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include "kelvane.hpp"

namespace {

struct origin {
    std::string acc;
    uint64_t start = 0, end = 0;
    bool reverse = false;
    // Stays false for a name that is not in the simulator's form; the callers leave such reads out
    // of their counts.
    bool ok = false;
};

// Splits the name at semicolons: r7;chr1;100;600;- gives accession chr1, start 100, end 600 and
// the reverse strand.
origin parse_origin(const std::string &name) {
    origin o;
    std::vector<std::string> f;
    std::stringstream ss(name);
    for (std::string part; std::getline(ss, part, ';');) f.push_back(part);
    // Any other number of fields means the name carries no origin, and o goes back with ok still
    // false.
    if (f.size() != 5) return o;
    o.acc = f[1];
    o.start = std::stoull(f[2]);
    o.end = std::stoull(f[3]);
    o.reverse = f[4] == "-";
    o.ok = true;
    return o;
}

// Both intervals exclude their end, and one shared base is enough. For an origin of 100 to 200, a
// match from 199 to 300 overlaps and one from 200 to 300 does not.
bool overlaps(const origin &o, const std::string &acc, uint64_t s, uint64_t e) {
    return acc == o.acc && s < o.end && e > o.start;
}

// The settings of a command line (the options of args, then those of argv
// from its third word on) and the references it names: 0, or the exit status.
struct command_run {
    run_settings s;
    seeding_plan plan;
    references refs;
    idx_to_acc acc_map;
    acc_to_idx acc_idx;
};
int read_command(std::vector<const char *> args, int argc, char **argv, command_run &run) {
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    std::ostringstream sink;
    if (read_settings(static_cast<int>(args.size()), args.data(), run.s, sink, std::cerr) >= 0) return 2;
    run.plan = plan_seeding(run.s);
    if (const std::string e = read_references(run.refs, run.acc_map, run.acc_idx, run.s.filename); !e.empty()) {
        std::cerr << "quality: " << e << "\n";
        return 1;
    }
    return 0;
}

int quality_kelvane(int argc, char **argv) {
    command_run run;
    if (const int status = read_command({"kelvane", "-L", "1", "-S"}, argc, argv, run); status != 0) return status;
    const run_settings &s = run.s;
    const seeding_plan &plan = run.plan;
    references &refs = run.refs;
    const idx_to_acc &acc_map = run.acc_map;
    const acc_to_idx &acc_idx = run.acc_idx;
    std::ostringstream sink;
    std::string index_error;
    const seed_index idx = run_index_build(plan, refs, s.n_threads, sink, index_error, nullptr, true);
    std::string error;
    query_reader_ptr reader = open_query_reader(s.reads_filename, error);
    if (!reader) {
        std::cerr << "quality: " << error << "\n";
        return 1;
    }
    std::vector<query_record> chunk;
    uint64_t total = 0, correct = 0, before = 0;
    while (read_query_chunk(*reader, 500000, chunk)) {
        const int64_t n = static_cast<int64_t>(chunk.size());
#pragma omp parallel for schedule(dynamic, 16) reduction(+ : total, correct) num_threads(s.n_threads)
        for (int64_t i = 0; i < n; ++i) {
            const query_record &rec = chunk[static_cast<size_t>(i)];
            const origin o = parse_origin(rec.name);
            if (!o.ok) continue;
            ++total;
            const matching_options m = matching_options_of(s);
            query_nams nams;
            map_query_nams(m, plan, idx, acc_idx, rec.seq, split_string(rec.name, " "),
                           static_cast<uint32_t>(before + static_cast<uint64_t>(i)), nams);
            // the NAMs the program would write, best first
            cut_nams(nams.forward, m.max_lines, m.sort_on_score);
            cut_nams(nams.reverse, m.max_lines, m.sort_on_score);
            const std::vector<nam> &fw = nams.forward, &rc = nams.reverse;
            const nam *best = nullptr;
            bool best_rc = false;
            if (!fw.empty()) best = &fw[0];
            if (!rc.empty() && (best == nullptr || nam_score(rc[0]) > nam_score(*best))) {
                best = &rc[0];
                best_rc = true;
            }
            if (best != nullptr && best_rc == o.reverse &&
                overlaps(o, acc_map.at(best->ref_id), best->ref_s, best->ref_e))
                ++correct;
        }
        before += chunk.size();
    }
    std::cout << (total ? static_cast<double>(correct) / static_cast<double>(total) : 0.0) << "\n";
    return 0;
}

// The index's records counted exactly (the size line of a run rounds them
// to whole megabytes).
int quality_seeds(int argc, char **argv) {
    command_run run;
    if (const int status = read_command({"kelvane", "-i"}, argc, argv, run); status != 0) return status;
    uint64_t bases = 0;
    for (const auto &entry : run.refs) bases += entry.second.size();
    std::ostringstream sink;
    std::string index_error;
    const seed_index idx = run_index_build(run.plan, run.refs, run.s.n_threads, sink, index_error, nullptr, false);
    if (!index_error.empty()) {
        std::cerr << "quality: " << index_error << "\n";
        return 1;
    }
    const uint64_t n = idx.table.n_records;
    std::cout << n << " " << bases << " " << (bases ? static_cast<double>(n) / static_cast<double>(bases) : 0.0)
              << "\n";
    return 0;
}

int quality_paf(const std::string &reads_path, const std::string &paf_path) {
    std::string error;
    query_reader_ptr reader = open_query_reader(reads_path, error);
    if (!reader) {
        std::cerr << "quality: " << error << "\n";
        return 1;
    }
    std::unordered_map<std::string, bool> correct;
    std::vector<query_record> chunk;
    while (read_query_chunk(*reader, 500000, chunk))
        for (const auto &rec : chunk)
            if (parse_origin(rec.name).ok) correct[rec.name] = false;
    std::ifstream paf(paf_path);
    for (std::string line; std::getline(paf, line);) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
        if (f.size() < 12 || line.find("tp:A:P") == std::string::npos) continue;
        const origin o = parse_origin(f[0]);
        if (!o.ok) continue;
        if ((f[4] == "-") == o.reverse && overlaps(o, f[5], std::stoull(f[7]), std::stoull(f[8])))
            correct[f[0]] = true;
    }
    uint64_t good = 0;
    for (const auto &[name, ok] : correct) good += ok;
    std::cout << (correct.empty() ? 0.0 : static_cast<double>(good) / static_cast<double>(correct.size())) << "\n";
    return 0;
}

// Primary lines with a mapping quality of at least min_mapq: how many, and
// the fraction of them off the true origin.
int quality_mapq(const std::string &paf_path, int min_mapq) {
    std::ifstream paf(paf_path);
    uint64_t confident = 0, wrong = 0;
    for (std::string line; std::getline(paf, line);) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
        // The column count is tested first, so that f[11], the mapping quality, is read only where
        // it exists.
        if (f.size() < 12 || line.find("tp:A:P") == std::string::npos || std::stoi(f[11]) < min_mapq) continue;
        const origin o = parse_origin(f[0]);
        if (!o.ok) continue;
        // Counts lines, not reads: a read with two confident primary lines counts twice, and one
        // without a mapping not at all.
        ++confident;
        if (!((f[4] == "-") == o.reverse && overlaps(o, f[5], std::stoull(f[7]), std::stoull(f[8])))) ++wrong;
    }
    std::cout << (confident ? static_cast<double>(wrong) / static_cast<double>(confident) : 0.0) << " " << confident
              << "\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "kelvane" && argc >= 4) return quality_kelvane(argc, argv);
    if (mode == "paf" && argc == 4) return quality_paf(argv[2], argv[3]);
    if (mode == "seeds" && argc >= 3) return quality_seeds(argc, argv);
    if (mode == "mapq" && argc == 5) return quality_mapq(argv[3], std::stoi(argv[4]));
    std::cerr << "usage: quality kelvane [options] <ref.fa> <reads.fa>\n"
                 "       quality paf <reads.fa> <mappings.paf>\n"
                 "       quality mapq <reads.fa> <mappings.paf> <min_mapq>\n"
                 "       quality seeds [options] <ref.fa>\n";
    return 2;
}

// Deterministic benchmark data: synthetic genomes and simulated reads.
//
//   simulate genome <out.fa> <megabases> <seed>
//   simulate long   <ref.fa> <out.fa> <coverage> <mean_length> <error_rate> <seed>
//   simulate short  <ref.fa> <out.fa> <reads> <length> <substitution_rate> <seed>
//   simulate repeat <ref.fa> <queries.fa> <seed>
//   simulate human  <out.fa> <seed> <threads>
//
// Long reads carry their origin in the name: r<i>;<accession>;<start>;<end>;<strand>
// (0-based, end exclusive, on the reference). Half of them are reverse-complemented. Errors are
// substitutions, insertions and deletions in equal parts.
//
// The repeat case is the worst case for merging hits: a reference "repeat" of
// 999 copies of one 5 kb random segment, each after its own 2 kb of random
// sequence, and a reference "unique" of 5 Mb of random sequence; 20 exact
// queries of 4 kb cut from the segment (every seed then has 999 hits, just
// under the default -C 1000) and 20 from the unique sequence.
//
// The human case is a genome of human size and shape: 24 chromosomes with the
// lengths of a human assembly scaled to 3.1 Gb in all, about 5 % copies of a
// few repeat families, runs of N. Each chromosome has its own generator, so
// the file is the same for any number of threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "kelvane.hpp"

namespace {

// splitmix64: small, seeded and the same on every machine.
struct rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    double normal() {
        const double u1 = uniform() + 1e-300, u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
};

const char bases[] = "ACGT";

struct contig {
    std::string name;
    std::string seq;
};

std::vector<contig> read_fasta(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "simulate: cannot open " << path << "\n";
        std::exit(1);
    }
    std::vector<contig> contigs;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '>') {
            const std::string header = line.substr(1);
            contigs.push_back({header.substr(0, header.find(' ')), {}});
        } else if (!contigs.empty()) {
            for (char &c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            contigs.back().seq += line;
        }
    }
    return contigs;
}

// A FASTA record with lines of 80 bases, appended to out.
void append_record(std::string &out, const std::string &name, const std::string &seq) {
    out.reserve(out.size() + name.size() + 2 + seq.size() + seq.size() / 80 + 1);
    out.append(1, '>').append(name).append(1, '\n');
    for (size_t p = 0; p < seq.size(); p += 80) out.append(seq, p, 80).append(1, '\n');
}

void write_record(std::ostream &out, const std::string &name, const std::string &seq) {
    std::string text;
    append_record(text, name, seq);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string mutate(const std::string &s, double rate, bool indels, rng &r) {
    std::string out;
    out.reserve(s.size() + s.size() / 10);
    for (const char c : s) {
        if (r.uniform() >= rate) {
            out += c;
            continue;
        }
        const uint64_t kind = indels ? r.below(3) : 0;
        if (kind == 0) {
            char b;
            do b = bases[r.below(4)]; while (b == c);
            out += b;
        } else if (kind == 1) {
            out += c;
            out += bases[r.below(4)];
        }  // kind 2: deletion
    }
    return out;
}

// Random sequence with copies of a pool of repeat elements (about 10 % of the
// genome, 2 to 15 % diverged) and runs of N, in chromosomes of at most 50 Mb.
int make_genome(const std::string &out_path, double megabases, uint64_t seed) {
    rng r{seed};
    const uint64_t total = static_cast<uint64_t>(megabases * 1e6);
    std::vector<std::string> repeats(300);
    for (auto &rep : repeats) {
        rep.resize(300 + r.below(5700));
        for (char &c : rep) c = bases[r.below(4)];
    }
    std::ofstream out(out_path);
    const uint64_t chrom_len = 50000000;
    for (uint64_t done = 0, chrom = 1; done < total; ++chrom) {
        const uint64_t len = std::min(chrom_len, total - done);
        std::string seq;
        seq.reserve(len);
        while (seq.size() < len) {
            const double u = r.uniform();
            if (u < 0.02) {
                const std::string &rep = repeats[r.below(repeats.size())];
                std::string copy = mutate(rep, 0.02 + 0.13 * r.uniform(), true, r);
                if (r.below(2)) copy = reverse_complement(copy);
                seq += copy;
            } else if (u < 0.0202) {
                seq.append(100 + r.below(4900), 'N');
            } else {
                for (int j = 0; j < 1000; ++j) seq += bases[r.below(4)];
            }
        }
        seq.resize(len);
        std::string name = "chr";
        name.append(std::to_string(chrom)).append(" synthetic");
        write_record(out, name, seq);
        done += len;
    }
    return out ? 0 : 1;
}

// Picks a reference position uniformly over all contigs.
std::pair<size_t, uint64_t> pick_origin(const std::vector<contig> &ref, uint64_t total, rng &r) {
    uint64_t p = r.below(total);
    for (size_t c = 0; c < ref.size(); ++c) {
        if (p < ref[c].seq.size()) return {c, p};
        p -= ref[c].seq.size();
    }
    return {0, 0};
}

int make_reads(bool long_reads, const std::string &ref_path, const std::string &out_path,
               double amount, double length, double rate, uint64_t seed) {
    rng r{seed};
    const std::vector<contig> ref = read_fasta(ref_path);
    uint64_t total = 0;
    for (const auto &c : ref) total += c.seq.size();
    const uint64_t n_reads =
        long_reads ? static_cast<uint64_t>(amount * static_cast<double>(total) / length) : static_cast<uint64_t>(amount);
    std::ofstream out(out_path);
    for (uint64_t i = 0; i < n_reads;) {
        uint64_t len = static_cast<uint64_t>(length);
        if (long_reads) {
            // log-normal lengths around the mean, between 500 b and 40 kb
            const double l = length * std::exp(0.35 * r.normal() - 0.06125);
            len = static_cast<uint64_t>(std::min(40000.0, std::max(500.0, l)));
        }
        const auto [c, start] = pick_origin(ref, total, r);
        const std::string &seq = ref[c].seq;
        if (start + len > seq.size()) continue;
        std::string read = seq.substr(start, len);
        if (read.find('N') != std::string::npos) continue;
        read = mutate(read, rate, long_reads, r);
        const bool reverse = long_reads && r.below(2) == 1;
        if (reverse) read = reverse_complement(read);
        std::string name = "r";
        for (const std::string &part : {std::to_string(i), ref[c].name, std::to_string(start),
                                         std::to_string(start + len), std::string(reverse ? "-" : "+")})
            name.append(part).append(";");
        name.pop_back();
        write_record(out, name, read);
        ++i;
    }
    return out ? 0 : 1;
}

int make_repeat(const std::string &ref_path, const std::string &query_path, uint64_t seed) {
    rng r{seed};
    const auto random_seq = [&r](size_t len) {
        std::string s(len, 'A');
        for (char &c : s) c = bases[r.below(4)];
        return s;
    };
    const size_t copies = 999, segment_len = 5000, spacer_len = 2000, query_len = 4000;
    const std::string segment = random_seq(segment_len);
    std::string repeat;
    repeat.reserve(copies * (spacer_len + segment_len));
    for (size_t c = 0; c < copies; ++c) repeat += random_seq(spacer_len) + segment;
    const std::string unique = random_seq(5000000);
    std::ofstream ref(ref_path);
    write_record(ref, "repeat", repeat);
    write_record(ref, "unique", unique);
    std::ofstream queries(query_path);
    // Named like the long reads, by their place in the first copy.
    for (int i = 0; i < 40; ++i) {
        const bool in_repeat = i < 20;
        const size_t start = in_repeat ? spacer_len + r.below(segment_len - query_len + 1)
                                       : r.below(unique.size() - query_len + 1);
        std::string name = "r";
        for (const std::string &part : {std::to_string(i), std::string(in_repeat ? "repeat" : "unique"),
                                         std::to_string(start), std::to_string(start + query_len)})
            name.append(part).append(";");
        name.append("+");
        write_record(queries, name, (in_repeat ? repeat : unique).substr(start, query_len));
    }
    return ref && queries ? 0 : 1;
}


// The chromosome lengths of a human assembly (1 to 22, X, Y).
constexpr uint64_t human_lengths[24] = {
    248956422, 242193529, 198295559, 190214555, 181538259, 170805979, 159345973, 145138636,
    138394717, 133797422, 135086622, 133275309, 114364328, 107043718, 101991189, 90338345,
    83257441,  80373285,  58617616,  64444167,  46709983,  50818468,  156040895, 57227415};

constexpr uint64_t human_total = 3100000000;
constexpr double human_repeat_fraction = 0.05;

// Appends len random bases, 32 from each draw.
void append_random(std::string &seq, uint64_t len, rng &r) {
    while (len > 0) {
        uint64_t word = r.next();
        const uint64_t n = std::min<uint64_t>(len, 32);
        for (uint64_t j = 0; j < n; ++j, word >>= 2) seq += bases[word & 3];
        len -= n;
    }
}

struct chromosome_stats {
    uint64_t repeat_bases = 0;
    uint64_t n_bases = 0;
};

// One chromosome of the human case: 10 kb of N at both ends, a centromeric run
// of N of 0.1 to 1 Mb a third to a half along, short runs of N here and there,
// and copies of the repeat families (5'-truncated now and then, 2 to 15 %
// diverged, either strand) among random sequence, until the copies make up
// about human_repeat_fraction of it.
std::string make_human_chromosome(uint64_t len, const std::vector<std::string> &families, rng &r,
                                  chromosome_stats &stats) {
    const uint64_t telomere = 10000;
    const uint64_t centromere_at = len / 3 + r.below(len / 6);
    const uint64_t centromere_len = 100000 + r.below(900000);
    bool centromere_done = false;
    std::string seq;
    seq.reserve(len + 10000);
    seq.append(telomere, 'N');
    while (seq.size() < len - telomere) {
        if (!centromere_done && seq.size() >= centromere_at) {
            seq.append(centromere_len, 'N');
            centromere_done = true;
            continue;
        }
        const double u = r.uniform();
        if (u < 0.0002) {
            seq.append(100 + r.below(4900), 'N');
        } else if (u < 0.5 && static_cast<double>(stats.repeat_bases) <
                                  human_repeat_fraction * static_cast<double>(seq.size())) {
            const std::string &family = families[r.below(families.size())];
            size_t from = 0;
            if (family.size() > 1000 && r.below(10) < 7) from = r.below(family.size() - 300);
            std::string copy = mutate(family.substr(from), 0.02 + 0.13 * r.uniform(), true, r);
            if (r.below(2)) copy = reverse_complement(copy);
            stats.repeat_bases += copy.size();
            seq += copy;
        } else {
            append_random(seq, 200 + r.below(1601), r);
        }
    }
    seq.resize(len - telomere);
    seq.append(telomere, 'N');
    stats.n_bases = static_cast<uint64_t>(std::count(seq.begin(), seq.end(), 'N'));
    return seq;
}

int make_human(const std::string &out_path, uint64_t seed, unsigned threads) {
    rng r{seed};
    // two short families and six long ones, as SINEs and LINEs
    std::vector<std::string> families(8);
    for (size_t i = 0; i < families.size(); ++i) {
        const uint64_t len = i < 2 ? 280 + r.below(60) : 1000 + r.below(5500);
        append_random(families[i], len, r);
    }
    uint64_t source_total = 0;
    for (const uint64_t l : human_lengths) source_total += l;
    std::vector<uint64_t> lengths, seeds;
    uint64_t scaled_total = 0;
    for (const uint64_t l : human_lengths) {
        lengths.push_back(l * human_total / source_total);
        scaled_total += lengths.back();
        seeds.push_back(r.next());
    }
    lengths[0] += human_total - scaled_total;  // the rounding, so that the total is exact
    std::ofstream out(out_path, std::ios::binary);
    std::vector<chromosome_stats> stats(lengths.size());
    threads = std::max(1u, threads);
    // waves of chromosomes in parallel, written in order
    for (size_t first = 0; first < lengths.size(); first += threads) {
        const size_t end = std::min(lengths.size(), first + threads);
        std::vector<std::string> text(end - first);
        std::vector<std::thread> workers;
        for (size_t c = first; c < end; ++c)
            workers.emplace_back([&, c] {
                rng cr{seeds[c]};
                const std::string seq = make_human_chromosome(lengths[c], families, cr, stats[c]);
                const std::string name = "chr" + (c < 22 ? std::to_string(c + 1) : std::string(c == 22 ? "X" : "Y"));
                append_record(text[c - first], name + " synthetic", seq);
            });
        for (std::thread &w : workers) w.join();
        for (const std::string &t : text) out.write(t.data(), static_cast<std::streamsize>(t.size()));
    }
    chromosome_stats all;
    for (const chromosome_stats &s : stats) {
        all.repeat_bases += s.repeat_bases;
        all.n_bases += s.n_bases;
    }
    std::cerr << out_path << ": " << lengths.size() << " sequences, " << human_total << " bases, "
              << all.repeat_bases << " in repeat copies, " << all.n_bases << " N\n";
    out.close();
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "genome" && argc == 5) return make_genome(argv[2], std::atof(argv[3]), std::strtoull(argv[4], nullptr, 10));
    if ((mode == "long" || mode == "short") && argc == 8)
        return make_reads(mode == "long", argv[2], argv[3], std::atof(argv[4]), std::atof(argv[5]),
                          std::atof(argv[6]), std::strtoull(argv[7], nullptr, 10));
    if (mode == "repeat" && argc == 5) return make_repeat(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    if (mode == "human" && argc == 5)
        return make_human(argv[2], std::strtoull(argv[3], nullptr, 10),
                          static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
    std::cerr << "usage: simulate genome <out.fa> <megabases> <seed>\n"
                 "       simulate long <ref.fa> <out.fa> <coverage> <mean_length> <error_rate> <seed>\n"
                 "       simulate short <ref.fa> <out.fa> <reads> <length> <substitution_rate> <seed>\n"
                 "       simulate repeat <ref.fa> <queries.fa> <seed>\n"
                 "       simulate human <out.fa> <seed> <threads>\n";
    return 2;
}

// Deterministic benchmark data: synthetic genomes and simulated reads.
//
//   simulate genome <out.fa> <megabases> <seed>
//   simulate long   <ref.fa> <out.fa> <coverage> <mean_length> <error_rate> <seed>
//   simulate short  <ref.fa> <out.fa> <reads> <length> <substitution_rate> <seed>
//   simulate repeat <ref.fa> <queries.fa> <seed>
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
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "mapping.hpp"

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

void write_record(std::ostream &out, const std::string &name, const std::string &seq) {
    out << '>' << name << '\n';
    for (size_t p = 0; p < seq.size(); p += 80) out << seq.substr(p, 80) << '\n';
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

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "genome" && argc == 5) return make_genome(argv[2], std::atof(argv[3]), std::strtoull(argv[4], nullptr, 10));
    if ((mode == "long" || mode == "short") && argc == 8)
        return make_reads(mode == "long", argv[2], argv[3], std::atof(argv[4]), std::atof(argv[5]),
                          std::atof(argv[6]), std::strtoull(argv[7], nullptr, 10));
    if (mode == "repeat" && argc == 5) return make_repeat(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    std::cerr << "usage: simulate genome <out.fa> <megabases> <seed>\n"
                 "       simulate long <ref.fa> <out.fa> <coverage> <mean_length> <error_rate> <seed>\n"
                 "       simulate short <ref.fa> <out.fa> <reads> <length> <substitution_rate> <seed>\n"
                 "       simulate repeat <ref.fa> <queries.fa> <seed>\n";
    return 2;
}

// Fuzz target: every seeding function through the protocol dispatch. The
// first bytes choose a protocol and parameters, which must pass the settings
// checks (the command-line parser decides); the rest is the sequence, taken
// raw or mapped onto nucleotide-like alphabets, optionally resized to lengths
// around the protocol's guard value.
#include <algorithm>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "fuzz_support.hpp"
#include "cli/settings.hpp"

namespace fuzz_seeding_target {

constexpr const char *protocols[] = {
    "kmers",         "minstrobes",         "mixedminstrobes", "randstrobes", "mixedrandstrobes",
    "hybridstrobes", "mixedhybridstrobes", "altstrobes",      "multistrobes"};
constexpr size_t max_sequence = 4000;

// Settings from the parameter bytes, through the command-line parser; false
// when they fail its checks.
inline bool settings_from(fuzz_support::byte_reader &in, run_settings &s, uint8_t &flags) {
    const std::string choice = protocols[in.next() % std::size(protocols)];
    const uint8_t nb = in.next();
    const int n = nb < 240 ? 1 + nb % 6 : (nb - 230) * 8;
    const int k = 8 + in.next() % 25;
    flags = in.next();
    const int w_min = in.next() % 128;
    const int w_min_used = (flags & 1) ? w_min : k + 1;
    const int w_max = w_min_used + in.next() % 100;
    const int fraction = in.next() % 101;
    const int k2 = k + in.next() % 40;
    const int k_boundary = 5 + in.next() % 28;
    std::vector<std::string> args = {"kelvane", "-c", choice, "-n", std::to_string(n), "-k",
                                     std::to_string(k), "-w", std::to_string(w_max)};
    const auto add = [&](const char *opt, int v) {
        args.push_back(opt);
        args.push_back(std::to_string(v));
    };
    if (flags & 1) add("-v", w_min);
    if (flags & 2) add("-k2", k2);
    if (flags & 4) add("-b", k_boundary);
    if (flags & 8) add("-f", fraction);
    args.push_back("-i");
    args.push_back("references.fa");
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    return read_settings(static_cast<int>(args.size()), argv.data(), s, out, err) == -1;
}

// The guard value of the planned function: shorter sequences are not seeded.
inline int64_t guard_of(const seeding_plan &p) {
    using sc = seeding_call;
    switch (p.call) {
        case sc::kmers:
        case sc::none: return 0;
        case sc::randstrobes3:
        case sc::mixedrandstrobes3:
        case sc::hybridstrobes3:
        case sc::mixedhybridstrobes3: return 2 * static_cast<int64_t>(p.w_max);
        case sc::randstrobes:
        case sc::mixedrandstrobes:
        case sc::hybridstrobes:
        case sc::mixedhybridstrobes:
        case sc::altstrobes:
        case sc::multistrobes: return (static_cast<int64_t>(p.n) - 1) * p.w_max;
        default: return p.w_max;
    }
}

// The sequence from the remaining bytes, in the alphabet that mode chooses.
inline std::string sequence_from(const std::string &bytes, int mode) {
    static const char wide[] = "ACGTacgtNn\x00\x01\x02\x03Uu";  // 16 symbols
    std::string seq;
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        switch (mode) {
            case 0: seq.push_back(ch); break;
            case 1: seq.push_back(wide[b % 16]); break;
            case 2: seq.push_back(b < 248 ? "ACGT"[b & 3] : "NnacgtU\x02"[b & 7]); break;
            default:
                if (b >= 224)
                    seq.append(static_cast<size_t>(b - 223), (b & 1) ? 'N' : 'n');
                else
                    seq.push_back("ACGTacgt"[b & 7]);
                break;
        }
        if (seq.size() >= max_sequence) break;
    }
    return seq;
}

// seq repeated or cut to length len.
inline std::string resized(const std::string &seq, size_t len) {
    const std::string base = seq.empty() ? std::string("ACGT") : seq;
    std::string out;
    out.reserve(len);
    while (out.size() < len) out.append(base, 0, std::min(base.size(), len - out.size()));
    return out;
}

// One code per nucleotide: lower case, U and the bytes 0..3 as A, C, G, T.
inline std::string canonical(const std::string &seq) {
    std::string out = seq;
    for (char &c : out) {
        switch (c) {
            case 'a':
            case '\0': c = 'A'; break;
            case 'c':
            case '\1': c = 'C'; break;
            case 'g':
            case '\2': c = 'G'; break;
            case 't':
            case 'u':
            case 'U':
            case '\3': c = 'T'; break;
            default: break;
        }
    }
    return out;
}

inline std::string uppercased(std::string seq) {
    for (char &c : seq)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return seq;
}

// The plain protocol of a mixed one (the same vector at fraction 100).
inline seeding_call unmixed(seeding_call c) {
    using sc = seeding_call;
    switch (c) {
        case sc::mixedminstrobes2: return sc::minstrobes2;
        case sc::mixedrandstrobes2: return sc::randstrobes2;
        case sc::mixedrandstrobes3: return sc::randstrobes3;
        case sc::mixedrandstrobes: return sc::randstrobes;
        case sc::mixedhybridstrobes2: return sc::hybridstrobes2;
        case sc::mixedhybridstrobes3: return sc::hybridstrobes3;
        case sc::mixedhybridstrobes: return sc::hybridstrobes;
        default: return sc::none;
    }
}

// The packed value of the k bytes of seq at p, or nothing when they run past
// the end or one of them is not a nucleotide.
inline std::optional<uint64_t> packed_kmer(const std::string &seq, uint64_t p, int k) {
    if (p + static_cast<uint64_t>(k) > seq.size()) return std::nullopt;
    uint64_t x = 0;
    for (int j = 0; j < k; ++j) {
        const auto byte = static_cast<unsigned char>(seq[p + static_cast<uint64_t>(j)]);
        const uint8_t c = seq_nt4_table[byte];
        if (c > 3) return std::nullopt;
        x = ((x << 2) | c) & kmer_mask(k);
    }
    return x;
}

// The number of strobes of the two- and three-strobe functions, whose seeds
// (k-mer seeds of the mixed forms included) hash as the weighted sum of their
// strobes' hashes; 0 for the others.
inline int fixed_order(seeding_call c) {
    using sc = seeding_call;
    switch (c) {
        case sc::randstrobes2:
        case sc::mixedrandstrobes2:
        case sc::minstrobes2:
        case sc::mixedminstrobes2:
        case sc::hybridstrobes2:
        case sc::mixedhybridstrobes2: return 2;
        case sc::randstrobes3:
        case sc::mixedrandstrobes3:
        case sc::hybridstrobes3:
        case sc::mixedhybridstrobes3: return 3;
        default: return 0;
    }
}

// Problems with the strobes of seeds from seq: every position starts a valid
// k-mer, and where the hash is a known function of the strobes it matches
// them: the packed value for k-mer seeds, the weighted sum of the strobe
// hashes for the two- and three-strobe functions (a hybridstrobe's last
// strobe may be the empty-window sentinel).
inline std::string strobe_problem(const seeding_plan &plan, const mers_vector &seeds,
                                  const std::string &seq, int k) {
    const bool multi = plan.call == seeding_call::multistrobes2;
    const int order = fixed_order(plan.call);
    const bool hybrid = plan.call == seeding_call::hybridstrobes2 ||
                        plan.call == seeding_call::hybridstrobes3 ||
                        plan.call == seeding_call::mixedhybridstrobes2 ||
                        plan.call == seeding_call::mixedhybridstrobes3;
    const uint64_t mask = kmer_mask(k);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const seed &sd = seeds[i];
        const std::string at = "seed " + std::to_string(i) + ": ";
        const auto first = packed_kmer(seq, sd.strobe1_pos, k);
        const auto second = packed_kmer(seq, sd.strobe2_pos, k);
        const auto last = packed_kmer(seq, sd.strobe3_pos, k);
        if (!first || (!multi && (!second || !last)))
            return at + "a strobe that is not a valid k-mer";
        if (plan.call == seeding_call::kmers) {
            if (sd.seed_hash != *first || sd.strobe2_pos != sd.strobe1_pos ||
                sd.strobe3_pos != sd.strobe1_pos)
                return at + "a k-mer seed that is not its packed k-mer";
            if (i > 0 && sd.strobe1_pos <= seeds[i - 1].strobe1_pos)
                return at + "k-mer seeds out of order";
        }
        if (order == 0) continue;
        const uint64_t h1 = kmer_hash(*first, mask), h2 = kmer_hash(*second, mask);
        const uint64_t h3 = kmer_hash(*last, mask);
        uint64_t expected = 0, with_sentinel = 0;
        if (order == 2) {
            if (sd.strobe2_pos != sd.strobe3_pos) return at + "two strobes, three positions";
            expected = h1 / 2 + h2 / 3;
            with_sentinel = h1 / 2 + window_sentinel / 3;
        } else {
            expected = h1 / 3 + h2 / 4 + h3 / 5;
            with_sentinel = h1 / 3 + h2 / 4 + window_sentinel / 5;
        }
        if (sd.seed_hash != expected && !(hybrid && sd.seed_hash == with_sentinel))
            return at + "the seed hash is not the weighted sum of its strobes' hashes";
    }
    if (plan.call == seeding_call::kmers) {
        size_t valid = 0;
        for (uint64_t p = 0; p + static_cast<uint64_t>(k) <= seq.size(); ++p)
            valid += packed_kmer(seq, p, k).has_value();
        if (valid != seeds.size()) return "not one k-mer seed per valid k-mer";
    }
    return {};
}

// The generic function of a specialised randstrobe function, which must give
// the same seeds for its n.
inline seeding_call generic_of(seeding_call c) {
    using sc = seeding_call;
    switch (c) {
        case sc::randstrobes2:
        case sc::randstrobes3: return sc::randstrobes;
        case sc::mixedrandstrobes2:
        case sc::mixedrandstrobes3: return sc::mixedrandstrobes;
        default: return sc::none;
    }
}

// Problems with seeding one sequence: empty when every invariant held.
inline std::string check_input(const uint8_t *data, size_t size) {
    fuzz_support::byte_reader in{data, size};
    run_settings s;
    uint8_t flags = 0;
    const bool passed = settings_from(in, s, flags);
    const uint8_t delta = in.next();
    const uint32_t index = in.next_u32();
    if (!passed) return {};
    const seeding_plan plan = plan_seeding(s);
    const int64_t guard = guard_of(plan);
    std::string orig = sequence_from(in.rest(), flags >> 6);
    const int length_mode = (flags >> 4) & 3;
    if (length_mode != 0) {
        int64_t len = guard + (delta % 80) - 3;
        if (length_mode == 2) len += s.k - 1;
        if (length_mode == 3) len += guard;
        len = std::clamp<int64_t>(len, 0, static_cast<int64_t>(max_sequence));
        orig = resized(orig, static_cast<size_t>(len));
    }

    std::string seq = orig;
    const mers_vector seeds = seed_sequence(plan, seq, index);
    if (std::string p = fuzz_support::seed_vector_problem(seeds, orig.size(), s.k, index);
        !p.empty())
        return p;
    const bool seeded = static_cast<uint64_t>(guard) <= orig.size();
    if (seq != (seeded ? uppercased(orig) : orig))
        return seeded ? "a sequence that passed the guard was not uppercased"
                      : "a sequence below the guard was changed";
    if (!seeded && !seeds.empty()) return "seeds from a sequence below the guard";
    if (std::string p = strobe_problem(plan, seeds, seq, s.k); !p.empty()) return p;

    std::string canon = canonical(orig);
    if (seed_sequence(plan, canon, index) != seeds)
        return "lower case, U or bytes 0..3 give other seeds than A, C, G, T";
    if (s.strobe_fraction == 100 && unmixed(plan.call) != seeding_call::none) {
        seeding_plan plain = plan;
        plain.call = unmixed(plan.call);
        std::string again = orig;
        if (seed_sequence(plain, again, index) != seeds)
            return "a strobe fraction of 100 gives other seeds than the plain protocol";
    }
    if (generic_of(plan.call) != seeding_call::none) {
        seeding_plan generic = plan;
        generic.call = generic_of(plan.call);
        generic.n = fixed_order(plan.call);
        std::string again = orig;
        if (seed_sequence(generic, again, index) != seeds)
            return "the specialised function gives other seeds than the generic one";
    }
    return {};
}

}  // namespace fuzz_seeding_target

KELVANE_FUZZ_ENTRY(fuzz_seeding_target::check_input)

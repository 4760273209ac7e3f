// Protocol dispatch.
#include "cli/dispatch.hpp"

#include <algorithm>

// Turns the run settings into a seeding_plan and carries that plan out on whole sequences or on
// pieces of them. The settings are read once, here; the functions below get the plan alone and
// find its table row again from plan.call. seed_sequence_into is the common path: it picks a
// seeding call that handles syncmers itself, or seeds every anchor and filters afterwards.
// seed_piece_into runs it on a copied piece, then trims the seeds and moves them to coordinates of
// the whole sequence. A plan whose call stays none yields no seeds.
seeding_plan plan_seeding(const run_settings &s) {
    seeding_plan p;
    p.n = s.n;
    p.k = s.k;
    p.k2 = s.k2;
    p.k_boundary = s.k_boundary;
    p.w_min = s.w_min;
    p.w_max = s.w_max;
    p.strobe_fraction = s.strobe_fraction;
    p.syncmer = s.syncmer;
    // anything not in the table: the settings have refused it, no seeds
    if (const protocol *row = find_protocol(s.choice))
        p.call = s.n == 2 ? row->two : s.n == 3 ? row->three : row->any;
    return p;
}

bool strobes_in_order(const seeding_plan &plan) {
    const protocol *row = protocol_of_call(plan.call);
    if (row == nullptr) return false;
    // A row marked in_order_with_two keeps the order only for its two-strobe call, so the call
    // itself is compared, not n.
    return row->order == strobe_order::in_order ||
           (row->order == strobe_order::in_order_with_two && plan.call == row->two);
}

int syncmer_anchor_length(const seeding_plan &plan) {
    const protocol *row = protocol_of_call(plan.call);
    return row != nullptr && row->lengths == strobe_lengths::variable ? plan.k2 : plan.k;
}

double seed_density(const seeding_plan &plan) {
    if (plan.syncmer <= 0) return 1.0;
    // With anchors of 20 and s = 16 this gives 1 / 5 = 0.2. The max keeps the divisor at 1 or more
    // when s exceeds the anchor length.
    return 1.0 / static_cast<double>(std::max(1, syncmer_anchor_length(plan) - plan.syncmer + 1));
}

uint64_t expected_seeds(const seeding_plan &plan, uint64_t chars) {
    // The product is cut to a whole number: 1000 characters at density 0.2 give 200, while 4
    // characters give 0.
    return static_cast<uint64_t>(static_cast<double>(chars) * seed_density(plan));
}

uint64_t seed_hash_limit(const seeding_plan &plan) {
    const protocol *row = protocol_of_call(plan.call);
    if (row == nullptr || !row->hash_below_four_to_length) return 0;
    const int k = row->lengths == strobe_lengths::two ? std::max(plan.k, plan.k2) : plan.k;
    // Two bits a base: k = 20 gives 2^40. From k = 32 on the shift would reach the width of the
    // type, which is undefined, so 0 stands for no limit.
    return k < 1 || k >= 32 ? 0 : uint64_t{1} << (2 * k);
}

seeding_reach plan_reach(const seeding_plan &p) {
    seeding_reach r;
    using sc = seeding_call;
    if (const protocol *row = protocol_of_call(p.call); row == nullptr || !row->splittable) return r;
    // One window for each strobe after the first, and at least one when n is 1 or less.
    const uint64_t strobes = p.n > 1 ? static_cast<uint64_t>(p.n - 1) : 1;
    const uint64_t w = p.w_max > 0 ? static_cast<uint64_t>(p.w_max) : 0;
    const uint64_t k = p.k > 0 ? static_cast<uint64_t>(p.k) : 0;
    // With n = 3, k = 20, w_max = 70 and k2 = 0, entries becomes 2 * 70 + 70 + 20 = 230 and
    // extra_chars 2 * 20 + 64 = 104.
    r.splittable = true;
    r.list_k = p.k;
    // strobe windows, k-mer seeds of the mixed protocols, a margin of one window
    r.entries = strobes * std::max(w, k) + w + k;
    r.extra_chars = 2 * static_cast<size_t>(std::max(p.k, p.k2)) + 64;
    if (p.call == sc::multistrobes2) {
        r.list_k = p.k_boundary;  // its windows count k_boundary-mers, strobes span 2k
        r.entries = w + 4 * static_cast<uint64_t>(std::max(p.k2, 0)) + 64;
    }
    return r;
}

namespace {
mers_vector seed_every_anchor(const seeding_plan &p, std::string &seq, uint32_t index) {
    using sc = seeding_call;
    switch (p.call) {
        case sc::none: return {};
        case sc::kmers: return seq_to_kmers(p.k, seq, index);
        case sc::randstrobes2: return seq_to_randstrobes2(2, p.k, p.w_min, p.w_max, seq, index);
        case sc::randstrobes3: return seq_to_randstrobes3(3, p.k, p.w_min, p.w_max, seq, index);
        case sc::randstrobes: return seq_to_randstrobes(p.n, p.k, p.w_min, p.w_max, seq, index);
        case sc::minstrobes2: return seq_to_minstrobes2(2, p.k, p.w_min, p.w_max, seq, index);
        case sc::mixedminstrobes2:
            return seq_to_mixedminstrobes2(2, p.k, p.w_min, p.w_max, p.strobe_fraction, seq, index);
        case sc::mixedrandstrobes2:
            return seq_to_mixedrandstrobes2(2, p.k, p.w_min, p.w_max, p.strobe_fraction, seq, index);
        case sc::mixedrandstrobes3:
            return seq_to_mixedrandstrobes3(3, p.k, p.w_min, p.w_max, p.strobe_fraction, seq, index);
        case sc::mixedrandstrobes:
            return seq_to_mixedrandstrobes(p.n, p.k, p.w_min, p.w_max, p.strobe_fraction, seq, index);
#ifdef KELVANE_MULTISTROBES
        case sc::multistrobes2:
            return seq_to_multistrobes2(2, p.k2, p.k_boundary, p.w_min, p.w_max, seq, index);
        case sc::multistrobes:
            return seq_to_multistrobes(p.n, p.k2, p.k_boundary, p.w_min, p.w_max, seq, index);
#else
        // Built without KELVANE_MULTISTROBES, these calls give an empty list instead of failing.
        case sc::multistrobes2:
        case sc::multistrobes: return {};
#endif
        case sc::hybridstrobes2: return seq_to_hybridstrobes2(2, p.k, p.w_min, p.w_max, seq, index);
        case sc::hybridstrobes3: return seq_to_hybridstrobes3(3, p.k, p.w_min, p.w_max, seq, index);
        case sc::hybridstrobes: return seq_to_hybridstrobes(p.n, p.k, p.w_min, p.w_max, seq, index);
        case sc::mixedhybridstrobes2:
            return seq_to_mixedhybridstrobes2(2, p.k, p.w_min, p.w_max, p.strobe_fraction, seq, index);
        case sc::mixedhybridstrobes3:
            return seq_to_mixedhybridstrobes3(3, p.k, p.w_min, p.w_max, p.strobe_fraction, seq, index);
        case sc::mixedhybridstrobes:
            return seq_to_mixedhybridstrobes(p.n, p.k, p.w_min, p.w_max, p.strobe_fraction, seq, index);
        case sc::altstrobes2: return seq_to_altstrobes2(2, p.k, p.k2, p.w_min, p.w_max, seq, index);
        case sc::altstrobes: return seq_to_altstrobes(p.n, p.k, p.k2, p.w_min, p.w_max, seq, index);
    }
    // Reached only when p.call holds a value outside the cases above.
    return {};
}

// The anchor is always the k bases at strobe1_pos, also for protocols whose
// first strobe has another length: the query and the reference then keep
// their seeds by the same bases whatever strobes follow.
// For multistrobes that is -k, the strobe length (the plan's k is their
// minimum strobe length).
void keep_syncmer_anchors(const seeding_plan &p, const std::string &seq, mers_vector &seeds) {
    // Removes seeds after the fact and leaves the rest in their order, which the cut in
    // seed_piece_into relies on.
    if (p.syncmer > 0) keep_open_syncmer_seeds(seeds, seq, syncmer_anchor_length(p), p.syncmer);
}
}  // namespace

void seed_sequence_into(const seeding_plan &plan, std::string &seq, uint32_t index, seeding_buffers &buf,
                        mers_vector &out) {
    // the protocols whose seeding skips the anchors that are not open syncmers
    if (plan.call == seeding_call::randstrobes2) {
        // The syncmer length goes into the call, so no filter follows; 0 keeps every anchor.
        seed_randstrobes2_into(plan.k, plan.w_min, plan.w_max, seq, index, buf, out, plan.syncmer);
        return;
    }
    if (plan.call == seeding_call::kmers && plan.syncmer > 0) {
        out = seq_to_syncmer_kmers(plan.k, plan.syncmer, seq, index);
        return;
    }
    out = seed_every_anchor(plan, seq, index);
    keep_syncmer_anchors(plan, seq, out);
}

mers_vector seed_sequence(const seeding_plan &p, std::string &seq, uint32_t index) {
    seeding_buffers buf;
    mers_vector seeds;
    seed_sequence_into(p, seq, index, buf, seeds);
    return seeds;
}

void seed_piece_into(const seeding_plan &plan, const std::string &seq, const seeding_piece &piece,
                     uint32_t index, piece_buffers &buf, mers_vector &out) {
    // Seeding uppercases its input in place, so it works on a copy and seq stays untouched; assign
    // reuses the buffer's storage.
    buf.piece_copy.assign(seq, piece.begin, piece.end - piece.begin);
    seed_sequence_into(plan, buf.piece_copy, index, buf.lists, out);
    // A piece that owns the whole sequence already has the right positions and nothing to drop.
    if (piece.begin == 0 && piece.share_end == seq.size()) return;
    // Seeds anchored past the share are dropped, since the piece runs on only to give windows
    // their bases. The scan stops at the first such seed, so out must be ordered by strobe1_pos.
    // With begin = 1000 and share_end = 5000, local positions below 4000 stay, and 3999 becomes
    // 4999.
    size_t kept = 0;
    while (kept < out.size() && out[kept].strobe1_pos < piece.share_end - piece.begin) ++kept;
    out.resize(kept);
    const auto shift = static_cast<uint32_t>(piece.begin);
    for (seed &s : out) {
        s.strobe1_pos += shift;
        s.strobe2_pos += shift;
        s.strobe3_pos += shift;
    }
}

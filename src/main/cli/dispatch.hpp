// The one table from protocol and number of strobes to a seeding call,
// shared by the index build and the mapping run.
#pragma once

#include <cstdint>
#include <string>

#include "index.hpp"
#include "cli/protocols.hpp"
#include "cli/settings.hpp"

// The decided row plus the arguments it passes.
struct seeding_plan {
    seeding_call call = seeding_call::none;
    int n = 0, k = 0, k2 = 0, k_boundary = 0, w_min = 0, w_max = 0, strobe_fraction = 0;
    int syncmer = 0;  // s of open syncmers the anchors must be; 0: every anchor
};

// Decides the row of the table for the run settings (after the checks).
seeding_plan plan_seeding(const run_settings &s);

// True when every seed of the plan has its last strobe at or after its
// first, as the protocol table says: k-mers, and two-strobe randstrobes,
// whose second strobe comes from a window at or after the anchor. The others
// can put it before (a strobe repeated from an earlier anchor; for
// altstrobes a coordinate of the other list).
bool strobes_in_order(const seeding_plan &plan);

// The length of the anchor k-mer that --syncmer tests at strobe1_pos: the
// -k of the settings (for multistrobes their strobe length, the plan's k2).
int syncmer_anchor_length(const seeding_plan &plan);

// The share of anchors a plan keeps: 1, or with syncmers the density of open
// syncmers on random sequence, one anchor in anchor - s + 1 (real genomes
// follow it within a percent).
double seed_density(const seeding_plan &plan);

// About how many seeds a plan gives for sequences of `chars` characters (one
// an anchor kept); what the index build sizes its partitions by.
uint64_t expected_seeds(const seeding_plan &plan, uint64_t chars);

// A number above every seed hash of the plan, or 0 when there is none below
// 2^64: 4^L, L the longest strobe (k, or k2 for altstrobes), for the
// protocols whose table row bounds their hashes (k-mers, randstrobes, mixed
// randstrobes and altstrobes).
uint64_t seed_hash_limit(const seeding_plan &plan);

// How far past an anchor the planned function looks, for seeding a long
// sequence in independent pieces (see split_for_seeding). Protocols whose
// seeds depend on earlier anchors cannot be cut.
struct seeding_reach {
    bool splittable = false;
    int list_k = 0;         // k-mer length of the hash list the windows count
    uint64_t entries = 0;   // list entries looked at past the anchor, at most
    size_t extra_chars = 0; // characters read past the last of them, at most
};
seeding_reach plan_reach(const seeding_plan &plan);

// Working memory of seed_piece_into, kept from piece to piece.
struct piece_buffers {
    std::string piece_copy;  // the piece's bases, seeded on their own
    seeding_buffers lists;
};

// The seeds of seq whose first strobe lies in the piece's share, seeded on a
// copy of the piece, in coordinates of seq, into out (replacing its
// contents), reusing buf and the storage of out.
void seed_piece_into(const seeding_plan &plan, const std::string &seq, const seeding_piece &piece,
                     uint32_t index, piece_buffers &buf, mers_vector &out);

// Seeds seq (uppercased in place) with the planned function.
mers_vector seed_sequence(const seeding_plan &plan, std::string &seq, uint32_t index);

// As seed_sequence, into out (replacing its contents); the default protocol
// reuses the lists of buf and the storage of out.
void seed_sequence_into(const seeding_plan &plan, std::string &seq, uint32_t index, seeding_buffers &buf,
                        mers_vector &out);

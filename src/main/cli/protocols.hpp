// The one table of seeding protocols and what each one allows and promises:
// the settings accept its names and check its rules, the dispatch picks its
// seeding calls, the index lookups trust its strobe order and hash bound, the
// memory model of the parts takes its build's bytes a base, --help and the
// error of -c list it, and the Python module hands it to kelvane-compare.
#pragma once

#include <string>
#include <vector>

// A seeding function of the index module, by protocol and number of strobes.
enum class seeding_call {
    none,  // the table calls nothing: no seeds
    kmers,
    randstrobes2, randstrobes3, randstrobes,
    minstrobes2, mixedminstrobes2,
    mixedrandstrobes2, mixedrandstrobes3, mixedrandstrobes,
    multistrobes2, multistrobes,
    hybridstrobes2, hybridstrobes3, hybridstrobes,
    mixedhybridstrobes2, mixedhybridstrobes3, mixedhybridstrobes,
    altstrobes2, altstrobes,
};

// The numbers of strobes a protocol is built for.
enum class strobe_count {
    unused,        // k-mers: one piece, -n and the windows mean nothing
    from_two,      // 2 up to the most a seed may have
    two,           // 2 only
    even,          // 2 up, an odd number lowered by one (strobes come in pairs)
    two_after_even,  // 2 only, an odd number first lowered by one
};

// The lengths of a protocol's strobes.
enum class strobe_lengths {
    one,       // every strobe k long
    two,       // a short strobe of k and a long one of k2 (default 2k)
    variable,  // from k_boundary (-b, default 5) up, two strobes adding up to 2k
};

// What the windows of w_min and w_max must leave room for, beyond
// 0 <= w_min <= w_max.
enum class window_rule {
    none,
    w_min_below_w_max,  // a window of at least one k-mer
    span_of_three,      // three sub-windows: w_max - w_min of at least 3
};

// Where a seed's strobes lie against its first one.
enum class strobe_order {
    any,               // a later strobe may come before the first
    in_order,          // always at or after it
    in_order_with_two, // at or after it with two strobes (from a window after the anchor)
};

struct protocol {
    const char *name;           // the keyword of -c
    const char *help;           // its line in --help (continuations indented)
    seeding_call two, three, any;  // the call for 2 strobes, for 3, for more
    bool mixed;                 // strobemers mixed with k-mer seeds (-f)
    bool multistrobes_only;     // only in builds with the multistrobe protocol
    bool in_usage;              // named in the short usage text of -h
    strobe_count strobes;
    strobe_lengths lengths;
    window_rule window;
    strobe_order order;
    // Every seed hash below 4^L, L the longest strobe: the hashes add k-mer
    // hashes with weights summing below 1. The others can exceed it
    // (hybridstrobes add a window's empty-slot value, multistrobes hash
    // strobes longer than k).
    bool hash_below_four_to_length;
    // Seeds of a long sequence may be made in independent pieces; not when a
    // seed depends on the anchors before it (altstrobes carry their
    // alternation and remembered strobe from anchor to anchor).
    bool splittable;
    // Bytes a reference base at the index build's peak: it holds its seeds
    // in 12 to 16 bytes and the finished records with their buckets beside
    // them for a while (measured with the default seeding options, peak
    // resident memory less the reference, rounded up by a few per cent).
    double build_bytes_per_base;
};

// Every protocol, in the order --help and the error of -c list them.
const std::vector<protocol> &protocol_table();

// The row of name when this build offers it, otherwise nullptr.
const protocol *find_protocol(const std::string &name);

// The row whose seeding call call is, otherwise nullptr.
const protocol *protocol_of_call(seeding_call call);

// The names this build offers, in table order, joined by ", ".
std::string protocol_names();

// Bytes a reference base at the peak of an index build with protocol (the
// figure of the other strobemer protocols for a name outside the table).
double index_build_bytes_per_base(const std::string &protocol);

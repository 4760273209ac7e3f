// The table of seeding protocols.
#include "cli/protocols.hpp"

#include "cli/settings.hpp"

// The three seeding calls in a row serve 2, 3 and more strobes. sc::none fills the slots a
// protocol has no function for, as with minstrobes beyond two strobes, while a function that
// handles several counts is repeated, as in the kmers row. The static table is built once, so
// returned row pointers stay valid.
const std::vector<protocol> &protocol_table() {
    using sc = seeding_call;
    using n = strobe_count;
    using len = strobe_lengths;
    using win = window_rule;
    using ord = strobe_order;
    // build_bytes_per_base, as measured: randstrobes 12.5, kmers and
    // mixedrandstrobes 14.0, altstrobes 57, the others 18 to 19.3
    static const std::vector<protocol> table = {
        {"kmers", "k-mers of length k", sc::kmers, sc::kmers, sc::kmers, false, false, true, n::unused, len::one,
         win::none, ord::in_order, true, true, 15.0},
        {"minstrobes", "2 strobes, the second the smallest hash of its window", sc::minstrobes2, sc::none,
         sc::none, false, false, true, n::two, len::one, win::w_min_below_w_max, ord::any, false, true, 20.0},
        {"mixedminstrobes", "minstrobes and k-mer seeds mixed (-f)", sc::mixedminstrobes2, sc::none, sc::none,
         true, false, false, n::two, len::one, win::w_min_below_w_max, ord::any, false, true, 20.0},
        {"hybridstrobes",
         "each further strobe the smallest hash of one of three\n"
         "                      sub-windows",
         sc::hybridstrobes2, sc::hybridstrobes3, sc::hybridstrobes, false, false, true, n::from_two, len::one,
         win::span_of_three, ord::any, false, true, 20.0},
        {"mixedhybridstrobes", "hybridstrobes and k-mer seeds mixed (-f)", sc::mixedhybridstrobes2,
         sc::mixedhybridstrobes3, sc::mixedhybridstrobes, true, false, false, n::from_two, len::one,
         win::span_of_three, ord::any, false, true, 20.0},
        {"randstrobes",
         "each further strobe picked from its window by a hash\n"
         "                      of the strobes before it",
         sc::randstrobes2, sc::randstrobes3, sc::randstrobes, false, false, true, n::from_two, len::one, win::none,
         ord::in_order_with_two, true, true, 13.0},
        {"mixedrandstrobes", "randstrobes and k-mer seeds mixed (-f)", sc::mixedrandstrobes2,
         sc::mixedrandstrobes3, sc::mixedrandstrobes, true, false, false, n::from_two, len::one, win::none,
         ord::any, true, true, 15.0},
        {"altstrobes", "strobes of two lengths, k and k2", sc::altstrobes2, sc::altstrobes, sc::altstrobes, false,
         false, true, n::even, len::two, win::none, ord::any, true, false, 60.0},
        {"multistrobes", "2 strobes of variable lengths adding up to 2k (-b)", sc::multistrobes2, sc::multistrobes,
         sc::multistrobes, false, true, true, n::two_after_even, len::variable, win::none, ord::any, false, true,
         20.0},
    };
    return table;
}

// Needs the exact, case-sensitive name. multistrobes gives nullptr in a build without it, just
// like an unknown name.
const protocol *find_protocol(const std::string &name) {
    for (const protocol &p : protocol_table())
        if (name == p.name && (multistrobes_build || !p.multistrobes_only)) return &p;
    return nullptr;
}

const protocol *protocol_of_call(seeding_call call) {
    // Needed because none also fills unused slots: without this test it would match the third slot
    // of minstrobes and return that row.
    if (call == seeding_call::none) return nullptr;
    // Each seeding call belongs to one row, so the first match is the only one. The build is not
    // considered here, unlike in find_protocol.
    for (const protocol &p : protocol_table())
        if (call == p.two || call == p.three || call == p.any) return &p;
    return nullptr;
}

std::string protocol_names() {
    std::string names;
    for (const protocol &p : protocol_table()) {
        // Skipped before the separator is added, so a protocol left out causes no stray comma.
        if (p.multistrobes_only && !multistrobes_build) continue;
        if (!names.empty()) names += ", ";
        names += p.name;
    }
    return names;
}

double index_build_bytes_per_base(const std::string &name) {
    const protocol *p = find_protocol(name);
    // Goes through find_protocol, so a name this build lacks also gets 20.0. For altstrobes the
    // row gives 60.0, about 60 MB for a reference of 1,000,000 bases.
    return p != nullptr ? p->build_bytes_per_base : 20.0;
}

// The table of seeding protocols.
#include "cli/protocols.hpp"

#include "cli/settings.hpp"

const std::vector<protocol> &protocol_table() {
    using sc = seeding_call;
    static const std::vector<protocol> table = {
        {"kmers", "k-mers of length k", sc::kmers, sc::kmers, sc::kmers, false, false, true},
        {"minstrobes", "2 strobes, the second the smallest hash of its window", sc::minstrobes2, sc::none,
         sc::none, false, false, true},
        {"mixedminstrobes", "minstrobes and k-mer seeds mixed (-f)", sc::mixedminstrobes2, sc::none, sc::none,
         true, false, false},
        {"hybridstrobes",
         "each further strobe the smallest hash of one of three\n"
         "                      sub-windows",
         sc::hybridstrobes2, sc::hybridstrobes3, sc::hybridstrobes, false, false, true},
        {"mixedhybridstrobes", "hybridstrobes and k-mer seeds mixed (-f)", sc::mixedhybridstrobes2,
         sc::mixedhybridstrobes3, sc::mixedhybridstrobes, true, false, false},
        {"randstrobes",
         "each further strobe picked from its window by a hash\n"
         "                      of the strobes before it",
         sc::randstrobes2, sc::randstrobes3, sc::randstrobes, false, false, true},
        {"mixedrandstrobes", "randstrobes and k-mer seeds mixed (-f)", sc::mixedrandstrobes2,
         sc::mixedrandstrobes3, sc::mixedrandstrobes, true, false, false},
        {"altstrobes", "strobes of two lengths, k and k2", sc::altstrobes2, sc::altstrobes, sc::altstrobes, false,
         false, true},
        {"multistrobes", "2 strobes of variable lengths adding up to 2k (-b)", sc::multistrobes2, sc::multistrobes,
         sc::multistrobes, false, true, true},
    };
    return table;
}

const protocol *find_protocol(const std::string &name) {
    for (const protocol &p : protocol_table())
        if (name == p.name && (multistrobes_build || !p.multistrobes_only)) return &p;
    return nullptr;
}

std::string protocol_names() {
    std::string names;
    for (const protocol &p : protocol_table()) {
        if (p.multistrobes_only && !multistrobes_build) continue;
        if (!names.empty()) names += ", ";
        names += p.name;
    }
    return names;
}

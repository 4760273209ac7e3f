// The one table of seeding protocols: the settings accept its names, the
// dispatch picks its seeding calls, --help and the error of -c list it, and
// the Python module hands it to kelvane-compare.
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

struct protocol {
    const char *name;           // the keyword of -c
    const char *help;           // its line in --help (continuations indented)
    seeding_call two, three, any;  // the call for 2 strobes, for 3, for more
    bool mixed;                 // strobemers mixed with k-mer seeds (-f)
    bool multistrobes_only;     // only in builds with the multistrobe protocol
    bool in_usage;              // named in the short usage text of -h
};

// Every protocol, in the order --help and the error of -c list them.
const std::vector<protocol> &protocol_table();

// The row of name when this build offers it, otherwise nullptr.
const protocol *find_protocol(const std::string &name);

// The names this build offers, in table order, joined by ", ".
std::string protocol_names();

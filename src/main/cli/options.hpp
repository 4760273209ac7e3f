// The one table of command line options: the scan finds an option and its
// value through it, the usage text of -h, --help, the Python module and the
// check of the manual page's option list come from it.
#pragma once

#include <string>
#include <vector>

enum class option_id {
    protocol, strobes, k, k2, k_boundary, w_min, w_max, fraction, syncmer,
    threads, output, cutoff, max_nams, sort_by_score, split_output, unique, paf, chain, secondary, progress,
    only_index, index_file, parts, part, merge, max_memory,
    version, usage, help, check_options,
};

// What follows an option on the command line.
enum class option_value {
    none,     // a switch
    integer,  // a signed 32-bit integer, read as a base-10 conversion does
    text,     // any word
    count,    // decimal digits only, at most 32 bits
    size,     // bytes, or a number with K, M or G
};

// The sections of --help; the settings each option goes to.
enum class option_section { seeding, mapping_and_output, index, other };

struct option_row {
    option_id id;
    const char *name;     // as written: "-k2", "--secondary"
    const char *value_name;  // its value in --help and the manual page ("INT"), or nullptr
    option_value value;
    option_section section;
    // Found by its whole word only; the other short options are found by
    // their first letter ("-k15" is -k).
    bool whole_word;
    bool multistrobes_only;  // only in builds with the multistrobe protocol
    // The keyword of the Python module for a seeding option, or nullptr.
    const char *keyword;
    // Its place in the usage text of -h (from 1), 0 when it is not there,
    // and its lines there; "{protocols}" stands for the protocols it names.
    int usage_place;
    const char *usage;
    const char *help;  // its lines in --help, or nullptr when --help leaves it out
};

// Every option, in the order --help lists them (the multistrobe option also
// in a build without it, which --help says).
const std::vector<option_row> &option_table();

// Whether this build offers the option.
bool in_this_build(const option_row &r);

// The option that the command line argument arg is, or nullptr.
const option_row *find_option(const std::string &arg);

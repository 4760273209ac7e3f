// Command line and run settings.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The settings that decide the seeds, as the echo shows them (for
// multistrobes before k and k2 are rearranged). An index file stores them.
struct seeding_settings {
    std::string choice;
    int n = 0;
    int k = 0;
    int k2 = 0;
    int k_boundary = 0;
    int w_min = 0;
    int w_max = 0;
    int strobe_fraction = 0;
    int syncmer = 0;  // seeds only at open syncmers of this s-mer length; 0: at every anchor
    bool operator==(const seeding_settings &) const = default;
};

struct run_settings {
    std::string choice = "randstrobes";
    int n = 2;
    int k = 20;
    int k2 = 0;
    int k_boundary = 0;
    int w_min = 21;
    int w_max = 70;
    int strobe_fraction = 60;
    int syncmer = 0;  // --syncmer: seeds only at open syncmers of this s; 0: at every anchor
    int n_threads = 3;
    std::string output_file_name = "output.tsv";
    uint32_t filter_cutoff = 1000;
    uint32_t max_lines = 1000;
    bool sort_on_score_set = false;
    bool exalto_output = false;
    bool only_seeding = false;
    bool unique = false;
    bool output_specified = false;
    bool wmin_set = false;
    bool strobemer_fraction_set = false;
    bool paf = false;       // --paf: records in PAF instead of the text format
    bool progress = false;  // --progress: progress on standard error without a terminal
    // An output (-o, or the index file of -d) is standard output: the
    // messages then go to standard error.
    bool output_on_stdout = false;
    bool chain = false;         // --chain: NAMs chained, chains written as PAF
    uint32_t secondaries = 5;   // --secondary: at most this many secondary chains per query
    uint64_t max_memory = 0;    // --max-memory: the memory budget in bytes; 0: the default budget
    uint32_t parts = 0;         // --parts: the reference in this many parts; 0: as the budget needs
    uint32_t part = 0;          // --part: map the queries against this part (from 1) of an index of parts
    std::vector<std::string> merge_files;  // --merge: the part results files to merge
    // Which of the other seeding options were given (-c -n -k -k2 -b -w --syncmer).
    bool choice_set = false;
    bool n_set = false;
    bool k_set = false;
    bool k2_set = false;
    bool k_boundary_set = false;
    bool w_max_set = false;
    bool syncmer_set = false;
    std::string index_file_name;       // -d: write the index to this file
    bool reference_is_index = false;   // filename is an index file
    seeding_settings seeding;          // as echoed: stored by -d, taken from an index file
    std::string filename;
    std::string reads_filename;
};

// Looks at the reference file: sets stored when it is an index file (to
// the seeding settings it holds). Returns an empty string, or one line
// telling why the file cannot be used.
using index_settings_reader =
    std::function<std::string(const std::string &path, std::optional<seeding_settings> &stored)>;

// Tells whether an output path is where standard output goes.
using standard_output_test = std::function<bool(const std::string &path)>;

// Whether this build offers the multistrobe protocol.
#ifdef KELVANE_MULTISTROBES
inline constexpr bool multistrobes_build = true;
#else
inline constexpr bool multistrobes_build = false;
#endif

// The program's version, set in the build.
inline constexpr const char *kelvane_version = KELVANE_VERSION;

// True when an output of the run is standard output (-o -, -o /dev/stdout,
// -d /dev/stdout); the messages then go to standard error.
bool messages_to_stderr(const run_settings &s);

// Writes the usage text.
void print_usage(std::ostream &err);

// Writes the full help of --help: every option, the protocols, the exit
// statuses.
void print_help(std::ostream &out);

// The settings phase: scans argv, fills in derived defaults, writes the
// notices and the echo to out, checks the settings. Returns -1 when the run
// goes on with s, otherwise the exit status to end the run with (0 for the
// usage text and --version, 1 for a failed check, 2 for a malformed command line);
// diagnostics go to err. With index_reader, a reference that is an index file
// gives the seeding settings; seeding options that differ from them fail.
// With is_standard_output, an output path that it accepts counts as standard
// output as "-" does; without it, "-" alone does.
int read_settings(int argc, const char *const *argv, run_settings &s, std::ostream &out,
                  std::ostream &err, const index_settings_reader &index_reader = {},
                  const standard_output_test &is_standard_output = {});

// The settings of options alone, checked as read_settings checks a command
// line that gives them with -i and reference (without the usage text: a
// word that is not an option fails with status 2). With index_reader, a
// reference that is an index file gives the seeding settings.
int read_option_settings(const std::vector<std::string> &options, const std::string &reference, run_settings &s,
                         std::ostream &out, std::ostream &err, const index_settings_reader &index_reader = {});

// True for the three protocols that mix strobemers and k-mer seeds.
bool is_mixed_protocol(const std::string &choice);

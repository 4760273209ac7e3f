// The table of command line options.
#include "cli/options.hpp"

#include "cli/settings.hpp"

namespace {

// Builds the rows in the order --help prints them. The short usage has an order of its own: -c is
// the first row but has place 10, while -n has place 1. Places 1 to 15 are each used once, and a
// row with place 0 has nullptr as its usage text. Keep both in step when adding an option.
std::vector<option_row> all_options() {
    using id = option_id;
    using v = option_value;
    using sec = option_section;
    // Fields follow the order of option_row, so the two flags in the middle are whole_word and
    // then multistrobes_only. A row whose value is v::none has nullptr as its value name, and the
    // rows of the seeding section are the ones that carry a Python keyword. -C and -L are
    // v::integer and not v::count because a negative value has a meaning there: it removes the
    // limit. The last row has no help text, which keeps --check-options out of --help.
    return {
        {id::protocol, "-c", "NAME", v::text, sec::seeding, false, false, "protocol", 10,
         "\t-c Choice of protocol to use; {protocols} [randstrobes]. \n",
         "  -c NAME    protocol (below) [randstrobes]\n"},
        {id::strobes, "-n", "INT", v::integer, sec::seeding, false, false, "n", 1, "\t-n INT number of strobes [2]\n",
         "  -n INT     strobes per seed, 2 to 1024 [2]\n"},
        {id::k, "-k", "INT", v::integer, sec::seeding, false, false, "k", 2,
         "\t-k INT strobe length, limited to 32 [20]\n", "  -k INT     strobe length, 8 to 32 [20]\n"},
        {id::k2, "-k2", "INT", v::integer, sec::seeding, true, false, "k2", 3,
         "\t-k2 INT strobe length of second strobe for altstrobes only [2k]\n",
         "  -k2 INT    length of the long strobe, altstrobes only [2k]\n"},
        {id::k_boundary, "-b", "INT", v::integer, sec::seeding, false, true, "k_boundary", 4,
         "\t-b INT minimum strobe length for multistrobes\n",
         "  -b INT     minimum strobe length, multistrobes only [5]\n"},
        {id::w_min, "-v", "INT", v::integer, sec::seeding, false, false, "w_min", 5,
         "\t-v INT strobe w_min offset [k+1]\n", "  -v INT     window start offset (w_min), in k-mers [k+1]\n"},
        {id::w_max, "-w", "INT", v::integer, sec::seeding, false, false, "w_max", 6,
         "\t-w INT strobe w_max offset [70]\n", "  -w INT     window end offset (w_max), in k-mers [70]\n"},
        {id::fraction, "-f", "INT", v::integer, sec::seeding, false, false, "fraction", 7,
         "\t-f INT strobe_fraction [60]\n",
         "  -f INT     percentage of strobemer seeds in the mixed protocols, 0 to 100 [60]\n"},
        {id::syncmer, "--syncmer", "INT", v::count, sec::seeding, true, false, "syncmer", 0, nullptr,
         "  --syncmer INT\n"
         "             keep only the seeds whose first k bases are an open syncmer:\n"
         "             their smallest s-mer of this length lies at offset (k - s) / 2;\n"
         "             2 to k - 1 [every seed]\n"},

        {id::threads, "-t", "INT", v::integer, sec::mapping_and_output, false, false, nullptr, 8,
         "\t-t INT number of threads [3]\n", "  -t INT     worker threads, 1 to 1024 [3]\n"},
        {id::output, "-o", "FILE", v::text, sec::mapping_and_output, false, false, nullptr, 9,
         "\t-o name of output tsv-file [output.tsv]\n",
         "  -o FILE    output file; - for standard output [output.tsv]; with -s an\n"
         "             existing directory\n"},
        {id::cutoff, "-C", "INT", v::integer, sec::mapping_and_output, false, false, nullptr, 11,
         "\t-C UINT Mask (do not process) strobemer hits with count larger than C [1000]\n",
         "  -C INT     ignore reference seeds occurring more often than this [1000];\n"
         "             a negative value removes the limit\n"},
        {id::max_nams, "-L", "INT", v::integer, sec::mapping_and_output, false, false, nullptr, 12,
         "\t-L UINT Print at most L NAMs per query [1000]. Will print the NAMs with highest "
         "score S = n_strobemer_hits * query_span. \n",
         "  -L INT     at most this many NAMs per query and strand, the best-scoring\n"
         "             ones [1000]; a negative value removes the limit\n"},
        {id::sort_by_score, "-S", nullptr, v::none, sec::mapping_and_output, false, false, nullptr, 13,
         "\t-S Sort output NAMs for each query based on score. Default is to sort first by "
         "ref ID, then by query coordinate, then by reference coordinate. \n",
         "  -S         keep the written NAMs in score order (default: reference, query\n"
         "             start, reference start)\n"},
        {id::split_output, "-s", nullptr, v::none, sec::mapping_and_output, false, false, nullptr, 14,
         "\t-s Split output into one file per thread and forward/reverse complement mappings. \n"
         "\t   This option is used to generate format compatible with Exalto long-read RNA "
         "aligner and requires \n"
         "\t   option -o to be specified as a folder path to Exalto output directory, e.g., -o "
         "/my/path/to/Exalto_output/ \n",
         "  -s         split output: seeds_batch_<t>.txt and seeds_batch_<t>_rc.txt per\n"
         "             worker thread t (-1 with one thread) in the directory given by\n"
         "             -o; the files of that pattern that the run does not write are\n"
         "             removed\n"},
        {id::unique, "-u", nullptr, v::none, sec::mapping_and_output, false, false, nullptr, 0, nullptr,
         "  -u         build NAMs only from reference seeds that occur exactly once\n"},
        {id::paf, "--paf", nullptr, v::none, sec::mapping_and_output, true, false, nullptr, 0, nullptr,
         "  --paf      write PAF lines instead of the text records (not with -s)\n"},
        {id::chain, "--chain", nullptr, v::none, sec::mapping_and_output, true, false, nullptr, 0, nullptr,
         "  --chain    chain each query's NAMs into mappings, written as PAF: the\n"
         "             primary chain, then secondaries (not with -s)\n"},
        {id::secondary, "--secondary", "INT", v::count, sec::mapping_and_output, true, false, nullptr, 0, nullptr,
         "  --secondary INT\n"
         "             at most this many secondary chains per query [5]\n"},
        {id::progress, "--progress", nullptr, v::none, sec::mapping_and_output, true, false, nullptr, 0, nullptr,
         "  --progress show progress on standard error also when it is not a terminal\n"},

        {id::only_index, "-i", nullptr, v::none, sec::index, false, false, nullptr, 15,
         "\t-i Perform only indexing (seeding) without computing NAMs or aligning sequences "
         "(for benchmarking only)\n",
         "  -i         build (or load) the index, report times and sizes, and stop\n"},
        {id::index_file, "-d", "FILE", v::text, sec::index, false, false, nullptr, 0, nullptr,
         "  -d FILE    also write the index to FILE; without a query file the run\n"
         "             stops there\n"},
        {id::parts, "--parts", "INT", v::count, sec::index, true, false, nullptr, 0, nullptr,
         "  --parts INT\n"
         "             index the reference in this many parts of whole sequences;\n"
         "             with -d, FILE is an index file of parts, mapped one part at a\n"
         "             time\n"},
        {id::part, "--part", "INT", v::count, sec::index, true, false, nullptr, 0, nullptr,
         "  --part INT\n"
         "             with an index file of parts: map the queries against this part\n"
         "             alone (1 to the part count) and write its part results file\n"
         "             to the file of -o, for --merge\n"},
        {id::merge, "--merge", "FILE", v::text, sec::index, true, false, nullptr, 0, nullptr,
         "  --merge FILE\n"
         "             with an index file of parts: write the records from the part\n"
         "             results files of --part, one --merge for each part\n"},
        {id::max_memory, "--max-memory", "SIZE", v::size, sec::index, true, false, nullptr, 0, nullptr,
         "  --max-memory SIZE\n"
         "             memory budget: bytes, or with K, M or G (16G) [80 % of the\n"
         "             machine's memory, or of the control group's limit if lower]\n"},

        {id::version, "--version", nullptr, v::none, sec::other, true, false, nullptr, 0, nullptr,
         "  --version  print the version on standard output and exit\n"},
        {id::usage, "-h", nullptr, v::none, sec::other, true, false, nullptr, 0, nullptr,
         "  -h         print the short usage text on standard error and exit\n"},
        {id::help, "--help", nullptr, v::none, sec::other, true, false, nullptr, 0, nullptr,
         "  --help     print this help on standard output and exit\n"},
        // for scripts that pass options on to kelvane (the workflow): how
        // kelvane reads them, not a setting of a run
        {id::check_options, "--check-options", nullptr, v::none, sec::other, true, false, nullptr, 0, nullptr,
         nullptr},
    };
}

}  // namespace

// Callers get a reference to the one shared table, so pointers to its rows, such as those
// find_option returns, stay valid and can be kept.
const std::vector<option_row> &option_table() {
    // Built on the first call and not at program start, so the table can be used from other static
    // initialisers. C++ guarantees that this initialisation runs once even when several threads
    // arrive together.
    static const std::vector<option_row> table = all_options();
    return table;
}

// Rows for the multistrobe protocol stay in the table in each build, and lookups filter them here.
// Code that walks option_table directly has to apply this test itself if it wants only usable
// options.
bool in_this_build(const option_row &r) { return multistrobes_build || !r.multistrobes_only; }

// Searches twice: first for the exact word, then by the first letter for short options with
// something attached. Both passes skip options this build lacks, so -b gives nullptr in a build
// without multistrobes. The function identifies the option and does not read or check a value.
const option_row *find_option(const std::string &arg) {
    // The size test comes first so that arg[0] and arg[1] exist. It also makes a lone "-" a plain
    // word, which is what lets it stand for standard input or output.
    if (arg.size() < 2 || arg[0] != '-') return nullptr;
    // The exact pass has to finish before letters are compared. -k stands before -k2 in the table,
    // so a single combined loop would take "-k2" for -k. As it is, "-k2" finds the second strobe
    // length, while "-k25" matches no whole word and falls through to -k.
    for (const option_row &r : option_table())
        if (arg == r.name && in_this_build(r)) return &r;
    // Options beginning with "--" are whole words, never read by their first
    // letter.
    if (arg[1] == '-') return nullptr;
    // Compares one letter, case included, so -s and -S stay apart. This works because no two rows
    // without whole_word share a letter; a new short option needs an unused letter or whole_word
    // set. The -h row is whole_word, so "-help" matches nothing here. Row names must have at least
    // two characters for name[1] to be a letter.
    for (const option_row &r : option_table())
        if (!r.whole_word && r.name[1] == arg[1] && in_this_build(r)) return &r;
    // Reached by a dash followed by an unknown letter, and also by negative numbers: "-5" is no
    // option, so a caller can tell it from one.
    return nullptr;
}

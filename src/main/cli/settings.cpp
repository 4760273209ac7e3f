// Command line scanning, derived defaults, notices, the settings echo and the
// checks.
#include "cli/settings.hpp"

#include "parts/memory_budget.hpp"
#include "cli/options.hpp"
#include "cli/protocols.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>

namespace {

// Negative, so it cannot be confused with an exit status: read_command_line passes on a result of
// read_settings when it is 0 or more and otherwise goes on with the run.
constexpr int keep_going = -1;
// Also the status after --help, --version and --check-options. The steps below treat it like a
// failure, as a reason to stop, since they compare with keep_going and not with zero.
constexpr int status_usage = 0;
constexpr int status_check_failed = 1;
constexpr int status_bad_command_line = 2;

// The most strobes a seed may have. Seeding holds n strobes per anchor, and
// with w_max 0 no length guard bounds n, so a huge n would exhaust memory.
constexpr int max_strobes = 1024;

// The most worker threads: each has its own buffers and, with -s, its own
// pair of output files, so a huge -t would exhaust memory before any work.
constexpr int max_threads = 1024;

// Reads an integer the way a base-10 string-to-integer conversion does
// (leading white space, a sign, digits up to the first non-digit); nothing
// when there are no digits or the value leaves signed 32-bit.
std::optional<int> parse_int32(std::string_view text, bool &out_of_range) {
    // Cleared first, so that after an empty result the caller can tell text without digits (false)
    // from a number that is too large (true).
    out_of_range = false;
    size_t p = 0;
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    bool negative = false;
    // The sign is consumed before the digit test, so "-" alone and "- 5" have no digit at p and
    // give nothing, while "-5abc" gives -5.
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p >= text.size() || !std::isdigit(static_cast<unsigned char>(text[p]))) return std::nullopt;
    int64_t value = 0;
    for (; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p) {
        value = value * 10 + (text[p] - '0');
        // Tested after each digit, so value is at most 2^32 before the next multiplication and
        // stays far inside 64 bits however long the text is. The exact 32-bit limits wait until
        // the sign is applied.
        if (value > int64_t{1} << 32) {
            out_of_range = true;
            return std::nullopt;
        }
    }
    if (negative) value = -value;
    // Catches what the loop lets through, such as 3000000000. The negation comes first so that
    // -2147483648 is accepted although 2147483648 is not.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        out_of_range = true;
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// A count: decimal digits only, no sign, at most 32 bits; nothing otherwise.
std::optional<uint32_t> parse_count(std::string_view text) {
    // Without this the loop would not run and an empty text would count as 0.
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        // The value is at most 4294967295 before this step, so the product fits in 64 bits.
        // 4294967296 is refused on its last digit, and a longer number as soon as it passes the
        // limit.
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// True when the later phases can seed with protocol c in this build.
bool is_known_protocol(const std::string &c) { return find_protocol(c) != nullptr; }

// Writes text as one flushed line.
void line(std::ostream &out, const std::string &text) { out << text << std::endl; }

// v reduced to signed 32-bit with wrap-around. The derived defaults come
// before the checks, so k may still be huge; this keeps them free of signed
// overflow (the checks then reject such a k).
int wrap32(int64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }

// The usage text and one error line; returns the status for a malformed
// command line.
int bad_command_line(std::ostream &err, const std::string &message) {
    // The usage text goes out for mistakes in the shape of the command line, such as an unknown
    // option or a missing file name. bad_value ends with the same status but writes its error line
    // alone.
    print_usage(err);
    err << "kelvane: error: " << message << std::endl;
    return status_bad_command_line;
}

// One error line about an option value; returns the status for a malformed
// command line.
int bad_value(std::ostream &err, const std::string &message) {
    err << "kelvane: error: " << message << std::endl;
    return status_bad_command_line;
}

// The diagnostic of a failed check; returns its status.
int failed_check(std::ostream &err, const std::string &condition, const std::string &message) {
    // The condition is written out in parentheses ahead of the explanation. check_stored_seeding
    // later cuts "kelvane: " off the front of this line, so the prefix must stay in step with the
    // list there.
    err << "kelvane: check failed (" << condition << "): " << message << std::endl;
    return status_check_failed;
}

// One error line about a setting outside the seeding ranges; returns the
// status of a failed check.
int bad_setting(std::ostream &err, const std::string &message) {
    // Same status as failed_check, but with the prefix of an ordinary error. check_stored_seeding
    // strips this prefix too when it quotes the message.
    err << "kelvane: error: " << message << std::endl;
    return status_check_failed;
}

// Takes one option and its value (empty for a switch) into the settings.
// Returns keep_going, or the status of a value it refuses.
int take_option(const option_row &r, const std::string &value, run_settings &s, std::ostream &err) {
    using id = option_id;
    const std::string name = r.name;
    // Integer options share one parser and are finished in this block. No range is checked here,
    // because limits such as w_min against w_max depend on options that may still follow;
    // run_checks and run_range_checks test them once all are known.
    if (r.value == option_value::integer) {
        bool out_of_range = false;
        const std::optional<int> v = parse_int32(value, out_of_range);
        if (!v) {
            return bad_value(err, "option " + name + ": '" + value + "' " +
                                      (out_of_range ? "is outside the signed 32-bit range"
                                                    : "is not an integer"));
        }
        // The _set flags record that an option was given, whatever its value. take_stored_seeding
        // needs them to compare given options with an index file, and apply_defaults to decide on
        // some defaults. Threads, cutoff and max_nams are not among the stored seeding settings,
        // so they carry no flag.
        switch (r.id) {
            case id::strobes: s.n = *v; s.n_set = true; break;
            case id::k: s.k = *v; s.k_set = true; break;
            case id::k2: s.k2 = *v; s.k2_set = true; break;
            case id::k_boundary: s.k_boundary = *v; s.k_boundary_set = true; break;
            case id::w_min: s.w_min = *v; s.wmin_set = true; break;
            case id::w_max: s.w_max = *v; s.w_max_set = true; break;
            case id::fraction: s.strobe_fraction = *v; s.strobemer_fraction_set = true; break;
            case id::threads: s.n_threads = *v; break;
            // The conversion to unsigned is modulo 2^32, so -1 becomes 4294967295. The same holds
            // for max_nams below.
            case id::cutoff: s.filter_cutoff = static_cast<uint32_t>(*v); break;
            case id::max_nams: s.max_lines = static_cast<uint32_t>(*v); break;
            default: break;
        }
        return keep_going;
    }
    // From here on the options are switches or take text. A repeated option replaces the earlier
    // value, except --merge, which collects its values.
    switch (r.id) {
        case id::protocol:
            s.choice = value;
            s.choice_set = true;
            break;
        case id::output:
            s.output_file_name = value;
            // Kept apart from the name because run_checks demands an explicit -o with -s, which a
            // default file name would not satisfy.
            s.output_specified = true;
            break;
        case id::index_file:
            // An empty index_file_name means that -d was not given, so an empty value would
            // silently turn the option off.
            if (value.empty()) return bad_value(err, "option -d: the index file name is empty");
            if (value == "-") return bad_value(err, "option -d: the index file cannot go to standard output");
            s.index_file_name = value;
            break;
        case id::secondary: {
            const std::optional<uint32_t> count = parse_count(value);
            if (!count)
                return bad_value(err, "option --secondary: '" + value +
                                          "' is not a count (a whole number from 0 to 4294967295)");
            s.secondaries = *count;
            break;
        }
        case id::parts: {
            const std::optional<uint32_t> count = parse_count(value);
            // 0 is refused because s.parts == 0 stands for "no --parts given" in the reading and
            // choice of the references.
            if (!count || *count == 0 || *count > max_parts)
                return bad_value(err, "option --parts: '" + value +
                                          "' is not a number of parts (a whole number from 1 to " +
                                          std::to_string(max_parts) + ")");
            s.parts = *count;
            break;
        }
        case id::part: {
            const std::optional<uint32_t> number = parse_count(value);
            // 0 means that no part was asked for, so it cannot be a part number. The upper limit
            // is the part count of the index file, which is not known during the scan.
            if (!number || *number == 0)
                return bad_value(err, "option --part: '" + value +
                                          "' is not a part number (a whole number from 1 to the part count)");
            s.part = *number;
            break;
        }
        case id::merge:
            if (value.empty()) return bad_value(err, "option --merge: the part results file name is empty");
            // Each --merge adds one file, in command line order. A list that is not empty is what
            // marks a merge run.
            s.merge_files.push_back(value);
            break;
        case id::syncmer: {
            const std::optional<uint32_t> length = parse_count(value);
            // k may come later on the command line, so the test here uses the fixed limit 31,
            // which is k - 1 for the largest k allowed, 32. The comparison with the actual k
            // follows in settle_settings and run_range_checks.
            if (!length || *length < 2 || *length > 31)
                return bad_value(err, "option --syncmer: '" + value +
                                          "' is not an s-mer length (a whole number from 2 to k - 1)");
            s.syncmer = static_cast<int>(*length);
            s.syncmer_set = true;
            break;
        }
        case id::max_memory: {
            const std::optional<uint64_t> size = parse_memory_size(value);
            if (!size)
                return bad_value(err, "option --max-memory: '" + value +
                                          "' is not a size (a whole number of bytes above 0, or one with K, M or G, "
                                          "as 16G)");
            s.max_memory = *size;
            break;
        }
        // Switches can only be turned on; giving one twice changes nothing.
        case id::sort_by_score: s.sort_on_score_set = true; break;
        case id::split_output: s.exalto_output = true; break;
        case id::only_index: s.only_seeding = true; break;
        case id::unique: s.unique = true; break;
        case id::paf: s.paf = true; break;
        case id::chain: s.chain = true; break;
        case id::progress: s.progress = true; break;
        // Options that end the run, such as --help, are handled in scan_options before this
        // function is called.
        default: break;
    }
    return keep_going;
}

// For --check-options: how the scan reads the words from args[from] on, one
// line per option: its name in the option table ("?" for a word that is no
// option of this build), a tab, the words it takes (2 with its value, 1
// when the value is missing), a tab, its section of --help ("" for "?").
void write_option_grammar(const std::vector<std::string> &args, size_t from, std::ostream &out) {
    // The index moves by the words an option takes, so a value is not read again as an option.
    // Unlike scan_options, this loop does not stop at a file name: it reports such a word as "?"
    // and goes on to the end.
    for (size_t i = from; i < args.size();) {
        const option_row *r = find_option(args[i]);
        // An option that needs a value but stands last gets 1, which is how a missing value shows
        // in the output. An unknown word also counts as 1.
        const size_t words = r != nullptr && r->value != option_value::none && i + 1 < args.size() ? 2 : 1;
        const char *section = r == nullptr                                    ? ""
                              : r->section == option_section::seeding            ? "seeding"
                              : r->section == option_section::mapping_and_output ? "mapping and output"
                              : r->section == option_section::index              ? "index"
                                                                                 : "other";
        out << (r != nullptr ? r->name : "?") << '\t' << words << '\t' << section << '\n';
        i += words;
    }
    out.flush();
}

// Scans the options through the option table, each with its value.
// Returns keep_going, or the status to end the run with; pos ends at the
// first positional argument.
int scan_options(const std::vector<std::string> &args, run_settings &s, size_t &pos, std::ostream &out,
                 std::ostream &err) {
    // args[0] is the program name. read_option_settings puts a placeholder there so that it can
    // share this scan.
    pos = 1;
    while (pos < args.size()) {
        const std::string &arg = args[pos];
        // The first empty word, or word without a leading dash, ends the options, so what follows
        // is taken as file names even if it starts with a dash. That is what lets "-" stand for
        // the query file after the reference.
        if (arg.empty() || arg[0] != '-') break;
        const option_row *r = find_option(arg);
        if (r == nullptr) return bad_command_line(err, "unrecognised option '" + arg + "'");
        // The options that end the run act when the scan reaches them, so an earlier mistake wins:
        // "-k x --help" reports the bad -k and prints no help.
        if (r->id == option_id::usage) {
            print_usage(err);
            return status_usage;
        }
        if (r->id == option_id::help) {
            print_help(out);
            return status_usage;
        }
        if (r->id == option_id::version) {
            out << "kelvane " << kelvane_version << std::endl;
            return status_usage;
        }
        if (r->id == option_id::check_options) {
            // The words after this option are only described and not applied to s, so they can
            // include unknown options or missing values without an error.
            write_option_grammar(args, pos + 1, out);
            return status_usage;
        }
        std::string value;
        if (r->value != option_value::none) {
            // The next word is taken as the value whatever it looks like, so "-w -5" gives w the
            // value -5, which the later checks refuse or accept.
            if (pos + 1 >= args.size()) return bad_value(err, "option " + std::string(r->name) + " needs a value");
            value = args[++pos];
        }
        // Moves past the option, or past its value when one was read, before the value is judged.
        ++pos;
        if (const int status = take_option(*r, value, s, err); status != keep_going) return status;
    }
    return keep_going;
}

// Fills in the derived defaults and writes their notices.
void apply_defaults(run_settings &s, std::ostream &out) {
    // row is null for an unknown protocol. The defaults that depend on the protocol are then
    // skipped, and run_range_checks reports the name later.
    const protocol *row = find_protocol(s.choice);
    if (!s.strobemer_fraction_set && row != nullptr && row->mixed)
        line(out, "Strobemer fraction not specified. Continuing with default value of 60 (60%)!");
    const auto make_n_even = [&] {
        // An odd count is lowered: 5 becomes 4. 1 becomes 0, which run_range_checks then refuses
        // as fewer than 2 strobes. A negative odd n leaves a remainder of -1, so it passes through
        // unchanged and is refused there as well.
        if (s.n % 2 == 1) {
            --s.n;
            line(out,
                 "Number of strobes has to be even in this implementation. Number of strobes is "
                 "changed to: " +
                     std::to_string(s.n));
        }
    };
    // The test is on the value and not on k2_set, so an explicit -k2 0 also gets the default. k =
    // 20 gives k2 = 40.
    if (row != nullptr && row->lengths == strobe_lengths::two && s.k2 == 0) {
        // Widened before doubling, since k is not checked yet: k = 2000000000 would overflow an
        // int. The wrapped result does no harm because run_checks then rejects k above 32.
        s.k2 = wrap32(2 * int64_t{s.k});
        line(out, "Length of second altstrobe seed not specified. Continuing with default "
                  "value of 2*k!");
    }
    if (row != nullptr && row->lengths == strobe_lengths::variable && s.k_boundary == 0) {
        line(out, "Minimum length of strobes not specified. Continuing with default value of 5!");
        // As with k2, 0 counts as not given. Other values stay as they are, and run_checks refuses
        // those below 5.
        s.k_boundary = 5;
    }
    if (row != nullptr && (row->strobes == strobe_count::even || row->strobes == strobe_count::two_after_even))
        make_n_even();
    // Uses k while it is still the full strobe length, so -k 30 gives w_min = 31 even for the
    // protocols whose k run_checks later replaces by k_boundary. An index file's stored w_min
    // survives because take_stored_seeding sets wmin_set.
    if (!s.wmin_set) s.w_min = wrap32(int64_t{s.k} + 1);
}

// Writes the echo of the settings in use.
void write_echo(const run_settings &s, std::ostream &out) {
    const protocol *row = find_protocol(s.choice);
    // An unknown protocol is echoed as if it had one strobe length, since the echo comes before
    // the check that refuses it.
    const strobe_lengths lengths = row != nullptr ? row->lengths : strobe_lengths::one;
    line(out, "Using");
    line(out, "choice: " + s.choice);
    line(out, "n: " + std::to_string(s.n));
    line(out, "k: " + std::to_string(s.k));
    if (lengths == strobe_lengths::two) line(out, "k2: " + std::to_string(s.k2));
    if (lengths == strobe_lengths::variable) {
        line(out, "k_boundary: " + std::to_string(s.k_boundary));
        // Computed in 64 bits because neither n nor k has been checked yet. With n = 2 and k = 30
        // it shows 60.
        line(out, "k_total: " + std::to_string(static_cast<int64_t>(s.n) * s.k));
    }
    line(out, std::string("-s: ") + (s.exalto_output ? "1" : "0"));
    line(out, "w_min: " + std::to_string(s.w_min));
    line(out, "w_max: " + std::to_string(s.w_max));
    if (row != nullptr && row->mixed) line(out, "strobe_fraction: " + std::to_string(s.strobe_fraction));
    line(out, "t: " + std::to_string(s.n_threads));
    line(out, "C: " + std::to_string(s.filter_cutoff));
    line(out, "L: " + std::to_string(s.max_lines));
    // Left out when syncmers are off, which is the value 0.
    if (s.syncmer > 0) line(out, "syncmer: " + std::to_string(s.syncmer));
}

// The checks of the settings, in order; rearranges the multistrobe lengths.
// Returns keep_going or the status of the first failure.
int run_checks(run_settings &s, std::ostream &err) {
    // This must see k as given. For the variable-length protocols k is lowered further down, to as
    // little as 5, so a second call on the same settings would fail here.
    if (!(s.k > 7)) return failed_check(err, "k > 7", "You should really not use too small strobe size!");
    if (!(0 <= s.strobe_fraction && s.strobe_fraction <= 100))
        return failed_check(err, "0 ≤ strobe_fraction ≤ 100",
                            "Strobe fraction needs to be between 0 (0%) and 100 (100%)!");
    if (!(s.k <= 32)) return failed_check(err, "k ≤ 32", "k have to be smaller than 32!");
    if (const protocol *row = find_protocol(s.choice); row != nullptr && row->lengths == strobe_lengths::variable) {
        // From here on k2 is the strobe length and k the minimum strobe length.
        s.k2 = s.k;
        // With -k 30 and -b 5 this leaves k2 = 30 and k = 5. k2 has to be filled first, or the
        // strobe length would be lost. The upper limit on k was checked above, so it holds for k2
        // now.
        s.k = s.k_boundary;
        if (!(s.k_boundary > 4))
            return failed_check(err, "k_boundary > 4",
                                "You should really not use too small strobe boundary sizes! "
                                "(multistrobes)");
    }
    // Split output needs a directory chosen by the user; a default output name does not count,
    // hence the test on output_specified.
    if (s.exalto_output && !s.output_specified)
        return failed_check(err, "if exalto_output then output_specified",
                            "If -s is specified -o needs to be specified on format: "
                            "/my/path/to/Exalto_output/ ");
    return keep_going;
}

// Parameter ranges for which the seeding functions define no seeds.
int run_range_checks(const run_settings &s, std::ostream &err) {
    // Runs after run_checks and relies on it: k is within its limits, and for the variable-length
    // protocols k2 already holds the strobe length.
    const std::string &c = s.choice;
    if (s.output_file_name.empty())
        return bad_setting(err, std::string("option -o: the output ") + (s.exalto_output ? "directory" : "file") +
                                    " name is empty");
    if (s.n_threads < 1) return bad_setting(err, "option -t: the number of threads must be at least 1");
    if (s.n_threads > max_threads)
        return bad_setting(err, "option -t: the number of threads must be at most " +
                                    std::to_string(max_threads) + ", not " + std::to_string(s.n_threads));
    const protocol *row = find_protocol(c);
    // Has to come before the rules below, which all read the protocol's row.
    if (row == nullptr) {
        err << "kelvane: " << c << "not implemented : option -c takes one of " << protocol_names() << std::endl;
        return status_check_failed;
    }
    if (row->strobes == strobe_count::two && s.n != 2)
        return bad_setting(err, "option -n: " + c + " are implemented for 2 strobes only, not " +
                                    std::to_string(s.n));
    // apply_defaults has already made n even, so -n 3 arrives as 2 and passes, while -n 4 or -n 5
    // arrives as 4 and is refused.
    if (row->strobes == strobe_count::two_after_even && s.n != 2) {
        err << "kelvane: Multistrobes are just implemeted for order 2. (option -n)" << std::endl;
        return status_check_failed;
    }
    // For a protocol that does not use strobes, n and the order of w_min and w_max are not judged
    // here, so the later rules cannot assume them for it.
    if (row->strobes != strobe_count::unused) {
        if (s.n < 2) return bad_setting(err, "option -n: a seed needs at least 2 strobes, not " + std::to_string(s.n));
        if (s.n > max_strobes)
            return bad_setting(err, "option -n: a seed has at most " + std::to_string(max_strobes) +
                                        " strobes, not " + std::to_string(s.n));
        if (s.w_min < 0) return bad_setting(err, "option -v: w_min must not be negative, not " + std::to_string(s.w_min));
        // Equal values pass here, which means a window of one position. Protocols that need more
        // say so through their window rule below.
        if (s.w_min > s.w_max)
            return bad_setting(err, "options -v and -w: w_min (" + std::to_string(s.w_min) +
                                        ") must not exceed w_max (" + std::to_string(s.w_max) + ")");
    }
    if (row->window == window_rule::w_min_below_w_max && s.w_min >= s.w_max)
        return bad_setting(err, "options -v and -w: " + c + " need w_min below w_max");
    // Widened because for some protocols the values above are unchecked, and the difference of two
    // ints can overflow. w_min = 21 with w_max = 23 is refused and 24 is accepted.
    if (row->window == window_rule::span_of_three && static_cast<int64_t>(s.w_max) - s.w_min < 3)
        return bad_setting(err, "options -v and -w: " + c + " need w_max - w_min of at least 3");
    if (row->lengths == strobe_lengths::variable) {
        if (s.k_boundary >= s.k2)
            return bad_setting(err, "option -b: the minimum strobe length (" + std::to_string(s.k_boundary) +
                                        ") must be below the strobe length -k (" + std::to_string(s.k2) + ")");
        // With a strobe length of 30 and a minimum of 5, w_min must be at least 25. The default
        // w_min of 31 meets this.
        if (s.w_min < s.k2 - s.k_boundary)
            return bad_setting(err, "option -v: multistrobes need w_min of at least the strobe length "
                                    "minus the minimum strobe length (" +
                                        std::to_string(s.k2 - s.k_boundary) + ")");
    }
    if (row->lengths == strobe_lengths::two) {
        if (s.k2 < s.k)
            return bad_setting(err, "option -k2: the long strobe (" + std::to_string(s.k2) +
                                        ") must not be shorter than -k (" + std::to_string(s.k) + ")");
        // With k = 20 and k2 = 40 the half difference is 10, so w_min must be 10 or more; the
        // default of 21 passes. k2 is at least k here, so the difference is not negative.
        if ((s.k2 - s.k) / 2 > s.w_min)
            return bad_setting(err, "options -k2 and -v: (k2 - k) / 2 must not exceed w_min");
    }
    // 0 means no syncmers. The lower limit is repeated although the command line has it already,
    // because settings stored in an index file pass through here without take_option.
    if (s.syncmer != 0) {
        // the anchor is -k long (for multistrobes, k2 by now)
        const int anchor = row->lengths == strobe_lengths::variable ? s.k2 : s.k;
        if (s.syncmer < 2 || s.syncmer >= anchor)
            return bad_setting(err, "option --syncmer: " + std::to_string(s.syncmer) + " is " +
                                        (s.syncmer < 2 ? "below 2" : "not below k (" + std::to_string(anchor) + ")") +
                                        "; the s-mer length is 2 to k - 1");
    }
    // The products are formed in 64 bits and then compared with the 32-bit limits. With w_max =
    // 1073741824 the second one is 2147483648, one more than an int holds, so the setting is
    // refused although w_max itself fits.
    const int64_t guards[] = {s.w_max, 2 * static_cast<int64_t>(s.w_max),
                              (static_cast<int64_t>(s.n) - 1) * s.w_max};
    for (const int64_t g : guards) {
        if (g < std::numeric_limits<int32_t>::min() || g > std::numeric_limits<int32_t>::max())
            return bad_setting(err, "options -n and -w: the window span " + std::to_string(g) +
                                        " does not fit in 32 bits");
    }
    return keep_going;
}

// The seeding settings of s, as the echo shows them.
seeding_settings seeding_of(const run_settings &s) {
    // The list is matched by position to the members of seeding_settings. A new member or a
    // changed order there has to be followed here and in set_seeding.
    return {s.choice, s.n, s.k, s.k2, s.k_boundary, s.w_min, s.w_max, s.strobe_fraction, s.syncmer};
}

// The seeding settings of s become those of z.
void set_seeding(run_settings &s, const seeding_settings &z) {
    // Copies the values alone and leaves the _set flags and s.seeding untouched;
    // take_stored_seeding and settle_settings deal with those.
    s.choice = z.choice;
    s.n = z.n;
    s.k = z.k;
    s.k2 = z.k2;
    s.k_boundary = z.k_boundary;
    s.w_min = z.w_min;
    s.w_max = z.w_max;
    s.strobe_fraction = z.strobe_fraction;
    s.syncmer = z.syncmer;
}

// With an index file as the reference: its stored settings must pass the
// checks of the command line before anything shows them. Returns keep_going
// or the status of one error line naming the file.
int check_stored_seeding(const seeding_settings &stored, const std::string &path, std::ostream &err) {
    const std::string lead = "kelvane: error: index file '" + path + "' cannot be used: ";
    for (const protocol &p : protocol_table())
        if (stored.choice == p.name && p.multistrobes_only && !multistrobes_build) {
            // Tested before the general search so that a protocol which exists but is left out of
            // this build gets a message of its own, instead of being called unknown.
            err << "kelvane: error: index file '" << path << "' was built with the protocol " << p.name
                << ", which this build lacks (the protocol comes from the index file; use the full build, kelvane)"
                << std::endl;
            return status_check_failed;
        }
    if (!is_known_protocol(stored.choice)) {
        // Only the length of the stored name is shown, so the bytes read from the file do not
        // enter the message.
        err << lead << "its stored protocol (" << stored.choice.size()
            << " bytes) is not one of the protocol keywords" << std::endl;
        return status_check_failed;
    }
    // The checks run on a scratch copy because run_checks rearranges k and k2, and the stored
    // values must reach take_stored_seeding as they are. Fields outside the seeding settings, such
    // as threads and output, keep their initial values here.
    run_settings t;
    set_seeding(t, stored);
    // Collects what the checks write, so that their message can be rebuilt into one line that
    // names the index file.
    std::ostringstream why;
    if (run_checks(t, why) == keep_going && run_range_checks(t, why) == keep_going) return keep_going;
    std::string line = why.str();
    // Keeps the first line only. Without a line break the whole text is kept, since find then
    // returns npos.
    line = line.substr(0, line.find('\n'));
    // The longer prefix has to come first: an error line also begins with "kelvane: ", and
    // removing just that would leave "error: " in the middle of the new message.
    for (const std::string prefix : {"kelvane: error: ", "kelvane: "})
        if (line.rfind(prefix, 0) == 0) {
            line = line.substr(prefix.size());
            // One prefix is removed at most. A failed check thus reads "check failed (...)" after
            // the lead.
            break;
        }
    err << lead << "its stored settings fail a check: " << line << std::endl;
    return status_check_failed;
}

// With an index file as the reference: every seeding option given must
// agree with the stored value (after the same derivation: an odd n of
// altstrobes and multistrobes is lowered by one), then the stored values
// are the settings. Returns keep_going or the status of a mismatch.
int take_stored_seeding(run_settings &s, const seeding_settings &stored, std::ostream &err) {
    // Returns the status so that each comparison can report and leave in one statement. It prints
    // s.filename, which settle_settings therefore sets before calling this function.
    const auto mismatch = [&](const std::string &option, const std::string &given,
                              const std::string &kept) {
        err << "kelvane: error: option " << option << ": " << given << " differs from the value "
            << kept << " that index file '" << s.filename << "' was built with" << std::endl;
        return status_check_failed;
    };
    if (s.choice_set && s.choice != stored.choice) return mismatch("-c", s.choice, stored.choice);
    // A copy, since s.n is replaced by the stored value in the end. With an altstrobe index stored
    // with n = 2, a given -n 3 is lowered to 2 and agrees. The stored protocol decides this,
    // because -c may not have been given.
    int n = s.n;
    if (const protocol *row = find_protocol(stored.choice);
        row != nullptr && (row->strobes == strobe_count::even || row->strobes == strobe_count::two_after_even) &&
        n % 2 == 1)
        --n;
    // One row for each numeric seeding option: whether it was given, its name for the message, and
    // the two values. A new stored setting needs a row here, or a conflicting option would be
    // replaced without a word.
    const struct {
        bool given;
        const char *option;
        int value;
        int kept;
    } numbers[] = {
        {s.n_set, "-n", n, stored.n},
        {s.k_set, "-k", s.k, stored.k},
        {s.k2_set, "-k2", s.k2, stored.k2},
        {s.k_boundary_set, "-b", s.k_boundary, stored.k_boundary},
        {s.wmin_set, "-v", s.w_min, stored.w_min},
        {s.w_max_set, "-w", s.w_max, stored.w_max},
        {s.strobemer_fraction_set, "-f", s.strobe_fraction, stored.strobe_fraction},
        {s.syncmer_set, "--syncmer", s.syncmer, stored.syncmer},
    };
    // Options that were not given are passed over, so their defaults cannot conflict. The first
    // difference in table order ends the run.
    for (const auto &x : numbers)
        if (x.given && x.value != x.kept)
            return mismatch(x.option, std::to_string(x.value), std::to_string(x.kept));
    // Done only after every comparison, because it overwrites the given values they read.
    set_seeding(s, stored);
    // stored values are not defaults: no notice about them
    s.wmin_set = true;
    // Together with wmin_set above, this keeps apply_defaults from treating the stored values as
    // missing; w_min would otherwise be recomputed as k + 1.
    s.strobemer_fraction_set = true;
    // read_reference chooses between loading an index and reading sequences by this flag.
    s.reference_is_index = true;
    return keep_going;
}

}  // namespace

// The answer is meaningful once settle_settings has set output_on_stdout, which it does before it
// writes the echo or a notice.
bool messages_to_stderr(const run_settings &s) { return s.output_on_stdout; }

// An unknown protocol name gives false and is not an error here.
bool is_mixed_protocol(const std::string &choice) {
    const protocol *p = find_protocol(choice);
    return p != nullptr && p->mixed;
}

void print_usage(std::ostream &err) {
    err << "\n"
        << "Kelvane VERSION " << kelvane_version << "\n"
        << "\n"
        << "Kelvane [options] <references.fasta> <queries.fast[a/q]>\n"
        << "options:\n";
    // the short text names the main protocols only
    std::string listed;
    // Names of protocols that this build lacks are left out, whereas print_help lists them with a
    // remark.
    for (const protocol &p : protocol_table())
        if (p.in_usage && (multistrobes_build || !p.multistrobes_only))
            listed += (listed.empty() ? "" : ", ") + std::string(p.name);
    std::vector<const option_row *> rows;
    for (const option_row &r : option_table())
        if (r.usage_place > 0 && in_this_build(r)) rows.push_back(&r);
    // The usage text has its own order, given by usage_place, which may differ from the table
    // order that --help follows. Rows with usage_place 0 were not collected.
    std::sort(rows.begin(), rows.end(),
              [](const option_row *a, const option_row *b) { return a->usage_place < b->usage_place; });
    const std::string protocols_mark = "{protocols}";
    for (const option_row *r : rows) {
        // A copy, because the list of protocols is put in place of the mark and the table's text
        // must stay unchanged. One mark per text is replaced.
        std::string text = r->usage;
        if (const size_t at = text.find(protocols_mark); at != std::string::npos)
            text.replace(at, protocols_mark.size(), listed);
        err << text;
    }
    err.flush();
}

void print_help(std::ostream &out) {
    out << "kelvane " << kelvane_version
        << ": sequence-similarity search with strobemer seeds\n"
           "\n"
           "Usage: kelvane [options] <references.fasta> <queries.fast[a/q]>\n"
           "       kelvane [options] -i <references.fasta>\n"
           "       kelvane [options] -d <index.kvi> <references.fasta> [<queries.fast[a/q]>]\n"
           "       kelvane [options] <index.kvi> <queries.fast[a/q]>\n"
           "       kelvane --version | -h | --help\n"
           "\n"
           "Indexes the references (FASTA or FASTQ), then maps every query read (FASTA or\n"
           "FASTQ, plain or gzip) and its reverse complement to NAMs: co-linear runs of\n"
           "seed hits on one reference. Options come before the file names; a query file\n"
           "named - is read from standard input. An index file written by -d may stand in\n"
           "place of the references; its seeding options are stored in it.\n";
    // Sets the order and headings of the sections. A section of the option table that is missing
    // here would not appear in the help at all.
    const struct {
        option_section section;
        const char *heading;
    } sections[] = {
        {option_section::seeding, "Seeding options:"},
        {option_section::mapping_and_output, "Mapping and output options:"},
        {option_section::index, "Index options:"},
        {option_section::other, "Other options:"},
    };
    for (const auto &[section, heading] : sections) {
        out << "\n" << heading << "\n";
        // The whole table is gone through once per section, so rows of one section need not stand
        // together; within a section they keep table order.
        for (const option_row &r : option_table()) {
            if (r.section != section || r.help == nullptr) continue;
            std::string text = r.help;
            // Inserted before the last character, so that a closing line break stays at the end.
            // This requires a help text that is not empty.
            if (!in_this_build(r)) text.insert(text.size() - 1, " (not in this build)");
            out << text;
        }
    }
    out << "\n"
           "Protocols (-c):\n";
    for (const protocol &p : protocol_table()) {
        const std::string name = p.name;
        // Pads the name to 20 columns so that the descriptions line up: a name of 12 characters
        // gets 8 spaces. A name of 20 or more still gets one, so that it does not run into its
        // description.
        out << "  " << name << std::string(name.size() < 20 ? 20 - name.size() : 1, ' ') << p.help
            << (p.multistrobes_only && !multistrobes_build ? "\n                      (not in this build)" : "")
            << "\n";
    }
    out << "\n"
           "The settings echo, timings and other messages go to standard output, or to\n"
           "standard error when an output (-o, -d) is standard output. Errors and\n"
           "warnings go to standard error, one line each beginning \"kelvane: \".\n"
           "\n"
           "Exit status:\n"
           "  0  the run completed, -i completed, or the usage text, this help or the\n"
           "     version was asked for\n"
           "  1  a setting failed its check, a file cannot be read, created or written, an\n"
           "     output is one of the inputs, an input is malformed, memory ran out\n"
           "  2  the command line is malformed: an unknown option, a missing value or file\n"
           "     name, a value that is not an integer, options that cannot go together\n"
           "\n"
           "The manual page (man kelvane) describes the output formats and index files.\n";
    out.flush();
}

namespace {

// The settings phase after the scan, with the file names that follow the
// options.
int settle_settings(run_settings &s, const std::vector<std::string> &files, std::ostream &out, std::ostream &err,
                    const index_settings_reader &index_reader, const standard_output_test &is_standard_output) {
    // The checks that need only the words of the command line come first, so a malformed one is
    // refused before the reference file is opened.
    const size_t positional = files.size();
    if (positional < 1) return bad_command_line(err, "missing the reference file name");
    // -i and -d give the run something to do without queries, so the second name is optional with
    // either.
    if (positional < 2 && !s.only_seeding && s.index_file_name.empty())
        return bad_command_line(err, "missing the query file name");
    if (positional > 2)
        return bad_command_line(err, "unexpected argument '" + files[2] +
                                         "' after the query file name (options go first)");
    if (s.paf && s.exalto_output)
        return bad_value(err, "options --paf and -s cannot be used together (split output is "
                              "written in the text format only)");
    if (s.chain && s.exalto_output)
        return bad_value(err, "options --chain and -s cannot be used together (chains are written as PAF, "
                              "split output in the text format only)");
    if (s.exalto_output && s.output_file_name == "-")
        return bad_value(err, "option -o -: split output (-s) needs a directory, not standard output");
    // Both modes work on an index file of parts that already exists. Whether the reference is one
    // cannot be seen here; read_reference tests that after the file is opened.
    if (s.part > 0 || !s.merge_files.empty()) {
        const std::string which = s.part > 0 ? "--part" : "--merge";
        if (s.part > 0 && !s.merge_files.empty())
            return bad_value(err, "options --part and --merge cannot be used together (--part maps one part, "
                                  "--merge joins the results of all parts)");
        if (!s.index_file_name.empty())
            return bad_value(err, "options " + which + " and -d cannot be used together (" + which +
                                      " maps from an index file of parts; build it first with -d and --parts)");
        // -i counts as having no queries even when a query file is named, because such a run maps
        // none.
        if (positional < 2 || s.only_seeding)
            return bad_command_line(err, "option " + which + " needs a query file (after the index file)");
    }
    if (s.part > 0) {
        if (s.exalto_output)
            return bad_value(err, "options --part and -s cannot be used together (--part writes one part results file)");
        if (s.output_file_name == "-")
            return bad_value(err, "option --part: the part results file (-o) cannot go to standard output");
    }
    {
        // Without a test function, as when read_option_settings calls, only "-" counts as standard
        // output. With one, the caller decides, which lets other paths be recognised as the same
        // stream.
        const auto to_stdout = [&](const std::string &path) {
            return is_standard_output ? is_standard_output(path) : path == "-";
        };
        const bool records = !s.exalto_output && to_stdout(s.output_file_name);
        const bool index = !s.index_file_name.empty() && to_stdout(s.index_file_name);
        // the two would be mixed into one stream
        if (records && index && positional > 1 && !s.only_seeding) {
            // Reached only when queries are mapped, since only then are records and index both
            // written.
            err << "kelvane: error: option -d: index file '" << s.index_file_name << "' is also the output file '"
                << s.output_file_name << "' (standard output)" << std::endl;
            return status_check_failed;
        }
        // Set before the first notice or echo, because messages_to_stderr reads it to keep
        // messages out of the data stream.
        s.output_on_stdout = records || index;
    }
    if (index_reader) {
        // Set ahead of the final assignment below because the mismatch message of
        // take_stored_seeding names the file.
        s.filename = files[0];
        // Stays empty when the reader finds that the reference is not an index file; the settings
        // then come from the command line and the defaults. A returned text is an error and ends
        // the run.
        std::optional<seeding_settings> stored;
        if (const std::string e = index_reader(s.filename, stored); !e.empty()) {
            err << "kelvane: error: " << e << std::endl;
            return status_check_failed;
        }
        if (stored) {
            if (!s.index_file_name.empty()) {
                err << "kelvane: error: option -d: '" << s.filename
                    << "' is already an index file; -d builds one from a FASTA reference" << std::endl;
                return status_check_failed;
            }
            // The stored values are checked before they are compared or copied, so s does not take
            // on settings that cannot be used.
            if (const int status = check_stored_seeding(*stored, s.filename, err); status != keep_going)
                return status;
            if (const int status = take_stored_seeding(s, *stored, err); status != keep_going)
                return status;
        }
    }
    // With an output on standard output, every message goes to standard error.
    std::ostream &messages = messages_to_stderr(s) ? err : out;
    // Comes after the stored settings are in s, so that values are derived only for what neither
    // the command line nor the index file gave.
    apply_defaults(s, messages);
    // a command-line value, so refused as one (a stored one is checked with the other settings)
    if (s.syncmer_set && !s.reference_is_index && s.syncmer >= s.k)
        return bad_value(err, "option --syncmer: " + std::to_string(s.syncmer) + " is not below k (" +
                                  std::to_string(s.k) + "); the s-mer length is 2 to k - 1");
    // Taken after the defaults and before run_checks swaps k and k2. With -k 30 -b 5 it keeps k =
    // 30, and this is the form that goes into an index file, where it is compared with a given -k
    // and run through the checks again.
    s.seeding = seeding_of(s);
    // Written before the checks, so a refused run still shows the settings it was refused for,
    // with k as the user gave it.
    write_echo(s, messages);
    // The order matters: run_range_checks reads the strobe length from k2, where run_checks puts
    // it for the variable-length protocols.
    if (const int status = run_checks(s, err); status != keep_going) return status;
    if (const int status = run_range_checks(s, err); status != keep_going) return status;
    // Repeated for callers without an index reader, for whom the block above is skipped.
    s.filename = files[0];
    if (positional > 1) s.reads_filename = files[1];
    return keep_going;
}

}  // namespace

int read_settings(int argc, const char *const *argv, run_settings &s, std::ostream &out,
                  std::ostream &err, const index_settings_reader &index_reader,
                  const standard_output_test &is_standard_output) {
    // A call without any argument is answered with the usage text and status 0, and does not count
    // as a missing file name.
    if (argc < 2) {
        print_usage(err);
        return status_usage;
    }
    const std::vector<std::string> args(argv, argv + argc);
    size_t pos = 1;
    if (const int status = scan_options(args, s, pos, out, err); status != keep_going) return status;
    // What is left from pos on are the file names; the list may be empty, which settle_settings
    // reports.
    return settle_settings(s, {args.begin() + static_cast<std::ptrdiff_t>(pos), args.end()}, out, err, index_reader,
                           is_standard_output);
}

int read_option_settings(const std::vector<std::string> &options, const std::string &reference, run_settings &s,
                         std::ostream &out, std::ostream &err, const index_settings_reader &index_reader) {
    // A placeholder for the program name, because scan_options starts at index 1.
    std::vector<std::string> args = {"kelvane"};
    args.insert(args.end(), options.begin(), options.end());
    size_t pos = 1;
    if (const int status = scan_options(args, s, pos, out, err); status != keep_going) return status;
    // only options: a file name would end them
    if (pos < args.size()) return bad_value(err, "'" + args[pos] + "' is not an option");
    // Set after the scan, so it holds whatever the options say. It removes the need for a query
    // file, and makes settle_settings refuse --part and --merge.
    s.only_seeding = true;
    // The empty last argument is the missing standard output test, so "-" is the one name taken
    // for standard output.
    return settle_settings(s, {reference}, out, err, index_reader, {});
}

// Fuzz target: the command-line settings parser. The input is the argument
// vector after the program name, arguments separated by NUL bytes. Settings
// that pass must be usable by the later phases: they seed a short fixed
// sequence and name the output files of the mapping run.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "fuzz_support.hpp"
#include "run/mapping.hpp"
#include "cli/settings.hpp"

namespace fuzz_settings_target {

// At most this many arguments are passed; the rest of the input is ignored.
constexpr size_t max_arguments = 48;

// The arguments of the input: split at NUL bytes, after "kelvane".
inline std::vector<std::string> split_arguments(const uint8_t *data, size_t size) {
    std::vector<std::string> args{"kelvane"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < max_arguments; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0 && args.size() < max_arguments) args.push_back(current);
    return args;
}

// Problems with one argument vector: empty when the parser behaved.
inline std::string check_input(const uint8_t *data, size_t size) {
    const std::vector<std::string> args = split_arguments(data, size);
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    run_settings s;
    std::ostringstream out, err;
    const int status = read_settings(static_cast<int>(args.size()), argv.data(), s, out, err);
    const std::string e = err.str();
    if (status != -1 && status != 0 && status != 1 && status != 2)
        return "unexpected status " + std::to_string(status);
    if (status == 1 || status == 2) {
        if (e.empty() || e.back() != '\n') return "a failed run without an error line";
        return {};
    }
    if (status == 0) {
        // --version: the one version line on standard output, nothing else
        if (out.str() == std::string("kelvane ") + kelvane_version + "\n") {
            if (!e.empty()) return "--version wrote to standard error";
            return {};
        }
        // --help: the whole help on standard output, nothing else
        if (out.str().rfind(std::string("kelvane ") + kelvane_version + ": ", 0) == 0) {
            if (!e.empty()) return "--help wrote to standard error";
            if (out.str().find("\nExit status:\n") == std::string::npos) return "a help without its exit statuses";
            return {};
        }
        // --check-options: one line per option read, on standard output only
        if (e.empty() && std::find(args.begin(), args.end(), "--check-options") != args.end()) {
            std::istringstream lines(out.str());
            for (std::string l; std::getline(lines, l);)
                if (std::count(l.begin(), l.end(), '\t') != 2) return "--check-options wrote the line '" + l + "'";
            return {};
        }
        if (e.empty()) return "status 0 without the usage text";
        if (!out.str().empty()) return "status 0 with output besides the usage text";
        return {};
    }
    // The run goes on: the checks must have held, and seeding must be safe.
    // The messages go to standard error when the records take standard output.
    if (messages_to_stderr(s)) {
        if (!out.str().empty()) return "records on standard output, and messages too: " + out.str();
        if (e.rfind("Using\n", 0) != 0 && e.find("\nUsing\n") == std::string::npos)
            return "records on standard output, and no echo on standard error";
    } else if (!e.empty()) {
        return "a passing run wrote to standard error: " + e;
    }
    if (s.paf && s.exalto_output) return "--paf with -s passed";
    if (s.chain && s.exalto_output) return "--chain with -s passed";
    // For multistrobes the checks have moved the strobe length to k2.
    const int strobe_length = s.choice == "multistrobes" ? s.k2 : s.k;
    if (strobe_length < 8 || strobe_length > 32) return "k outside 8..32 passed";
    if (s.strobe_fraction < 0 || s.strobe_fraction > 100)
        return "strobe fraction outside 0..100 passed";
    if (s.n_threads < 1) return "fewer than one thread passed";
    if (s.exalto_output && !s.output_specified) return "-s without -o passed";
    const size_t files = output_paths(s).size();
    if (files != (s.exalto_output ? 2 * static_cast<size_t>(s.n_threads) : 1))
        return "wrong number of output files";
    const seeding_plan plan = plan_seeding(s);
    if (plan.call == seeding_call::none)
        return "a passing protocol has no seeding";
    const std::string fixed =
        "ACGTTGCAAGGCTTACCGATnnnnACGGATTCGAtgcatgcaagctagctagctNNNNNNNNNNACGTAGCTAGCTGATCGATCG"
        "ATCGATGCTAGCTAGCTAGCGCGCGATATATATCGCGCTAGCTAGCTAGCATCGATCGACTGACTGACTGATCGTAGCTAGCTGCA"
        "TGCATGCTAGCTAGCTAGCTAGCATCGATCGATCGATGCATGCATCGATCGATCGATCGATCGATCGATGCATCGATCGATCGGG";
    std::string seq = fixed;
    const uint32_t index = 7;
    const mers_vector seeds = seed_sequence(plan, seq, index);
    return fuzz_support::seed_vector_problem(seeds, seq.size(), s.k, index);
}

}  // namespace fuzz_settings_target

KELVANE_FUZZ_ENTRY(fuzz_settings_target::check_input)

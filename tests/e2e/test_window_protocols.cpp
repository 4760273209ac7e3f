// The window-based protocols (minstrobes, hybridstrobes and their mixed
// variants) index the example genome and map queries copied out of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "process.hpp"

namespace {
// Runs one parameterized test over combinations of protocol, strobe count and program build. Each
// case cuts the same pieces out of the genome, writes them as FASTA, maps them back and looks for
// a match that starts where the piece was taken. all_cases supplies the combinations, and
// binary_path and build_names turn a case's build number into a program and a label.
const std::string accession = "gi|9626243|ref|NC_001416.1|";

std::string example_genome() {
    std::string seq;
    for (const std::string &line : split_lines(read_file(std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa")))
        if (!line.empty() && line[0] != '>') seq += line;
    return seq;
}

std::string reverse_complement(const std::string &s) {
    std::string rc(s.rbegin(), s.rend());
    // Characters other than A, C, G and T are kept as they are, only moved to the mirrored
    // position.
    for (char &c : rc) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
    return rc;
}

struct query {
    std::string name;
    size_t start;  // 0-based origin in the reference
    size_t length;
    bool reversed;  // written reverse-complemented, so found by the Reverse record
};
const std::vector<query> queries = {
    {"fwd_early", 1000, 400, false}, {"rc_middle", 20000, 500, true}, {"fwd_late", 35000, 450, false}};

// The NAM lines of each output record, keyed by the record's header line.
std::vector<std::pair<std::string, std::vector<std::string>>> records(const std::string &text) {
    // A list rather than a map, so records keep their file order, repeated headers stay separate,
    // and records without lines still count.
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const std::string &line : split_lines(text)) {
        if (line.rfind("> ", 0) == 0)
            out.push_back({line, {}});
        else if (!out.empty() && !line.empty())
            out.back().second.push_back(line);
    }
    return out;
}

struct run_case {
    const char *protocol;
    int n;
    int binary;  // 0 full build, 1 without multistrobes, 2 serial
};

// Indexed by run_case::binary, so the order must agree with binary_path.
const char *const build_names[] = {"full", "nomulti", "serial"};

std::string binary_path(int b) {
    return b == 0 ? kelvane_bin() : b == 1 ? kelvane_nomulti_bin() : kelvane_serial_bin();
}

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// run_case. A case prints as "minstrobes -n 2 full".
void PrintTo(const run_case &c, std::ostream *os) {
    *os << c.protocol << " -n " << c.n << " " << build_names[c.binary];
}

class WindowProtocolRun : public testing::TestWithParam<run_case> {};
}  // namespace

TEST_P(WindowProtocolRun, QueryCopiedFromReferenceGivesNamAtItsOrigin) {
    const run_case c = GetParam();
    const std::string genome = example_genome();
    // The last piece ends at 35450. With a shorter genome, substr would throw or silently return a
    // shorter piece.
    ASSERT_GT(genome.size(), 40000u);
    const std::string dir = make_temp_dir();
    std::string fasta;
    for (const query &q : queries) {
        const std::string piece = genome.substr(q.start, q.length);
        fasta += ">" + q.name + " copied\n" + (q.reversed ? reverse_complement(piece) : piece) + "\n";
    }
    write_file(dir + "/queries.fa", fasta);

    const run_result r = run_program(binary_path(c.binary),
                                     {"-c", c.protocol, "-n", std::to_string(c.n), "-t", "2", "-o", dir + "/out.tsv",
                                      std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa", dir + "/queries.fa"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A zero exit status alone is not taken as proof that the protocol ran.
    EXPECT_EQ(r.out.find("not implemented"), std::string::npos) << r.out;

    const auto recs = records(read_file(dir + "/out.tsv"));
    // Each query gives two records, one per strand, so three queries give six.
    ASSERT_EQ(recs.size(), 2 * queries.size());
    for (const query &q : queries) {
        const std::string header = "> " + q.name + (q.reversed ? " Reverse" : "");
        const auto it = std::find_if(recs.begin(), recs.end(), [&](const auto &rec) { return rec.first == header; });
        // Stops the test before the iterator is dereferenced below.
        ASSERT_NE(it, recs.end()) << header;
        // Output is 1-based, so rc_middle is expected at 20001, query start 1, in its Reverse
        // record.
        const std::string origin = "  " + accession + " " + std::to_string(q.start + 1) + " 1 ";
        const bool found = std::any_of(it->second.begin(), it->second.end(),
                                       [&](const std::string &line) { return line.rfind(origin, 0) == 0; });
        EXPECT_TRUE(found) << header << ": no NAM starting with \"" << origin << "\"";
    }
}

namespace {
// Every protocol with each number of strobes it allows, on every program.
std::vector<run_case> all_cases() {
    std::vector<run_case> cases;
    const std::pair<const char *, std::vector<int>> protocols[] = {
        {"minstrobes", {2}}, {"mixedminstrobes", {2}}, {"hybridstrobes", {2, 3, 4}}, {"mixedhybridstrobes", {2, 3, 4}}};
    // Eight pairs of protocol and strobe count on three builds make 24 cases.
    for (const auto &[name, ns] : protocols)
        for (const int n : ns)
            for (int b = 0; b < 3; ++b) cases.push_back({name, n, b});
    return cases;
}

// GoogleTest needs unique names made of letters, digits and underscores, hence
// "hybridstrobes_n3_serial" instead of the PrintTo form with its blanks and dash.
std::string case_name(const testing::TestParamInfo<run_case> &info) {
    return std::string(info.param.protocol) + "_n" + std::to_string(info.param.n) + "_" + build_names[info.param.binary];
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(AllBuilds, WindowProtocolRun, testing::ValuesIn(all_cases()), case_name);

// PAF output end to end: every column against the text records of the same
// run settings, on the example reads.
#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <sstream>

#include "process.hpp"

namespace {

// Runs the program twice with the same options, once for text and once with --paf, and uses the
// text as the expected value for the PAF columns. text_nams() turns the text into a list of NAMs
// in file order, so line i of the PAF file is checked against entry i. Query lengths, which the
// text lacks, are read from the FASTQ file itself. A last test checks that --paf is refused
// together with -s.
const std::string reference = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string reads = std::string(KELVANE_EXAMPLES) + "/lambda_longreads.fq.gz";
const std::string ref_name = "gi|9626243|ref|NC_001416.1|";
constexpr uint64_t ref_length = 48502;

// Reads until gzread returns 0 at the end or a negative value on an error, so a damaged file
// yields the part read so far.
std::string read_gzip(const std::string &path) {
    gzFile f = gzopen(path.c_str(), "rb");
    std::string data;
    char buf[65536];
    int got = 0;
    while ((got = gzread(f, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(got));
    gzclose(f);
    return data;
}

// Query name -> sequence length, from the FASTQ example (four lines a record).
std::map<std::string, uint64_t> query_lengths() {
    std::map<std::string, uint64_t> lengths;
    const std::vector<std::string> lines = split_lines(read_gzip(reads));
    // Steps from header to header. The name lies between the "@" and the first space: in "@r1 x"
    // the space is at 3, so 2 characters from position 1 give "r1". Without a space the rest of
    // the line is taken.
    for (size_t i = 0; i + 1 < lines.size(); i += 4)
        lengths[lines[i].substr(1, lines[i].find(' ') - 1)] = lines[i + 1].size();
    return lengths;
}


// One NAM line of the text format, with its query and strand.
struct text_nam {
    std::string query;
    bool reverse;
    std::string ref;
    // Both starts count from 1. This ref_length is the span of the NAM on the reference, not the
    // constant of the same name, which is the length of the whole reference.
    uint64_t ref_start1, query_start1, ref_length;
};

// A NAM line does not name its query, so the query and strand of the last header are carried
// along. A header with no NAM lines adds nothing.
std::vector<text_nam> text_nams(const std::string &text) {
    std::vector<text_nam> nams;
    std::string query;
    bool reverse = false;
    for (const std::string &line : split_lines(text)) {
        if (line.rfind("> ", 0) == 0) {
            const std::vector<std::string> h = split_fields(line.substr(2), ' ');
            query = h.at(0);
            reverse = h.size() > 1 && h[1] == "Reverse";
            continue;
        }
        // Skips the two spaces of indentation. A line with too few fields makes at() throw instead
        // of passing unnoticed.
        const std::vector<std::string> f = split_fields(line.substr(2), ' ');
        nams.push_back({query, reverse, f.at(0), std::stoull(f.at(1)), std::stoull(f.at(2)),
                        std::stoull(f.at(3))});
    }
    return nams;
}

}  // namespace

TEST(PafOutput, ColumnsMatchTheTextRecords) {
    const std::map<std::string, uint64_t> lengths = query_lengths();
    // Names are map keys, so this also shows that no two reads share a name, which the lookup by
    // query name relies on.
    ASSERT_EQ(lengths.size(), 300u);
    // The settings vary sorting, limits, seeding and threads, because the two formats must agree
    // under each of them.
    const std::vector<std::vector<std::string>> settings = {
        {}, {"-S"}, {"-L", "1"}, {"-u"}, {"-c", "kmers", "-k", "15"}, {"-t", "1", "-C", "2"}};
    for (const std::vector<std::string> &opts : settings) {
        SCOPED_TRACE(testing::PrintToString(opts));
        const std::string dir = make_temp_dir();
        std::vector<std::string> text_args = opts, paf_args = opts;
        text_args.insert(text_args.end(), {"-o", dir + "/out.tsv", reference, reads});
        paf_args.insert(paf_args.end(), {"--paf", "-o", dir + "/out.paf", reference, reads});
        const run_result t = run_program(kelvane_bin(), text_args);
        const run_result p = run_program(kelvane_bin(), paf_args);
        ASSERT_EQ(t.status, 0) << t.err;
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.err, t.err);

        const std::vector<text_nam> expected = text_nams(read_file(dir + "/out.tsv"));
        const std::vector<std::string> paf = split_lines(read_file(dir + "/out.paf"));
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(paf.size(), expected.size()) << "one line per NAM, none for a query without";
        size_t reverse_lines = 0;
        for (size_t i = 0; i < paf.size(); ++i) {
            SCOPED_TRACE(paf[i]);
            const text_nam &e = expected[i];
            const std::vector<std::string> f = split_fields(paf[i], '\t');
            // PAF has 12 fixed columns; the other two are the nh and sc tags.
            ASSERT_EQ(f.size(), 14u);
            // Takes column numbers counted from 1, as PAF is usually described, so num(2) reads
            // f[1].
            const auto num = [&](size_t col) { return std::stoull(f[col - 1]); };
            const uint64_t qlen = lengths.at(e.query);
            EXPECT_EQ(f[0], e.query);
            EXPECT_EQ(num(2), qlen);
            EXPECT_EQ(f[4], e.reverse ? "-" : "+");
            EXPECT_EQ(f[5], e.ref);
            EXPECT_EQ(f[5], ref_name);
            EXPECT_EQ(num(7), ref_length);
            // Text starts count from 1 and PAF starts from 0: 1001 becomes 1000. The end is
            // exclusive, so end minus start is the span.
            EXPECT_EQ(num(8), e.ref_start1 - 1);
            EXPECT_EQ(num(9) - num(8), e.ref_length);
            EXPECT_LE(num(9), ref_length);
            // the text gives the query start on the strand mapped, PAF both
            // ends on the forward query
            const uint64_t q_start = num(3), q_end = num(4);
            // Checked first because the values are unsigned and the subtractions below would wrap
            // around.
            ASSERT_LT(q_start, q_end);
            ASSERT_LE(q_end, qlen);
            if (e.reverse) {
                // On the reverse strand the start is measured from the other end: with a query of
                // 1000 bases and a text start of 101, the forward end is 900, and 1000 - 900 = 101
                // - 1.
                EXPECT_EQ(qlen - q_end, e.query_start1 - 1);
                ++reverse_lines;
            } else {
                EXPECT_EQ(q_start, e.query_start1 - 1);
            }
            const uint64_t q_span = q_end - q_start, r_span = e.ref_length;
            // Column 10 holds the shorter span and column 11 the longer: 120 query and 118
            // reference bases give 118 and 120.
            EXPECT_EQ(num(10), std::min(q_span, r_span));
            EXPECT_EQ(num(11), std::max(q_span, r_span));
            // In PAF, 255 stands for a missing mapping quality.
            EXPECT_EQ(f[11], "255");
            ASSERT_EQ(f[12].rfind("nh:i:", 0), 0u);
            ASSERT_EQ(f[13].rfind("sc:i:", 0), 0u);
            const uint64_t hits = std::stoull(f[12].substr(5));
            EXPECT_GE(hits, 1u);
            // The score is the query span times the hits: 120 bases with 3 hits give 360.
            EXPECT_EQ(std::stoull(f[13].substr(5)), q_span * hits);
        }
        // Both strands must occur, or one branch above would pass without having been tested.
        EXPECT_GT(reverse_lines, 0u);
        EXPECT_LT(reverse_lines, paf.size());
    }
}

// Split output is the aligner's text layout; PAF is refused with it.
TEST(PafOutput, RefusedWithSplitOutput) {
    const std::string dir = make_temp_dir();
    const run_result r = run_program(kelvane_bin(), {"--paf", "-s", "-o", dir, reference, reads});
    // Status 2 marks a refused command line, and the empty standard output shows that no work was
    // begun.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(split_lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("--paf"), std::string::npos);
    EXPECT_NE(r.err.find("-s"), std::string::npos);
}

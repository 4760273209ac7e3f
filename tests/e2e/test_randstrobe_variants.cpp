// The randstrobe variants (mixed randstrobes, altstrobes, multistrobes) and
// the unique seeds of -u, end to end on the bundled phage genome.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

// The runs index this file and the tests also cut their queries out of it, so the right coordinate
// of each match is known from where the query was copied.
const std::string reference = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
// Has to equal the reference name as it stands in the output, since has_nam_at_origin compares it
// as text; one test also uses it as a query name.
const std::string accession = "gi|9626243|ref|NC_001416.1|";

// Joins the sequence lines and drops the headers, so an offset into the result is a 0-based
// reference coordinate only as long as the file holds a single sequence.
std::string genome() {
    std::string seq;
    for (const std::string &line : split_lines(read_file(reference)))
        if (!line.empty() && line[0] != '>') seq += line;
    return seq;
}

// Expects upper-case A, C, G and T: whatever is not A, C or G becomes A. AACG is first reversed to
// GCAA, then complemented to CGTT.
std::string reverse_complement(const std::string &s) {
    std::string rc(s.rbegin(), s.rend());
    for (char &c : rc) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return rc;
}

// A query copied out of the genome, from an even coordinate (altstrobes carry
// their alternation from anchor to anchor, so only anchors of the same parity
// match).
struct query {
    std::string name;
    // 0-based, while the output counts from 1. Keep it even, and origin + length within the
    // genome, as substr would silently shorten the copy.
    size_t origin;
    size_t length;
    // The file then holds the reverse complement, and the match is looked for in the record headed
    // "Reverse".
    bool reversed;
};

const std::vector<query> queries = {
    {"fw_1000", 1000, 400, false},
    {"rc_20000", 20000, 500, true},
    {"fw_35000", 35000, 300, false},
};

// The file name is fixed, so a second call with the same directory replaces the first queries. The
// word after the name is a description; has_nam_at_origin expects record headers without it.
std::string write_queries(const std::string &dir, const std::vector<query> &qs) {
    const std::string g = genome();
    std::string fasta;
    for (const query &q : qs) {
        const std::string part = g.substr(q.origin, q.length);
        fasta += ">" + q.name + " copied\n" + (q.reversed ? reverse_complement(part) : part) + "\n";
    }
    write_file(dir + "/queries.fa", fasta);
    return dir + "/queries.fa";
}

// The NAM lines of one record ("> name" or "> name Reverse").
std::vector<std::string> nam_lines(const std::string &text, const std::string &header) {
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string &line : split_lines(text)) {
        if (line.rfind("> ", 0) == 0) {
            // The whole line is compared, so "> fw_1000" does not also select "> fw_1000 Reverse".
            // Any other header ends the collection, and records with the same header are gathered
            // together.
            inside = line == header;
            continue;
        }
        if (inside) found.push_back(line);
    }
    return found;
}

// Whether the record holds a NAM on the genome that starts at the copy's
// origin, at the start of the (possibly reverse-complemented) query.
bool has_nam_at_origin(const std::string &text, const query &q) {
    const std::string header = "> " + q.name + (q.reversed ? " Reverse" : "");
    // For fw_1000 this is two blanks, the accession, then "1001 1 ": origin 1000 counted from 1,
    // and query start 1. The closing blank keeps a start of 1 from matching 10 or 17. A reversed
    // query also starts at 1, because its Reverse record describes the copy turned back to the
    // genome's strand.
    const std::string prefix = "  " + accession + " " + std::to_string(q.origin + 1) + " 1 ";
    // One matching line is enough; other NAMs of the record are ignored. What follows the prefix
    // must be present and not be a bare 0.
    for (const std::string &line : nam_lines(text, header))
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() && line.substr(prefix.size()) != "0")
            return true;
    return false;
}

struct mapped {
    run_result run;
    std::string output;
};

// args is taken by value because the output and the two input files are appended to it. Runs that
// share a directory need different names, or the later one overwrites the earlier one's output.
mapped map_queries(const std::string &program, std::vector<std::string> args, const std::string &queries_file,
                   const std::string &dir, const std::string &name) {
    const std::string out = dir + "/" + name + ".tsv";
    args.insert(args.end(), {"-o", out, reference, queries_file});
    mapped m;
    m.run = run_program(program, args);
    m.output = read_file(out);
    return m;
}

// Counts whole lines that are equal, trailing blanks included, not occurrences inside longer
// lines.
size_t count_lines(const std::string &text, const std::string &wanted) {
    const std::vector<std::string> lines = split_lines(text);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), wanted));
}

}  // namespace

TEST(RandstrobeVariants, EachIndexesAndMapsTheExample) {
    const std::string dir = make_temp_dir();
    const std::string qfile = write_queries(dir, queries);
    const std::vector<std::vector<std::string>> settings = {
        {"-c", "mixedrandstrobes", "-n", "2"},
        {"-c", "mixedrandstrobes", "-n", "3", "-f", "30"},
        {"-c", "mixedrandstrobes", "-n", "4"},
        {"-c", "altstrobes", "-n", "2"},
        {"-c", "altstrobes", "-n", "4"},
        {"-c", "altstrobes", "-n", "4", "-k", "15", "-k2", "25"},
        {"-c", "multistrobes", "-n", "2"},
        {"-c", "multistrobes", "-n", "2", "-k", "16", "-b", "6"},
    };
    for (size_t s = 0; s < settings.size(); ++s) {
        // The options go into the failure messages, as the loop would otherwise not tell which
        // setting failed.
        std::string label;
        for (const std::string &a : settings[s]) label += a + " ";
        const mapped m = map_queries(kelvane_bin(), settings[s], qfile, dir, "run" + std::to_string(s));
        ASSERT_EQ(m.run.status, 0) << label << m.run.err;
        for (const query &q : queries) EXPECT_TRUE(has_nam_at_origin(m.output, q)) << label << q.name;
    }
}

TEST(RandstrobeVariants, NoticesOfTheAltstrobeAndMixedDefaults) {
    const std::string dir = make_temp_dir();
    const std::string qfile = write_queries(dir, {queries[0]});
    const mapped alt = map_queries(kelvane_bin(), {"-c", "altstrobes", "-n", "5"}, qfile, dir, "alt");
    ASSERT_EQ(alt.run.status, 0) << alt.run.err;
    EXPECT_EQ(count_lines(alt.run.out, "Length of second altstrobe seed not specified. Continuing with default value of 2*k!"), 1u);
    EXPECT_EQ(count_lines(alt.run.out, "Number of strobes has to be even in this implementation. Number of strobes is changed to: 4"), 1u);
    // Twice the k of 20 that applies when -k is not given.
    EXPECT_EQ(count_lines(alt.run.out, "k2: 40"), 1u);
    const mapped four = map_queries(kelvane_bin(), {"-c", "altstrobes", "-n", "4"}, qfile, dir, "alt4");
    // The odd count must behave as an explicit 4, not just print the notice.
    EXPECT_EQ(alt.output, four.output);
    const mapped mixed = map_queries(kelvane_bin(), {"-c", "mixedrandstrobes"}, qfile, dir, "mixed");
    ASSERT_EQ(mixed.run.status, 0) << mixed.run.err;
    EXPECT_EQ(count_lines(mixed.run.out, "Strobemer fraction not specified. Continuing with default value of 60 (60%)!"), 1u);
}

TEST(RandstrobeVariants, MultistrobesOfOrderThreeAreLoweredToTwo) {
    const std::string dir = make_temp_dir();
    const std::string qfile = write_queries(dir, queries);
    // The two runs differ only in -n and the output name, so any difference in output comes from
    // the order asked for.
    const mapped two = map_queries(kelvane_bin(), {"-t", "1", "-c", "multistrobes", "-n", "2"}, qfile, dir, "two");
    const mapped three = map_queries(kelvane_bin(), {"-t", "1", "-c", "multistrobes", "-n", "3"}, qfile, dir, "three");
    ASSERT_EQ(three.run.status, 0) << three.run.err;
    EXPECT_EQ(count_lines(three.run.out, "Number of strobes has to be even in this implementation. Number of strobes is changed to: 2"), 1u);
    EXPECT_EQ(count_lines(three.run.out, "Minimum length of strobes not specified. Continuing with default value of 5!"), 1u);
    // Without this, two empty outputs would pass the comparison below.
    EXPECT_FALSE(three.output.empty());
    EXPECT_EQ(three.output, two.output);
}

TEST(RandstrobeVariants, MultistrobesOfOrderFourFail) {
    const std::string dir = make_temp_dir();
    const std::string qfile = write_queries(dir, {queries[0]});
    // Four is already even, so the lowering that turns 3 into 2 does not apply and the run has to
    // stop with an error.
    const mapped m = map_queries(kelvane_bin(), {"-c", "multistrobes", "-n", "4"}, qfile, dir, "four");
    EXPECT_NE(m.run.status, 0);
    EXPECT_NE(m.run.err.find("Multistrobes are just implemeted for order 2."), std::string::npos) << m.run.err;
}

TEST(RandstrobeVariants, BuildWithoutMultistrobesRejectsTheKeyword) {
    const std::string dir = make_temp_dir();
    const std::string qfile = write_queries(dir, {queries[0]});
    const mapped m = map_queries(kelvane_nomulti_bin(), {"-c", "multistrobes"}, qfile, dir, "nomulti");
    EXPECT_EQ(m.run.status, 1);
    bool found = false;
    // Only the start of the line is compared; the text after the colon is left open, and other
    // lines may surround it.
    for (const std::string &line : split_lines(m.run.err))
        found = found || line.rfind("kelvane: multistrobesnot implemented : ", 0) == 0;
    EXPECT_TRUE(found) << m.run.err;
}

TEST(UniqueSeeds, PrintTheEnterLineTwicePerQuery) {
    const std::string dir = make_temp_dir();
    const std::string qfile = write_queries(dir, queries);
    const mapped m = map_queries(kelvane_bin(), {"-u"}, qfile, dir, "unique");
    ASSERT_EQ(m.run.status, 0) << m.run.err;
    // Three queries give six lines. The blank at the end belongs to the text.
    EXPECT_EQ(count_lines(m.run.out, "ENTER FIND NAMS UNIQUE "), 2 * queries.size());
    for (const query &q : queries) EXPECT_TRUE(has_nam_at_origin(m.output, q)) << q.name;
}

TEST(UniqueSeeds, IgnoreTheCutoffAndTheOwnAccession) {
    // A query named like the reference: the default matching drops that
    // reference, -u does not; -C 0 masks every seed except under -u.
    const std::string dir = make_temp_dir();
    const std::string part = genome().substr(6000, 400);
    // The name ends at the first blank, so the query is called exactly like the reference.
    write_file(dir + "/own.fa", ">" + accession + " same name\n" + part + "\n");
    const query own{accession, 6000, 400, false};
    const std::string own_header = "> " + accession;

    const mapped plain = map_queries(kelvane_bin(), {}, dir + "/own.fa", dir, "plain");
    ASSERT_EQ(plain.run.status, 0) << plain.run.err;
    EXPECT_TRUE(nam_lines(plain.output, own_header).empty());
    const mapped unique = map_queries(kelvane_bin(), {"-u"}, dir + "/own.fa", dir, "unique");
    ASSERT_EQ(unique.run.status, 0) << unique.run.err;
    EXPECT_TRUE(has_nam_at_origin(unique.output, own));

    const std::string qfile = write_queries(dir, queries);
    const mapped masked = map_queries(kelvane_bin(), {"-C", "0"}, qfile, dir, "masked");
    ASSERT_EQ(masked.run.status, 0) << masked.run.err;
    // The counterpart of the -u run below: it shows that the cutoff really removes these matches,
    // so finding them again is due to -u.
    for (const query &q : queries) EXPECT_FALSE(has_nam_at_origin(masked.output, q)) << q.name;
    const mapped unmasked = map_queries(kelvane_bin(), {"-u", "-C", "0"}, qfile, dir, "unmasked");
    ASSERT_EQ(unmasked.run.status, 0) << unmasked.run.err;
    for (const query &q : queries) EXPECT_TRUE(has_nam_at_origin(unmasked.output, q)) << q.name;
}

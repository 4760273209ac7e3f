// Chains end to end: the PAF columns of --chain, --secondary, FASTQ files as
// the reference, read-to-read overlaps, and the note about queries named
// like a reference.
#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "process.hpp"

namespace {

const std::string reference = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string reads = std::string(KELVANE_EXAMPLES) + "/lambda_longreads.fq.gz";
const std::string ref_name = "gi|9626243|ref|NC_001416.1|";
constexpr uint64_t ref_length = 48502;


const std::string &lambda_genome() {
    static const std::string g = [] {
        std::string s;
        for (const std::string &line : split_lines(read_file(reference)))
            if (line.rfind(">", 0) != 0) s += line;
        return s;
    }();
    return g;
}

std::string reverse_complement(const std::string &s) {
    std::string r(s.rbegin(), s.rend());
    for (char &c : r) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : c == 'G' ? 'C' : c;
    return r;
}

std::string random_bases(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, 'A');
    for (char &c : s) c = "ACGT"[rng() & 3];
    return s;
}

std::string fastq(const std::string &name, const std::string &seq) {
    return "@" + name + " some comment\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
}

// One PAF line of a chain, read back.
struct chain_row {
    std::string query, ref;
    uint64_t qlen, qs, qe, rlen, rs, re, covered, block;
    int mapq;
    bool reverse, primary;
    uint64_t nams, s1, s2, hits;
};

std::vector<chain_row> chain_rows(const std::string &paf) {
    std::vector<chain_row> rows;
    for (const std::string &line : split_lines(paf)) {
        const std::vector<std::string> f = split_fields(line, '\t');
        EXPECT_EQ(f.size(), 17u) << line;
        if (f.size() != 17) continue;
        const auto num = [&](size_t col) { return std::stoull(f[col - 1]); };
        const auto tag = [&](size_t col, const std::string &name) {
            EXPECT_EQ(f[col - 1].rfind(name, 0), 0u) << line;
            return std::stoull(f[col - 1].substr(name.size()));
        };
        EXPECT_TRUE(f[12] == "tp:A:P" || f[12] == "tp:A:S") << line;
        EXPECT_TRUE(f[4] == "+" || f[4] == "-") << line;
        rows.push_back({f[0], f[5], num(2), num(3), num(4), num(7), num(8), num(9), num(10), num(11),
                        static_cast<int>(num(12)), f[4] == "-", f[12] == "tp:A:P", tag(14, "cm:i:"), tag(15, "s1:i:"),
                        tag(16, "s2:i:"), tag(17, "nh:i:")});
    }
    return rows;
}

// The names of the queries with at least one NAM, from a --paf run.
std::set<std::string> queries_with_nams(const std::string &paf) {
    std::set<std::string> names;
    for (const std::string &line : split_lines(paf)) names.insert(split_fields(line, '\t').at(0));
    return names;
}

run_result run_ok(const std::vector<std::string> &args) {
    const run_result r = run_program(kelvane_bin(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

}  // namespace

TEST(ChainOutput, ColumnsOfEveryLine) {
    const std::string dir = make_temp_dir();
    run_ok({"--chain", "-o", dir + "/chains.paf", reference, reads});
    run_ok({"--paf", "-o", dir + "/nams.paf", reference, reads});
    const std::vector<chain_row> rows = chain_rows(read_file(dir + "/chains.paf"));
    ASSERT_FALSE(rows.empty());
    std::map<std::string, int> primaries;
    std::string previous;
    size_t reverse = 0;
    for (const chain_row &r : rows) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(r.ref, ref_name);
        EXPECT_EQ(r.rlen, ref_length);
        ASSERT_LT(r.qs, r.qe);
        EXPECT_LE(r.qe, r.qlen);
        ASSERT_LT(r.rs, r.re);
        EXPECT_LE(r.re, ref_length);
        // the bases its NAMs cover, at most the query span
        EXPECT_GT(r.covered, 0u);
        EXPECT_LE(r.covered, r.qe - r.qs);
        EXPECT_EQ(r.block, std::max(r.qe - r.qs, r.re - r.rs));
        EXPECT_GE(r.mapq, 0);
        EXPECT_LE(r.mapq, 60);
        if (r.s2 >= r.s1) {
            EXPECT_EQ(r.mapq, 0);
        }
        EXPECT_GE(r.nams, 1u);
        EXPECT_GE(r.hits, r.nams);
        EXPECT_GT(r.s1, 0u);
        // the primary comes first, once per query
        if (r.query != previous) {
            EXPECT_TRUE(r.primary);
        }
        primaries[r.query] += r.primary;
        previous = r.query;
        reverse += r.reverse;
    }
    for (const auto &[query, n] : primaries) EXPECT_EQ(n, 1) << query;
    EXPECT_GT(reverse, 0u);
    EXPECT_LT(reverse, rows.size());
    // the queries mapped are those with NAMs
    std::set<std::string> mapped;
    for (const auto &[query, n] : primaries) mapped.insert(query);
    EXPECT_EQ(mapped, queries_with_nams(read_file(dir + "/nams.paf")));
}

// The example reads are long runs of the genome: their primary lies where
// their best NAM does, with every NAM on that diagonal in the chain.
TEST(ChainOutput, ReadsCutFromTheGenomeMapToTheirOrigin) {
    const std::string dir = make_temp_dir();
    const std::string &g = lambda_genome();
    std::string queries;
    struct origin {
        std::string name;
        size_t at, length;
        bool reverse;
    };
    const std::vector<origin> origins = {{"fw", 1000, 3000, false}, {"rc", 20000, 2500, true}, {"end", 46000, 2502, false}};
    for (const origin &o : origins) {
        std::string seq = g.substr(o.at, o.length);
        // stretches of other bases, one with an insertion of 8, so that the
        // read gives several NAMs
        for (size_t i = 700, n = 0; i + 200 < seq.size(); i += 900, ++n)
            seq.replace(i, 100, random_bases(n == 1 ? 108 : 100, static_cast<uint32_t>(i)));
        queries += fastq(o.name, o.reverse ? reverse_complement(seq) : seq);
    }
    queries += fastq("random", random_bases(2000, 5));
    write_file(dir + "/q.fq", queries);
    run_ok({"--chain", "-o", dir + "/out.paf", reference, dir + "/q.fq"});
    const std::vector<chain_row> rows = chain_rows(read_file(dir + "/out.paf"));
    std::map<std::string, chain_row> primary;
    for (const chain_row &r : rows)
        if (r.primary) primary.emplace(r.query, r);
    EXPECT_EQ(primary.count("random"), 0u) << "no NAMs, no line";
    for (const origin &o : origins) {
        SCOPED_TRACE(o.name);
        ASSERT_EQ(primary.count(o.name), 1u);
        const chain_row &r = primary.at(o.name);
        EXPECT_EQ(r.reverse, o.reverse);
        EXPECT_GT(r.nams, 1u);
        EXPECT_EQ(r.mapq, 60);
        EXPECT_EQ(r.s2, 0u);
        // within a seed's reach of the read's ends
        EXPECT_NEAR(static_cast<double>(r.rs), static_cast<double>(o.at), 150);
        EXPECT_NEAR(static_cast<double>(r.re), static_cast<double>(o.at + o.length), 150);
        EXPECT_NEAR(static_cast<double>(r.qs), 0, 150);
        EXPECT_NEAR(static_cast<double>(r.qe), static_cast<double>(r.qlen), 150);
        EXPECT_GT(r.covered, o.length * 8 / 10);
    }
}

// Two copies of a segment: a read from it has two equal chains, quality 0;
// a read from the unique sequence has quality 60.
TEST(ChainOutput, RepeatCopiesTieAtQualityZero) {
    const std::string dir = make_temp_dir();
    const std::string segment = random_bases(3000, 11);
    write_file(dir + "/ref.fa", ">chr1\n" + random_bases(5000, 12) + segment + random_bases(5000, 13) + "\n>chr2\n" +
                                    random_bases(4000, 14) + segment + random_bases(8000, 15) + "\n");
    write_file(dir + "/q.fa", ">in_repeat\n" + segment.substr(500, 2000) + "\n>unique\n" +
                                  random_bases(5000, 13).substr(1000, 2000) + "\n");
    for (const std::vector<std::string> &more : {std::vector<std::string>{}, {"--secondary", "0"}}) {
        std::vector<std::string> args = {"--chain", "-o", dir + "/out.paf"};
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {dir + "/ref.fa", dir + "/q.fa"});
        run_ok(args);
        const std::vector<chain_row> rows = chain_rows(read_file(dir + "/out.paf"));
        std::map<std::string, std::vector<chain_row>> by_query;
        for (const chain_row &r : rows) by_query[r.query].push_back(r);
        ASSERT_EQ(by_query.size(), 2u);
        const std::vector<chain_row> &rep = by_query["in_repeat"];
        EXPECT_EQ(rep[0].mapq, 0);
        EXPECT_EQ(rep[0].s1, rep[0].s2);
        // the whole read lies in each copy: the other copy is written as such
        // (a containment), unless --secondary 0
        ASSERT_EQ(rep.size(), more.empty() ? 2u : 1u);
        EXPECT_EQ(rep[0].ref, "chr1");
        if (rep.size() == 2) {
            EXPECT_FALSE(rep[1].primary);
            EXPECT_EQ(rep[1].ref, "chr2");
            EXPECT_EQ(rep[1].s1, rep[0].s1);
        }
        const std::vector<chain_row> &uni = by_query["unique"];
        ASSERT_EQ(uni.size(), 1u);
        EXPECT_EQ(uni[0].mapq, 60);
        EXPECT_EQ(uni[0].s2, 0u);
    }
}

// Chains start from every NAM: -L and -S, which cut and order the NAMs
// written, leave them as they are; so do the thread count, --paf and an
// index file in place of the FASTA file.
TEST(ChainOutput, NamOptionsAndThreadsLeaveTheChains) {
    const std::string dir = make_temp_dir();
    run_ok({"--chain", "-o", dir + "/base.paf", reference, reads});
    const std::string base = read_file(dir + "/base.paf");
    ASSERT_FALSE(base.empty());
    for (const std::vector<std::string> &opts :
         {std::vector<std::string>{"-L", "1"}, {"-L", "0", "-S"}, {"-t", "1"}, {"-t", "7"}, {"--paf"}, {"--secondary", "5"}}) {
        SCOPED_TRACE(testing::PrintToString(opts));
        std::vector<std::string> args = {"--chain", "-o", dir + "/other.paf"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.insert(args.end(), {reference, reads});
        run_ok(args);
        EXPECT_EQ(read_file(dir + "/other.paf"), base);
    }
    // and to standard output, only the lines
    const run_result piped = run_ok({"--chain", "-o", "-", reference, reads});
    EXPECT_EQ(piped.out, base);
    // and through an index file
    run_ok({"-d", dir + "/lambda.kvi", reference});
    run_ok({"--chain", "-o", dir + "/indexed.paf", dir + "/lambda.kvi", reads});
    EXPECT_EQ(read_file(dir + "/indexed.paf"), base);
}

TEST(ChainOutput, SecondaryZeroGivesOneLinePerMappedQuery) {
    const std::string dir = make_temp_dir();
    run_ok({"--chain", "--secondary", "0", "-o", dir + "/one.paf", reference, reads});
    run_ok({"--chain", "--secondary", "4294967295", "-o", dir + "/all.paf", reference, reads});
    const std::vector<chain_row> one = chain_rows(read_file(dir + "/one.paf"));
    const std::vector<chain_row> all = chain_rows(read_file(dir + "/all.paf"));
    std::set<std::string> names;
    for (const chain_row &r : one) {
        EXPECT_TRUE(r.primary);
        EXPECT_TRUE(names.insert(r.query).second) << r.query;
    }
    // the primaries are the same whatever the number of secondaries
    std::vector<std::string> primaries_all, primaries_one;
    for (const std::string &line : split_lines(read_file(dir + "/all.paf")))
        if (line.find("tp:A:P") != std::string::npos) primaries_all.push_back(line);
    for (const std::string &line : split_lines(read_file(dir + "/one.paf"))) primaries_one.push_back(line);
    EXPECT_EQ(primaries_one, primaries_all);
    EXPECT_GE(all.size(), one.size());
}

// A FASTQ reference (plain or gzip) gives the records of the same sequences
// as FASTA; the qualities play no part.
TEST(FastqReference, SameRecordsAsTheFasta) {
    const std::string dir = make_temp_dir();
    const std::string &g = lambda_genome();
    std::string fasta, fq;
    const std::vector<std::pair<std::string, std::pair<size_t, size_t>>> parts = {
        {"partA", {0, 20000}}, {"partB", {20000, 15000}}, {"partC", {35000, 13502}}};
    for (const auto &[name, range] : parts) {
        const std::string seq = g.substr(range.first, range.second);
        fasta += ">" + name + " description\n" + seq + "\n";
        std::string qual(seq.size(), '#');
        for (size_t i = 0; i < qual.size(); i += 7) qual[i] = '@';  // quality lines may begin with '@'
        // the second record wrapped on several lines
        std::string wrapped_seq = seq, wrapped_qual = qual;
        if (name == "partB") {
            wrapped_seq = seq.substr(0, 7000) + "\n" + seq.substr(7000);
            wrapped_qual = qual.substr(0, 7000) + "\n" + qual.substr(7000);
        }
        fq += "@" + name + " description\n" + wrapped_seq + "\n+\n" + wrapped_qual + "\n";
    }
    write_file(dir + "/ref.fa", fasta);
    write_file(dir + "/ref.fq", "\n" + fq);
    write_gzip_file(dir + "/ref.fq.gz", fq);
    for (const std::vector<std::string> &opts : {std::vector<std::string>{}, {"--paf"}, {"--chain"}}) {
        SCOPED_TRACE(testing::PrintToString(opts));
        std::vector<std::string> expected_args = opts;
        expected_args.insert(expected_args.end(), {"-o", dir + "/fa.out", dir + "/ref.fa", reads});
        const run_result expected = run_ok(expected_args);
        const std::string want = read_file(dir + "/fa.out");
        ASSERT_NE(want.find("partB"), std::string::npos);
        for (const std::string &ref : {dir + "/ref.fq", dir + "/ref.fq.gz"}) {
            std::vector<std::string> args = opts;
            args.insert(args.end(), {"-o", dir + "/fq.out", ref, reads});
            const run_result r = run_ok(args);
            EXPECT_EQ(read_file(dir + "/fq.out"), want) << ref;
            EXPECT_EQ(without_times(r.out), without_times(expected.out));
            EXPECT_EQ(r.err, "");
        }
    }
}

// Reads compared with themselves: each overlap once from each side, no read
// on itself, and the note says why every read skipped one reference.
TEST(Overlaps, ReadsAgainstThemselves) {
    const std::string dir = make_temp_dir();
    const std::string &g = lambda_genome();
    // a: 0-3000; b: 2000-5000 (overlaps a by 1000); c: 4000-7000 reverse
    // complemented (overlaps b by 1000); d: 500-2500, inside a; e: random
    std::string fq = fastq("a", g.substr(0, 3000)) + fastq("b", g.substr(2000, 3000)) +
                     fastq("c", reverse_complement(g.substr(4000, 3000))) + fastq("d", g.substr(500, 2000)) +
                     fastq("e", random_bases(3000, 3));
    write_gzip_file(dir + "/reads.fq.gz", fq);
    const run_result r =
        run_ok({"--chain", "--secondary", "100", "-o", dir + "/ovl.paf", dir + "/reads.fq.gz", dir + "/reads.fq.gz"});
    EXPECT_EQ(r.err,
              "kelvane: note: 5 queries carry the accession of a reference and were not mapped to that reference "
              "(a query is never mapped to the reference of its own name)\n");
    const std::vector<chain_row> rows = chain_rows(read_file(dir + "/ovl.paf"));
    std::map<std::pair<std::string, std::string>, chain_row> pairs;
    for (const chain_row &row : rows) {
        EXPECT_NE(row.query, row.ref) << "a read on itself";
        EXPECT_TRUE(pairs.emplace(std::make_pair(row.query, row.ref), row).second) << row.query << " " << row.ref;
    }
    // query, reference, strand, query start and end, reference start and end
    struct want {
        std::string q, t;
        bool reverse;
        uint64_t qs, qe, ts, te;
    };
    const std::vector<want> wanted = {
        {"a", "b", false, 2000, 3000, 0, 1000},    {"b", "a", false, 0, 1000, 2000, 3000},
        {"b", "c", true, 2000, 3000, 2000, 3000},  {"c", "b", true, 2000, 3000, 2000, 3000},
        {"a", "d", false, 500, 2500, 0, 2000},     {"d", "a", false, 0, 2000, 500, 2500},
        {"b", "d", false, 0, 500, 1500, 2000},     {"d", "b", false, 1500, 2000, 0, 500},
    };
    for (const want &w : wanted) {
        SCOPED_TRACE(w.q + " on " + w.t);
        const auto it = pairs.find({w.q, w.t});
        ASSERT_NE(it, pairs.end());
        const chain_row &row = it->second;
        EXPECT_EQ(row.reverse, w.reverse);
        EXPECT_NEAR(static_cast<double>(row.qs), static_cast<double>(w.qs), 100);
        EXPECT_NEAR(static_cast<double>(row.qe), static_cast<double>(w.qe), 100);
        EXPECT_NEAR(static_cast<double>(row.rs), static_cast<double>(w.ts), 100);
        EXPECT_NEAR(static_cast<double>(row.re), static_cast<double>(w.te), 100);
        EXPECT_EQ(row.qlen, w.q == "d" ? 2000u : 3000u);
        EXPECT_EQ(row.rlen, w.t == "d" ? 2000u : 3000u);
    }
    EXPECT_EQ(pairs.size(), wanted.size());
    for (const chain_row &row : rows) EXPECT_NE(row.query, "e");
}

// A query named like a reference: one note at the end on standard error,
// the records as before; none with -u, where the rule does not apply.
TEST(OwnAccessionNote, CountsTheQueriesNamedLikeAReference) {
    const std::string dir = make_temp_dir();
    const std::string &g = lambda_genome();
    write_file(dir + "/ref.fa", ">one\n" + g.substr(0, 20000) + "\n>two\n" + g.substr(20000) + "\n");
    write_file(dir + "/q.fa", ">one\n" + g.substr(1000, 500) + "\n>two x\n" + g.substr(1000, 500) + "\n>two\n" +
                                  g.substr(30000, 500) + "\n>three\n" + g.substr(30000, 500) + "\n");
    const run_result r = run_ok({"-o", dir + "/out.tsv", dir + "/ref.fa", dir + "/q.fa"});
    EXPECT_EQ(r.err,
              "kelvane: note: 3 queries carry the accession of a reference and were not mapped to that reference "
              "(a query is never mapped to the reference of its own name)\n");
    const std::string out = read_file(dir + "/out.tsv");
    EXPECT_EQ(out.find("> one\n> one Reverse\n> two\n  one 1001 1 "), 0u) << out;
    EXPECT_NE(out.find("> three\n  two 10001 1 "), std::string::npos) << out;

    // with the records on standard output, they stay as they were
    const run_result piped = run_ok({"-o", "-", dir + "/ref.fa", dir + "/q.fa"});
    EXPECT_EQ(piped.out, out);
    EXPECT_EQ(split_lines(piped.err).back(), split_lines(r.err).back());

    write_file(dir + "/q1.fa", ">one\n" + g.substr(30000, 500) + "\n");
    const run_result single = run_ok({"--paf", "-o", dir + "/out.paf", dir + "/ref.fa", dir + "/q1.fa"});
    EXPECT_EQ(single.err,
              "kelvane: note: 1 query carries the accession of a reference and was not mapped to that reference "
              "(a query is never mapped to the reference of its own name)\n");

    const run_result unique = run_ok({"-u", "-o", dir + "/u.tsv", dir + "/ref.fa", dir + "/q.fa"});
    EXPECT_EQ(unique.err, "");
}

// Reads of one name compared with themselves: each is kept off its own
// record only, so that the overlaps are those of the same reads named
// apart, in one run or in parts, from FASTQ or FASTA; a copy of the file as
// the queries is another file, where a read is kept off the last read of its
// name only (and lands on itself otherwise), as both notes say.
TEST(Overlaps, ReadsOfOneNameKeptOffTheirOwnRecordOnly) {
    const std::string dir = make_temp_dir();
    const std::string &g = lambda_genome();
    const std::vector<std::string> seqs = {g.substr(0, 3000), g.substr(2000, 3000),
                                           reverse_complement(g.substr(4000, 3000)), g.substr(500, 2000)};
    std::string named, same, same_fa;
    for (size_t i = 0; i < seqs.size(); ++i) {
        named += fastq(std::string(1, static_cast<char>('a' + i)), seqs[i]);
        same += fastq("r", seqs[i]);
        same_fa += ">r\n" + seqs[i] + "\n";
    }
    write_gzip_file(dir + "/named.fq.gz", named);
    write_gzip_file(dir + "/same.fq.gz", same);
    write_file(dir + "/same.fa", same_fa);
    const std::vector<std::string> chain = {"--chain", "--secondary", "100"};
    const auto run = [&](const std::vector<std::string> &options, const std::string &ref, const std::string &queries) {
        std::vector<std::string> args = chain;
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-o", dir + "/out.paf", ref, queries});
        const run_result r = run_ok(args);
        return std::make_pair(read_file(dir + "/out.paf"), r.err);
    };
    // the overlaps of the reads named apart, every name made "r"
    std::string want;
    for (const std::string &line : split_lines(run({}, dir + "/named.fq.gz", dir + "/named.fq.gz").first)) {
        std::vector<std::string> f = split_fields(line, '\t');
        f[0] = f[5] = "r";
        for (size_t i = 0; i < f.size(); ++i) want += (i > 0 ? "\t" : "") + f[i];
        want += "\n";
    }
    ASSERT_EQ(split_lines(want).size(), 8u) << want;
    const std::string told =
        "kelvane: note: 1 name is carried by more than one reference in reference file '";
    const std::string kept_off_own =
        "' ('r', by 4): a query of that name is kept off only its own record (the query file is the reference "
        "file), not the others\n"
        "kelvane: note: 4 queries carry the accession of a reference and were not mapped to that reference; all "
        "carry a name of several references and were kept off only their own record (the query file is the "
        "reference file), not the others\n";
    for (const std::string &file : {dir + "/same.fq.gz", dir + "/same.fa"})
        for (const std::vector<std::string> &options :
             {std::vector<std::string>{}, std::vector<std::string>{"-t", "3"}, std::vector<std::string>{"--parts", "2"}}) {
            SCOPED_TRACE(file + (options.empty() ? "" : " " + options[0]));
            const auto [paf, err] = run(options, file, file);
            EXPECT_EQ(paf, want);
            const std::string notes = options.size() == 2 && options[0] == "--parts"
                                          ? err.substr(err.find('\n') + 1)  // after the note on the parts
                                          : err;
            EXPECT_EQ(notes, told + file + kept_off_own);
        }

    // another file: by name, as always
    write_gzip_file(dir + "/copy.fq.gz", same);
    const auto [paf, err] = run({}, dir + "/same.fq.gz", dir + "/copy.fq.gz");
    EXPECT_EQ(err, told + dir + "/same.fq.gz' ('r', by 4): a query of that name is kept off only the last reference "
                          "of that name, not the others\n"
                          "kelvane: note: 4 queries carry the accession of a reference and were not mapped to that "
                          "reference; all carry a name of several references and were kept off only the last "
                          "reference of that name, not the others\n");
    int on_itself = 0;
    for (const chain_row &row : chain_rows(paf))
        on_itself += !row.reverse && row.qs == row.rs && row.qe == row.re && row.qlen == row.rlen &&
                     row.qe - row.qs > row.qlen * 9 / 10;
    EXPECT_EQ(on_itself, 3) << "the reads before the last of the name, each on itself:\n" << paf;
}

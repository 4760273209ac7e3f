// Hostile inputs end to end: missing, odd, empty, damaged or huge files and
// unwritable outputs. Each row checks the exit status, that an error is one
// line naming the file, record or path, and that nothing half-done passes as
// a success (no output file when the run stops before mapping, only whole
// records before a rejected one).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "crafted_index.hpp"
#include "crafted_part_results.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;

// The reference that a row maps against when it makes no reference of its own. lambda_acc is the
// name expected for it in the output: the header text of the one sequence up to its first blank.
// Rows compare it literally, as in the line beginning "  " + lambda_acc + " 3001 1 ", so another
// example file under this path would break them.
const std::string lambda_fa = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string lambda_acc = "gi|9626243|ref|NC_001416.1|";

// The lambda genome as one string.
const std::string &lambda_genome() {
    // The static is filled on the first call and shared from then on, so the file is read once
    // however many rows cut pieces out of it. Callers may hold the returned reference for the rest
    // of the program, but the string must stay unchanged, because expected positions are worked
    // out from it.
    static const std::string g = [] {
        std::string s;
        // Line breaks and header lines are dropped, so an index into the string is a 0-based
        // position in the genome. The output counts from 1: a read cut with substr(3000, 200) is
        // expected at 3001.
        for (const std::string &line : split_lines(read_file(lambda_fa)))
            if (line.rfind(">", 0) != 0) s += line;
        return s;
    }();
    return g;
}

// The same n and seed give the same bases on every platform, since the standard fixes the output
// sequence of std::mt19937. Rows rely on this to rebuild a sequence from its seed and to keep
// unrelated sequences apart by giving them different seeds. With one seed, a shorter string is the
// beginning of a longer one.
std::string random_bases(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, 'A');
    // The two low bits, 0 to 3, pick the base directly. A std::uniform_int_distribution would not
    // do here: its algorithm is left to each standard library, so the bases, and with them the
    // matches a row expects, could differ between builds.
    for (char &c : s) c = "ACGT"[rng() & 3];
    return s;
}

// Bytes that are no FASTA or FASTQ, with '>' and '@' and line ends inside,
// where a lenient reader would find records.
std::string garbage_bytes() {
    // A fixed seed, so each call returns the same 4096 bytes. Rows that need more put two calls
    // together: the 8192 bytes they then have are exactly one block of the size their dd command
    // writes.
    std::mt19937 rng(7);
    std::string s(4096, '\0');
    for (char &c : s) c = static_cast<char>(rng() & 0xff);
    s[0] = '\x8b';
    // Both replacements put in as many bytes as they take out (6 and 4), so the size stays 4096.
    // Each begins with a line end, which makes the '>' and the '@' stand at the start of a line,
    // where a reader that skips ahead to the next header would pick them up.
    s.replace(100, 6, "\n>x\nAC");
    s.replace(900, 4, "\n@y\n");
    return s;
}

// Returns the progress lines themselves and not their number, so that a row can compare text and
// count at once. An empty query file must give exactly one line, for a chunk of 0 sequences,
// rather than none or two.
std::vector<std::string> chunk_lines(const std::string &out) {
    std::vector<std::string> found;
    for (const std::string &line : split_lines(out))
        if (line.rfind("Mapping chunk of ", 0) == 0) found.push_back(line);
    return found;
}

// Each record of the output has one forward header "> name" and, after its forward NAMs, one
// header "> name Reverse". Counting the second kind counts the records that got as far as their
// reverse block: "> a\n> a Reverse\n" gives 1, and "> a\n" alone gives 0.
int count_records(const std::string &output) {
    int n = 0;
    // The size test has to come before the subtraction: for a line shorter than the 8 characters
    // of " Reverse", line.size() - 8 would wrap around to a huge position and compare would throw.
    for (const std::string &line : split_lines(output))
        if (line.rfind("> ", 0) == 0 && line.size() >= 8 && line.compare(line.size() - 8, 8, " Reverse") == 0) ++n;
    return n;
}

// The text of output up to and including the reverse block of its n-th record.
std::string first_records(const std::string &output, int n) {
    // Walks line by line and moves pos past each line it accepts, so the result is a prefix of
    // output that ends at a line end. With n 1 and "> a\n> a Reverse\n> b\n> b Reverse\n", the
    // second line makes seen 1 and the third stops the loop at pos 16, just before "> b". With n 0
    // the first header stops it at once and the result is empty.
    size_t pos = 0;
    // The loop goes on while seen equals n, because the NAM lines after the n-th reverse header
    // belong to that record too. The next forward header ends it, or the end of the text, in which
    // case all of output is returned, also when it holds fewer than n records.
    for (int seen = 0; seen <= n && pos < output.size();) {
        const size_t end = output.find('\n', pos);
        // On a last line without a line end, end is npos and end - pos is a very large count;
        // substr cuts the count down to what is left, so the line is still read whole.
        const std::string line = output.substr(pos, end - pos);
        const bool rev_header = line.rfind("> ", 0) == 0 && line.size() >= 8 &&
                                line.compare(line.size() - 8, 8, " Reverse") == 0;
        // A reverse header begins with "> " as well, so a forward header is one that begins that
        // way and lacks the ending. This order of the two tests is what keeps "> a Reverse" from
        // being taken for the start of a new record.
        const bool fw_header = line.rfind("> ", 0) == 0 && !rev_header;
        if (fw_header && seen == n) break;
        if (rev_header) ++seen;
        pos = end == std::string::npos ? output.size() : end + 1;
    }
    return output.substr(0, pos);
}

// What a row's set-up returns: the command line and what to expect from it.
struct run_plan {
    // Handed over as separate arguments, also when a shell starts the run, so paths and values
    // need no quoting here. Text placed in shell_prefix does need it, which is why the rows put
    // single quotes around paths there.
    std::vector<std::string> args;      // after the program name
    // Each entry is looked for on its own, anywhere in the one diagnostic line, so the order of
    // the entries does not matter. The entries are read only for a row with a nonzero status or
    // with warning set; for another row the diagnostics must be empty and this list has no effect.
    std::vector<std::string> err_has;   // the error or warning line contains each
    // Looked up after the run and before the row's check function, which may itself create files
    // by running the program again. The lookup follows links, so a link whose target does not
    // exist counts as absent.
    std::vector<std::string> absent;    // paths that must not exist afterwards
    // The test appends "; exec \"$0\" \"$@\"" to this text, so it must be something a semicolon
    // may follow. That is why prefixes that start a background job end in "& :": the shell takes
    // "& ;" as a syntax error, and the no-op ':' stands between them.
    std::string shell_prefix;           // non-empty: run through /bin/sh after this
    // An output is standard output: the messages go to standard error, where
    // the diagnostics are the lines beginning "kelvane: ".
    bool messages_on_stderr = false;
    // A run that tells something: the lines beginning "kelvane: note: ", in
    // order, one containing each of these (they are not diagnostics).
    std::vector<std::string> notes = {};
};

// One row of the table. The test calls setup in a fresh folder, runs the program with the plan
// that it returns, compares the result with status, warning and index_built, and calls check last.
// The rows fill the members by position, so a member added in the middle shifts the values of each
// row after it.
struct hostile_case {
    std::string name;
    // Non-empty: the row cannot run in this build, or the behaviour it needs
    // is not there yet; the row is skipped with this reason.
    std::string waiting_for;
    // Runs inside the test and not when the table is built, so the files, also those of 50 Mb, are
    // made only for rows that are run. It may run the program itself to prepare an index file or a
    // result to compare with.
    std::function<run_plan(const std::string &dir)> setup;
    int status;          // expected exit status
    bool warning;        // status 0 with one warning line (otherwise stderr stays empty)
    // Tested in both directions against the line "Total time generating mers" among the messages:
    // true demands the line, false forbids it. That is how a row states that an error came before
    // the index was built, or that an index file was loaded and not built anew.
    bool index_built;    // the index build ran before the run ended
    std::function<void(const std::string &dir, const run_result &)> check;  // may be empty
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros. The branches below ask compilers that have
// __has_feature instead, and the last one covers those with neither, which count as plain builds.
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is used in an #if nested inside the test for its existence. Joined with && in one
// condition, it would be a syntax error for a preprocessor that does not know it, as the whole
// condition is parsed even when its first half is false.
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

// For the rows that limit the address space, which a sanitizer's shadow
// memory does not fit in.
const std::string needs_plain_build =
    sanitized_build ? "a build without sanitizers (their shadow memory does not fit in an address-space limit)" : "";

// The temporary files a run left in dir (their names begin ".kelvane-").
std::vector<std::string> temporaries_in(const std::string &dir) {
    // The search goes down into subfolders, so it also finds files left in a split folder or in a
    // TMPDIR that the row placed under dir. The paths are returned, and not a count, so that a
    // failed comparison with an empty list prints which files stayed.
    std::vector<std::string> found;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().rfind(".kelvane-", 0) == 0) found.push_back(e.path().string());
    return found;
}

// The content an output file gets before a run that must either leave it alone or replace it. It
// is not text that the program would write for a query, so afterwards the file tells which of the
// two happened.
const std::string earlier_result = "an earlier result\n";

// The query of the rows where it does not matter.
const std::string small_query = ">a\nACGTACGTACGTACGTACGTACGTAAAAAAAAAAAAAAACCCCCCCCC\n";

// Reads for rows that need a lot of output and do not care about matches. Read i takes i as its
// seed, so the file is the same each time while its reads differ.
std::string many_reads(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += ">read" + std::to_string(i) + "\n" + random_bases(60, static_cast<uint32_t>(i)) + "\n";
    return s;
}

// Reads cut out of the lambda genome, so that each has NAMs whose length
// depends on its whole sequence.
std::string lambda_reads(int n) {
    // Read i starts at i * 13 modulo the genome's size less 300, so its 200 bases lie inside the
    // genome for any i. With 48502 bases the modulus is 48202: read 3707 starts at 48191, and read
    // 3708 wraps around to start at 2. Neighbouring reads share 187 bases.
    const std::string &g = lambda_genome();
    std::string s;
    for (int i = 0; i < n; ++i)
        s += ">q" + std::to_string(i) + "\n" + g.substr(static_cast<size_t>(i) * 13 % (g.size() - 300), 200) + "\n";
    return s;
}

// Writes q.fa anew on each call and returns its path. A row that changes the file must do so after
// its last call of this function, or of part_results, which calls it too; otherwise the change is
// lost.
std::string ok_query(const std::string &dir) {
    write_file(dir + "/q.fa", small_query);
    return dir + "/q.fa";
}

// An index file of parts of the lambda genome in two sequences (options:
// more of its settings, as -C).
std::string two_part_index(const std::string &d, const std::vector<std::string> &options) {
    // The first sequence has 20000 bases and the second the other 28502, which gives each of the
    // two parts one sequence. Both files have fixed names in d: a second call overwrites two.fa
    // and two.kvi, so a row that needs two indexes renames the first before it makes the second.
    write_file(d + "/two.fa", ">a\n" + lambda_genome().substr(0, 20000) + "\n>b\n" + lambda_genome().substr(20000) + "\n");
    std::vector<std::string> args = {"--parts", "2", "-d", d + "/two.kvi"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(d + "/two.fa");
    const run_result built = run_program(kelvane_bin(), args);
    // EXPECT and not ASSERT, because ASSERT returns from the function without a value and compiles
    // only in functions that return void. A failed build is recorded here, and the row goes on to
    // fail at its own checks too.
    EXPECT_EQ(built.status, 0) << built.err;
    return d + "/two.kvi";
}

// The part results file of part `part` of kvi for the queries of ok_query.
std::string part_results(const std::string &d, const std::string &kvi, int part, const std::vector<std::string> &options) {
    // The name depends on the part alone, so a second call for the same part replaces the earlier
    // file, even when it maps with another index. Rows that mix two indexes therefore take part 1
    // from one of them and part 2 from the other.
    const std::string path = d + "/part" + std::to_string(part) + ".nams";
    std::vector<std::string> args = {"--part", std::to_string(part), "-o", path};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(kvi);
    args.push_back(ok_query(d));
    const run_result r = run_program(kelvane_bin(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// The part results file of part `part` of kvi for the queries of file q
// (named after q and the part).
std::string part_results_of(const std::string &d, const std::string &kvi, int part, const std::string &q) {
    // The name begins with that of the query file, so the results of two query sets for one index
    // can lie in the same folder without one replacing the other.
    const std::string path = q + ".part" + std::to_string(part) + ".nams";
    const run_result r = run_program(kelvane_bin(), {"--part", std::to_string(part), "-o", path, kvi, q});
    EXPECT_EQ(r.status, 0) << r.err;
    // The folder is not needed, as the path comes from q; the cast keeps the compiler from warning
    // of an unused parameter.
    static_cast<void>(d);
    return path;
}

// Twenty reads of the lambda genome named r0..r19, from offset `from` on.
std::string twenty_reads(size_t from) {
    // The last read ends 19 * 300 + 200 = 5900 bases after from. From 1000 the reads all lie in
    // the first 20000 bases, which are sequence a of the index in two parts; from 20000 they all
    // lie in sequence b. The names r0 to r19 are the same in both cases, so only the bases tell
    // the sets apart.
    std::string s;
    for (size_t i = 0; i < 20; ++i) s += ">r" + std::to_string(i) + "\n" + lambda_genome().substr(from + i * 300, 200) + "\n";
    return s;
}

// A part results file of two parts' index with NAMs, changed by edit at the
// first query's lists (body: the bytes after the header; at: where the
// lists' two sizes begin), its checksums recomputed.
std::string forged_part_results(const std::string &d, const std::function<void(std::string &body, size_t at)> &edit) {
    // Leaves two.kvi and reads.fa in d next to the forged file. The rows go on to map part 1 with
    // the same two files, so that the forged value is the only thing wrong with the merge that
    // follows.
    const std::string kvi = two_part_index(d, {});
    write_file(d + "/reads.fa", twenty_reads(1000));
    const std::string p = part_results_of(d, kvi, 2, d + "/reads.fa");  // part 2 holds reference a
    crafted_results::file f;
    EXPECT_TRUE(crafted_results::split(read_file(p), f));
    // first_lists looks for a query that has NAMs, because an edit of a NAM needs one to be there.
    // The reads are cut from sequence a, the one that part 2 holds, so there should be one.
    const size_t at = crafted_results::first_lists(f);
    EXPECT_NE(at, std::string::npos) << "no query has NAMs in part 2";
    // Without this guard a failed search would hand npos to edit, which would then write far
    // outside the body. The failure has been recorded one line above, and the file is written back
    // unedited.
    if (at != std::string::npos) edit(f.body, at);
    write_file(p, crafted_results::join(f));
    return p;
}

// References c0..c(n-1) of 20 random bases each and queries q0..q(n-1) of
// the same sequences, mapped with kmers of 20 (one seed per reference);
// from_index: through an index file written by an earlier run.
run_plan own_sequence_plan(const std::string &d, int n, bool from_index) {
    // Reference ci and query qi are the same 20 bases. With k 20 a sequence of that length has
    // exactly one k-mer, so n references give n seeds, one for each. The seeds of the generator
    // start at 1 and differ for each i.
    std::string refs, queries;
    for (int i = 0; i < n; ++i) {
        const std::string s = random_bases(20, static_cast<uint32_t>(i) + 1);
        refs += ">c" + std::to_string(i) + "\n" + s + "\n";
        queries += ">q" + std::to_string(i) + "\n" + s + "\n";
    }
    write_file(d + "/refs.fa", refs);
    write_file(d + "/q.fa", queries);
    std::string reference = d + "/refs.fa";
    // The index file is built with the same -c and -k that the run below gets. The row then
    // expects index_built to be false, since the run loads the file, while the expected NAMs are
    // the same as for the FASTA file.
    if (from_index) {
        reference = d + "/refs.kvi";
        const run_result built = run_program(kelvane_bin(), {"-c", "kmers", "-k", "20", "-d", reference, d + "/refs.fa"});
        EXPECT_EQ(built.status, 0) << built.err;
    }
    return run_plan{{"-c", "kmers", "-k", "20", "-o", d + "/out.tsv", reference, d + "/q.fa"}, {}, {}, ""};
}

// Every query qi has its one forward NAM on ci, and none on its reverse.
std::function<void(const std::string &, const run_result &)> expect_own_references(int n) {
    // n is captured by value: the returned function is kept in the table and called long after
    // this call has ended.
    return [n](const std::string &d, const run_result &) {
        int nams = 0, wrong = 0;
        std::string query;
        for (const std::string &line : split_lines(read_file(d + "/out.tsv"))) {
            if (line.rfind("> ", 0) == 0) {
                // Takes the header without its "> ", so query is "q17" in the forward block and
                // "q17 Reverse" in the reverse block. The comparison below relies on that
                // difference.
                query = line.substr(2);
                continue;
            }
            ++nams;
            std::istringstream fields(line);
            std::string ref;
            fields >> ref;
            // Compares the two names from their second character on: reference "c17" and query
            // "q17" both leave "17". A NAM in the reverse block is compared with "17 Reverse" and
            // so counts as wrong, which is how the function also checks that the reverse blocks
            // are empty. The tests for empty names come first, since compare throws when its start
            // lies beyond the end.
            if (ref.empty() || query.empty() || ref.compare(1, std::string::npos, query, 1) != 0) ++wrong;
        }
        EXPECT_EQ(nams, n);
        EXPECT_EQ(wrong, 0) << "NAMs on another reference than the query's own";
    };
}

// The lambda index written by -d (with options) into dir, taken apart,
// changed by change and put together again with its checksums recomputed;
// the path of the changed file.
std::string crafted_lambda_index(const std::string &dir, const std::function<void(crafted::index_file_parts &)> &change,
                                 const std::vector<std::string> &options = {}) {
    // The index is first written to base.kvi and read back from there. That file is removed before
    // the changed one is written, so a row's folder holds only x.kvi and whatever the row adds
    // itself.
    const std::string base = dir + "/base.kvi";
    std::vector<std::string> args = {"-d", base};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(lambda_fa);
    const run_result built = run_program(kelvane_bin(), args);
    EXPECT_EQ(built.status, 0) << built.err;
    crafted::index_file_parts parts;
    EXPECT_TRUE(crafted::split(read_file(base), parts));
    fs::remove(base);
    // An empty function, which rows ask for by passing nullptr, leaves the parts as they are. The
    // file still goes through split and join, so x.kvi then stands for an intact index file that
    // was put together by the same code as the damaged ones.
    if (change) change(parts);
    write_file(dir + "/x.kvi", crafted::join(parts));
    return dir + "/x.kvi";
}

// Changes the records of the crafted file.
void change_records(crafted::index_file_parts &p,
                    const std::function<void(std::vector<crafted::record_fields> &)> &change) {
    // Records are decoded into separate fields, changed as a list and encoded again as a whole.
    // The change function may alter or swap records freely, but nothing here adapts the bucket
    // starts, so a different number of records or another order no longer agrees with them. Some
    // rows want just that.
    std::vector<crafted::record_fields> r = crafted::decode_records(p);
    change(r);
    crafted::encode_records(p, r);
}

// A bucket (its first record) holding two records of different keys.
size_t bucket_with_two_keys(const crafted::index_file_parts &p) {
    // The array holds two numbers for each bucket, so b moves in steps of two and buckets[b + 2]
    // is where the next bucket starts. The difference of two starts is the number of records in a
    // bucket. With starts 0, 1 and 3, the first bucket holds record 0 alone and the second holds
    // records 1 and 2; the function returns 1 if those two have different keys.
    const auto buckets = crafted::elements<uint32_t>(p.arrays[crafted::bucket_starts]);  // (start, fingerprint)
    const auto r = crafted::decode_records(p);
    // The condition b + 3 < size makes sure that a whole pair follows, since the size of a bucket
    // is known only from the start of the next one. Equal keys are passed over: swapping two
    // records of the same key would not have to break the order of the keys.
    for (size_t b = 0; b + 3 < buckets.size(); b += 2)
        if (buckets[b + 2] - buckets[b] >= 2 && r[buckets[b]].rest != r[buckets[b] + 1].rest) return buckets[b];
    // ADD_FAILURE records the failure and lets the function go on, so that it can return a valid
    // index and the row ends in an orderly way.
    ADD_FAILURE() << "no bucket with two keys";
    return 0;
}

// A row whose crafted index file is refused at load: one error line naming
// the file and says.
run_plan refused_index(const std::string &d, const std::string &path, const std::string &says) {
    // The expected line must hold the path in quotes right after "index file", and the given text.
    // That out.tsv must not exist proves that the index file was refused before the output was put
    // in place. The row itself still states status 1 and index_built false.
    return run_plan{{"-o", d + "/out.tsv", path, ok_query(d)}, {"index file '" + path + "'", says}, {d + "/out.tsv"}, ""};
}

// The records of the lambda reads mapped with the FASTA file, for the rows
// whose index file must give them.
std::string records_from_fasta(const std::string &d, const std::string &queries) {
    // Called from check functions, so after the row's own run. It maps the same queries with the
    // FASTA reference and writes to fasta.tsv, a name that the rows do not use, so it cannot
    // overwrite the output it is compared with.
    const run_result r = run_program(kelvane_bin(), {"-t", "2", "-o", d + "/fasta.tsv", lambda_fa, queries});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(d + "/fasta.tsv");
}

// The lambda genome as two sequences, for runs in parts; its path.
std::string two_sequence_lambda(const std::string &d) {
    // The same division as in two_part_index, 20000 and 28502 bases, so that a run with --parts 2
    // has a sequence for each part.
    write_file(d + "/two.fa", ">a\n" + lambda_genome().substr(0, 20000) + "\n>b\n" + lambda_genome().substr(20000) + "\n");
    return d + "/two.fa";
}

// A folder no file can be created in: root may write into a mode 0555
// directory, but not into /sys.
std::string unwritable_folder(const std::string &d) {
    // Permission bits do not hold root back, so for root a folder is used in which the file system
    // itself refuses to create files. The returned path is either inside d or the system's own
    // folder, so a row must not expect to find it empty.
    if (geteuid() == 0) return "/sys";
    const std::string ro = d + "/ro";
    fs::create_directory(ro);
    chmod(ro.c_str(), 0555);
    return ro;
}

// Files and links planted in folder at the names of the temporary files of
// parts 0 and 1 that earlier versions used (with suffix): a FIFO that no one
// reads, a link to /dev/null and a link into the folder elsewhere.
void plant_at_old_names(const std::string &folder, const std::string &suffix, const std::string &elsewhere) {
    // Both folders have to exist before the run. If the folder elsewhere were not there, opening
    // the third link for writing would fail by itself, and the later check that nothing was
    // written through it would prove nothing.
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    EXPECT_EQ(mkfifo((folder + "/kelvane-part-0" + suffix).c_str(), 0666), 0);
    fs::create_symlink("/dev/null", folder + "/kelvane-part-1" + suffix);
    // The target of this link does not exist. A program that creates a file by following the link
    // would make elsewhere/target, and expect_planted_untouched finds that out by asking whether
    // elsewhere is empty.
    fs::create_symlink(elsewhere + "/target", folder + "/kelvane-part-2" + suffix);
}

// What plant_at_old_names planted is all there is, as it was, and nothing
// reached the links' targets.
void expect_planted_untouched(const std::string &folder, const std::string &suffix, const std::string &elsewhere) {
    // symlink_status looks at the entry itself and does not follow a link. A FIFO that was
    // replaced by a link, or by a regular file, would therefore be noticed.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder + "/kelvane-part-0" + suffix)));
    EXPECT_TRUE(fs::is_symlink(folder + "/kelvane-part-1" + suffix));
    EXPECT_TRUE(fs::is_symlink(folder + "/kelvane-part-2" + suffix));
    // Exactly the three planted entries may be there. A fourth means that the run left a temporary
    // file in the folder; fewer means that it removed something that was not its own.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << "no other file";
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through a link";
}

// A parts run of the lambda reads with TMPDIR planted as above: the records
// of one run.
hostile_case planted_temporary_names(const std::string &name, const std::string &waiting_for, const std::string &suffix) {
    // Builds a whole table row, with suffix choosing which kind of temporary name is planted. Both
    // functions capture suffix by value, because the row outlives this call.
    return {name, waiting_for,
            [suffix](const std::string &d) {
                // The entries are planted in d/tmp and TMPDIR points there through the shell
                // prefix, so the temporary files of the run have to be made in the very folder
                // where those names are taken.
                plant_at_old_names(d + "/tmp", suffix, d + "/elsewhere");
                write_file(d + "/q.fa", lambda_reads(40));
                run_plan p{{"--parts", "2", "-C", "5", "-t", "2", "-o", d + "/out.tsv", two_sequence_lambda(d), d + "/q.fa"},
                           {}, {}, "export TMPDIR='" + d + "/tmp'"};
                p.notes = {"the reference is mapped in 2 parts"};
                return p;
            },
            0, false, false,
            [suffix](const std::string &d, const run_result &) {
                expect_planted_untouched(d + "/tmp", suffix, d + "/elsewhere");
                // The same reads are mapped in one piece, with the same -C 5, after the run in
                // parts. Equal files show that the planted names changed nothing in the records,
                // and that the division into parts did not either.
                const run_result one = run_program(kelvane_bin(), {"-C", "5", "-o", d + "/one.tsv", d + "/two.fa", d + "/q.fa"});
                ASSERT_EQ(one.status, 0) << one.err;
                EXPECT_EQ(read_file(d + "/out.tsv"), read_file(d + "/one.tsv"));
                EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
            }};
}

// The table is built once, on the first call, and the test suite takes its rows from it. Building
// it runs no setup function, so no files are made at that time. Each row lists its name, the
// reason to skip it, setup, the exit status, whether a warning is expected, whether the index is
// built, and the check. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
const std::vector<hostile_case> &cases() {
    static const std::vector<hostile_case> rows = {
        // --- missing files and directories given as files ---
        {"missing_reference", "",
         [](const std::string &d) {
             // The entry in the list of absent paths matters as much as the message: a run that
             // made its output before it looked at the reference would leave an empty file behind,
             // which a later step could take for a result without matches.
             return run_plan{{"-o", d + "/out.tsv", d + "/none.fa", ok_query(d)}, {d + "/none.fa", "No such file"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"missing_query_split_mode", "",
         [](const std::string &d) {
             // The split folder exists, so the query file is the only thing wrong.
             // seeds_batch_0.txt must not be there afterwards, which means that the query is
             // looked at before the output files are made. index_built is false, so it is also
             // looked at before the index is built.
             fs::create_directory(d + "/split");
             return run_plan{{"-s", "-t", "2", "-o", d + "/split", lambda_fa, d + "/none.fq.gz"},
                             {d + "/none.fq.gz", "No such file"}, {d + "/split/seeds_batch_0.txt"}, ""};
         },
         1, false, false, nullptr},
        {"reference_is_a_directory", "",
         [](const std::string &d) {
             // The expected text has the closing quote right after the path, so the message must
             // name exactly this path in quotes and not some file below it.
             fs::create_directory(d + "/adir");
             return run_plan{{"-o", d + "/out.tsv", d + "/adir", ok_query(d)}, {d + "/adir'", "directory"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"query_is_a_directory", "",
         [](const std::string &d) {
             fs::create_directory(d + "/adir");
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, d + "/adir"}, {d + "/adir'", "directory"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"output_is_a_directory", "",
         [](const std::string &d) {
             // No path is listed as absent, since the folder was there before the run and stays.
             fs::create_directory(d + "/adir");
             return run_plan{{"-o", d + "/adir", lambda_fa, ok_query(d)}, {d + "/adir'", "directory"}, {}, ""};
         },
         1, false, false, nullptr},

        // --- many short references (probes, primers): more than the records' buckets ---
        {"1100_references_of_one_seed_each", "", [](const std::string &d) { return own_sequence_plan(d, 1100, false); }, 0,
         false, true, expect_own_references(1100)},
        {"5000_references_of_one_seed_each", "", [](const std::string &d) { return own_sequence_plan(d, 5000, false); }, 0,
         false, true, expect_own_references(5000)},
        {"5000_references_of_one_seed_each_from_an_index_file", "",
         [](const std::string &d) { return own_sequence_plan(d, 5000, true); }, 0, false, false,
         expect_own_references(5000)},

        // --- empty files and files without sequence ---
        {"empty_reference", "",
         [](const std::string &d) {
             // A reference without seeds is not an error: the run ends with status 0, warns in one
             // line, and still writes both headers for the query. index_built is true, because
             // building an empty index is still building it.
             write_file(d + "/ref.fa", "");
             return run_plan{{"-o", d + "/out.tsv", d + "/ref.fa", ok_query(d)}, {"warning", d + "/ref.fa", "no seeds"}, {}, ""};
         },
         0, true, true,
         [](const std::string &d, const run_result &) { EXPECT_EQ(read_file(d + "/out.tsv"), "> a\n> a Reverse\n"); }},
        {"header_only_reference", "",
         [](const std::string &d) {
             // Two headers without any sequence must end like the empty file: the same warning and
             // the same output.
             write_file(d + "/ref.fa", ">chr1 empty\n>chr2\n");
             return run_plan{{"-o", d + "/out.tsv", d + "/ref.fa", ok_query(d)}, {"warning", d + "/ref.fa", "no seeds"}, {}, ""};
         },
         0, true, true,
         [](const std::string &d, const run_result &) { EXPECT_EQ(read_file(d + "/out.tsv"), "> a\n> a Reverse\n"); }},
        {"empty_query", "",
         [](const std::string &d) {
             write_file(d + "/q.fq", "");
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, d + "/q.fq"}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &r) {
             // Asked separately because the output must exist and be empty. The comparison of the
             // content is about what the file holds; this line is about the file being there at
             // all.
             EXPECT_TRUE(fs::exists(d + "/out.tsv"));
             EXPECT_EQ(read_file(d + "/out.tsv"), "");
             EXPECT_EQ(chunk_lines(r.out), std::vector<std::string>{"Mapping chunk of 0 query sequences... "});
         }},
        {"empty_query_gzip", "",
         [](const std::string &d) {
             write_gzip_file(d + "/q.fq.gz", "");
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, d + "/q.fq.gz"}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &r) {
             EXPECT_EQ(read_file(d + "/out.tsv"), "");
             EXPECT_EQ(chunk_lines(r.out), std::vector<std::string>{"Mapping chunk of 0 query sequences... "});
         }},
        {"header_only_query", "",
         [](const std::string &d) {
             // A record without sequence still counts as a query and gets both of its headers. The
             // second name is cut at the blank, so "e2 with comment" is written as "e2".
             write_file(d + "/q.fa", ">e1\n>e2 with comment\n");
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, d + "/q.fa"}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/out.tsv"), "> e1\n> e1 Reverse\n> e2\n> e2 Reverse\n");
         }},
        // valid files that begin with blank lines are not mistaken for garbage
        {"query_after_blank_lines_gzip_fastq", "",
         [](const std::string &d) {
             // The gzip stream begins with a bare line end, a Windows line end and a line of two
             // spaces, and only then comes the '@'. The read is cut at 3000, so its first NAM must
             // begin at 3001 on the reference and at 1 on the read; a reader that lost its place
             // among the blank lines would not give these numbers.
             const std::string read = lambda_genome().substr(3000, 200);
             write_gzip_file(d + "/q.fq.gz", "\n\r\n  \n@r1\n" + read + "\n+\n" + std::string(200, 'I') + "\n");
             return run_plan{{"-t", "1", "-o", d + "/out.tsv", lambda_fa, d + "/q.fq.gz"}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/out.tsv").rfind("> r1\n  " + lambda_acc + " 3001 1 ", 0), 0u);
         }},

        // --- binary garbage and damaged compression ---
        {"garbage_reference", "",
         [](const std::string &d) {
             write_file(d + "/ref.fa", garbage_bytes());
             return run_plan{{"-o", d + "/out.tsv", d + "/ref.fa", ok_query(d)}, {d + "/ref.fa", "not FASTA", "line 1"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"garbage_query", "",
         [](const std::string &d) {
             write_file(d + "/q.fq", garbage_bytes());
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, d + "/q.fq"}, {d + "/q.fq", "not FASTA or FASTQ"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"garbage_query_inside_gzip", "",
         [](const std::string &d) {
             // The compression is intact and only the text inside it is not. The error must
             // therefore speak of the format of the text, and not of a damaged file.
             write_gzip_file(d + "/q.fq.gz", garbage_bytes());
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, d + "/q.fq.gz"}, {d + "/q.fq.gz", "not FASTA or FASTQ"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"truncated_gzip_reference", "",
         [](const std::string &d) {
             // Half of a valid gzip file: the stream begins correctly and breaks off before its
             // end. What was unpacked up to there must not be used as a shorter reference, so
             // neither an output nor a finished index is expected.
             write_gzip_file(d + "/whole.fa.gz", read_file(lambda_fa));
             const std::string gz = read_file(d + "/whole.fa.gz");
             write_file(d + "/ref.fa.gz", gz.substr(0, gz.size() / 2));
             return run_plan{{"-o", d + "/out.tsv", d + "/ref.fa.gz", ok_query(d)}, {d + "/ref.fa.gz", "truncated"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        // the records before the cut are written whole, exactly as from the intact file
        {"truncated_gzip_query", "",
         [](const std::string &d) {
             // 3000 reads of 200 bases are cut at three fifths of the compressed size, so the
             // break comes after many whole records. Unlike a truncated reference, a truncated
             // query leaves an output file, which holds the records before the break.
             write_gzip_file(d + "/whole.fa.gz", lambda_reads(3000));
             const std::string gz = read_file(d + "/whole.fa.gz");
             write_file(d + "/cut.fa.gz", gz.substr(0, gz.size() * 3 / 5));
             return run_plan{{"-t", "1", "-o", d + "/out.tsv", lambda_fa, d + "/cut.fa.gz"}, {d + "/cut.fa.gz", "record ", "truncated"}, {}, ""};
         },
         1, false, true,
         [](const std::string &d, const run_result &r) {
             const run_result whole = run_program(kelvane_bin(), {"-t", "1", "-o", d + "/whole.tsv", lambda_fa, d + "/whole.fa.gz"});
             ASSERT_EQ(whole.status, 0) << whole.err;
             const std::string cut = read_file(d + "/out.tsv");
             // The number of records written is taken from the output and then used twice: to cut
             // the same number from the output of the intact file, and to work out which record
             // the error must name. If 1800 records were written, the error has to say record
             // 1801.
             const int written = count_records(cut);
             // The two bounds keep the comparison from passing for the wrong reason. With 0
             // records it would compare two empty strings, and with 3000 the cut would have had no
             // effect.
             EXPECT_GT(written, 0);
             EXPECT_LT(written, 3000);
             EXPECT_EQ(cut, first_records(read_file(d + "/whole.tsv"), written));
             EXPECT_NE(r.err.find("record " + std::to_string(written + 1) + ":"), std::string::npos) << r.err;
         }},
        {"fastq_quality_longer_than_sequence", "",
         [](const std::string &d) {
             // Record 2 has five quality characters for four bases. Only r1 may be written: r3 is
             // well formed, but it comes after the error, and the run does not pick up again
             // behind a bad record. The option -L 0 is passed because the reads have no more than
             // four bases.
             write_gzip_file(d + "/q.fq.gz", "@r1\nACGT\n+\nIIII\n@r2\nACGT\n+\nIIIII\n@r3\nACGT\n+\nIIII\n");
             return run_plan{{"-L", "0", "-o", d + "/out.tsv", lambda_fa, d + "/q.fq.gz"}, {d + "/q.fq.gz", "record 2:", "quality"}, {}, ""};
         },
         1, false, true,
         [](const std::string &d, const run_result &) { EXPECT_EQ(read_file(d + "/out.tsv"), "> r1\n> r1 Reverse\n"); }},

        // data after the last gzip member is an error; further members are more of the stream
        {"text_after_gzip_reference", "",
         [](const std::string &d) {
             // The compressed file is read back and plain text is added to it, so the gzip member
             // is whole and the added text is well-formed FASTA. Only its place, after the end of
             // the member and without compression, makes it an error.
             write_gzip_file(d + "/ref.fa.gz", read_file(lambda_fa));
             write_file(d + "/ref.fa.gz", read_file(d + "/ref.fa.gz") + ">contig2\n" + random_bases(24500, 3) + "\n");
             return run_plan{{"-o", d + "/out.tsv", d + "/ref.fa.gz", ok_query(d)},
                             {"'" + d + "/ref.fa.gz'", "not another gzip member"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"text_after_gzip_query", "",
         [](const std::string &d) {
             write_gzip_file(d + "/q.fa.gz", lambda_reads(20));
             // The stream holds q0 to q19 and the text after it would be q20. The error names
             // record 20, which is q19, the record that was being read when the stream ended.
             write_file(d + "/q.fa.gz", read_file(d + "/q.fa.gz") + ">q20\n" + lambda_genome().substr(900, 200) + "\n");
             return run_plan{{"-t", "1", "-o", d + "/out.tsv", lambda_fa, d + "/q.fa.gz"},
                             {"'" + d + "/q.fa.gz'", "record 20:", "not another gzip member"}, {}, ""};
         },
         1, false, true,
         // the last record of the stream may go on in the data after it, so it is not written
         [](const std::string &d, const run_result &) { EXPECT_EQ(count_records(read_file(d + "/out.tsv")), 19); }},
        {"gzip_members_concatenated", "",
         [](const std::string &d) {
             const std::string &g = lambda_genome();
             std::string members;
             for (const auto &[name, text] : std::vector<std::pair<std::string, std::string>>{
                      {"a", ">left\n" + g.substr(0, 20000) + "\n"}, {"b", ">right\n" + g.substr(20000, 20000) + "\n"}, {"c", ""}}) {
                 // The file for each member is compressed alone and then joined byte by byte, so
                 // the reference has three gzip members: left with 20000 bases, right with the
                 // next 20000, and an empty one.
                 write_gzip_file(d + "/" + name + ".gz", text);
                 members += read_file(d + "/" + name + ".gz");
             }
             // the empty member at the end is as bgzip ends its files
             write_file(d + "/ref.fa.gz", members);
             std::string queries;
             for (const char *name : {"a", "b", "c"}) {
                 // The names a.gz, b.gz and c.gz are used again for the query members; by now the
                 // reference has been put together from their earlier content. Query a starts at
                 // 500 in left. Queries b and c both start at 30000 of the genome, which is offset
                 // 10000 in right.
                 write_gzip_file(d + "/" + name + ".gz", std::string(">") + name + "\n" + g.substr(name[0] == 'a' ? 500 : 30000, 200) + "\n");
                 queries += read_file(d + "/" + name + ".gz");
             }
             write_file(d + "/q.fa.gz", queries);
             return run_plan{{"-t", "1", "-o", d + "/out.tsv", d + "/ref.fa.gz", d + "/q.fa.gz"}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             // Three records show that reading went on past the first query member. Position 501
             // on left and 10001 on right show that the second reference member was read as a
             // sequence of its own, with its positions counted from its own start.
             const std::string out = read_file(d + "/out.tsv");
             EXPECT_EQ(count_records(out), 3);
             EXPECT_EQ(out.rfind("> a\n  left 501 1 200\n", 0), 0u) << out;
             EXPECT_NE(out.find("\n> b\n  right 10001 1 "), std::string::npos) << out;
         }},

        // errors found after earlier references were seeded while the file was read: the same
        // line, and nothing of the seeding in the outputs
        {"truncated_gzip_reference_after_seeded_sequences", "",
         [](const std::string &d) {
             std::string text;
             // Each sequence has 700000 bases, enough for work on the first ones to begin while
             // the file is still being read. The cut at nine tenths of the compressed size falls
             // in the third sequence, since random bases compress evenly and the first two make up
             // about two thirds.
             for (uint32_t r = 0; r < 3; ++r) text += ">c" + std::to_string(r) + "\n" + random_bases(700000, 40 + r) + "\n";
             write_gzip_file(d + "/whole.fa.gz", text);
             const std::string gz = read_file(d + "/whole.fa.gz");
             write_file(d + "/ref.fa.gz", gz.substr(0, gz.size() * 9 / 10));
             return run_plan{{"-t", "3", "-o", d + "/out.tsv", "-d", d + "/ref.kix", d + "/ref.fa.gz", ok_query(d)},
                             {d + "/ref.fa.gz", "truncated"}, {d + "/out.tsv", d + "/ref.kix"}, ""};
         },
         1, false, false, nullptr},
        {"bad_fastq_reference_record_after_seeded_records", "",
         [](const std::string &d) {
             std::string text;
             for (uint32_t r = 0; r < 2; ++r)
                 text += "@r" + std::to_string(r) + "\n" + random_bases(700000, 50 + r) + "\n+\n" + std::string(700000, 'I') + "\n";
             // Records 1 and 2 are well formed and as large as in the row above; record 3 has
             // three quality characters for four bases. The whole error text is compared, so both
             // numbers and the record number have to be right although other threads may be
             // seeding earlier records at that time.
             write_file(d + "/ref.fq", text + "@r2\nACGT\n+\nIII\n");
             return run_plan{{"-t", "3", "-o", d + "/out.tsv", "-d", d + "/ref.kix", d + "/ref.fq", ok_query(d)},
                             {"reference file '" + d + "/ref.fq' record 3: quality string of 3 characters for a sequence of 4 bases"},
                             {d + "/out.tsv", d + "/ref.kix"}, ""};
         },
         1, false, false, nullptr},

        // --- sizes and names ---
        // one 50 Mb line: mostly N (no seeds, so the index stays small), random at the end
        {"reference_on_one_50mb_line", "",
         [](const std::string &d) {
             const std::string tail = random_bases(2000000, 11);
             // The reference is 48,000,000 bases of N followed by 2,000,000 random ones, all on
             // one line. The query starts 1,000,000 bases into the random end, so the expected
             // position is 48,000,000 + 1,000,000 + 1 = 49000001.
             std::string ref = ">big one line\n" + std::string(48000000, 'N') + tail + "\n";
             write_file(d + "/ref.fa", ref);
             write_file(d + "/q.fa", ">from49M\n" + tail.substr(1000000, 2000) + "\n");
             return run_plan{{"-t", "2", "-o", d + "/out.tsv", d + "/ref.fa", d + "/q.fa"}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/out.tsv").rfind("> from49M\n  big 49000001 1 ", 0), 0u) << read_file(d + "/out.tsv").substr(0, 200);
         }},
        {"query_of_2mb", "",
         [](const std::string &d) {
             // the N keeps the match from reaching into the random flank by chance
             const std::string q = random_bases(999999, 21) + "N" + lambda_genome().substr(10000, 10000) + random_bases(990000, 22);
             // The read has 999,999 random bases, one N, 10,000 bases of the genome and 990,000
             // random bases, 2,000,000 in all. The genome piece thus starts at 1,000,001 of the
             // read and at 10001 of the reference, the two numbers that the check looks for. The
             // name is cut at its blank to "long".
             write_file(d + "/q.fa", ">long read\n" + q + "\n");
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, d + "/q.fa"}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             const std::string out = read_file(d + "/out.tsv");
             EXPECT_EQ(out.rfind("> long\n", 0), 0u) << out.substr(0, 200);
             EXPECT_NE(out.find("\n  " + lambda_acc + " 10001 1000001 "), std::string::npos) << out.substr(0, 200);
         }},
        // a reference accession and a query name both end at a blank or a tab
        {"names_with_tabs_and_spaces", "",
         [](const std::string &d) {
             // A tab ends the reference name and a blank follows later in the same header; the two
             // reads have the delimiters the other way round. The output must show "chr", "q1" and
             // "q2" alone, because a tab or blank kept in a name would shift the columns of the
             // lines.
             write_file(d + "/ref.fa", ">chr\tone two\n" + lambda_genome() + "\n");
             const std::string r1 = lambda_genome().substr(5000, 300), r2 = lambda_genome().substr(7000, 300);
             write_file(d + "/q.fq", "@q1\tpart two\n" + r1 + "\n+\n" + std::string(300, 'I') + "\n@q2 x\ty\n" + r2 +
                                         "\n+\n" + std::string(300, 'I') + "\n");
             return run_plan{{"-t", "1", "-o", d + "/out.tsv", d + "/ref.fa", d + "/q.fq"}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             const std::string out = read_file(d + "/out.tsv");
             EXPECT_EQ(out.rfind("> q1\n  chr 5001 1 300\n", 0), 0u) << out;
             EXPECT_NE(out.find("\n> q1 Reverse\n"), std::string::npos) << out;
             EXPECT_NE(out.find("\n> q2\n  chr 7001 1 300\n"), std::string::npos) << out;
         }},

        // --- index files of another format version ---
        // an older file (its header sealed as its writer would) is refused
        // with both versions named, before anything else of it is read
        {"index_file_of_the_format_version_before", "",
         [](const std::string &d) {
             const std::string kvi = crafted_lambda_index(d, nullptr);
             std::string bytes = read_file(kvi);
             crafted::header h;
             // The header is copied out of the string and later copied back, not accessed through
             // a cast pointer, since the bytes of a string carry no promise of the header's
             // alignment.
             std::memcpy(&h, bytes.data(), sizeof h);
             h.version = index_file_version - 1;
             // The header's own checksum has to fit again after the change. Otherwise the file
             // would be refused as damaged, and the message about the version that this row is
             // about would not appear.
             crafted::seal_header(h);
             bytes.replace(0, sizeof h, reinterpret_cast<const char *>(&h), sizeof h);
             write_file(kvi, bytes);
             return refused_index(d, kvi,
                                  "it has format version " + std::to_string(index_file_version - 1) +
                                      "; this program reads version " + std::to_string(index_file_version) +
                                      " (build the index again with -d)");
         },
         1, false, false, nullptr},

        // --- index files with valid checksums whose contents are hostile ---
        {"index_name_with_a_tab", "",
         [](const std::string &d) {
             // A tab in a name would add a column to tab-separated output. The checksums of the
             // file are correct, so the name has to be checked for itself when the file is loaded.
             return refused_index(d, crafted_lambda_index(d, [](auto &p) { p.meta.names[0] = "chr\tsplit"; }),
                                  "the name of reference 0 holds a tab");
         },
         1, false, false, nullptr},
        // local reference numbers that would overflow into the position
        // bits: more references with seeds than the records' bits number
        {"index_with_more_references_than_its_records_number", "",
         [](const std::string &d) {
             return refused_index(d, crafted_lambda_index(d, [](auto &p) {
                 // The number of bits that the records keep for a reference is read from the
                 // file's own parameters, so the row stays right if the default changes. The loop
                 // runs up to and including 2 to that power: with 3 bits it would make the ids 0
                 // to 8, nine of them, one more than 3 bits can tell apart.
                 const uint64_t ref_bits = crafted::elements<uint64_t>(p.arrays[crafted::parameters])[4];
                 std::vector<uint32_t> ids;
                 for (uint32_t i = 0; i <= (uint32_t{1} << ref_bits); ++i) {
                     ids.push_back(i);
                     // Id 0 is the lambda genome, which already has its name and length. The
                     // others get a name and a length of 1, so that the lists of names, lengths
                     // and ids agree with each other and the number of references is the only
                     // thing to refuse.
                     if (i > 0) {
                         p.meta.names.push_back("r" + std::to_string(i));
                         p.meta.lengths.push_back(1);
                     }
                 }
                 p.arrays[crafted::ref_ids] = crafted::bytes_of(ids);
             }), "bits can number (build the index file again with -d)");
         },
         1, false, false, nullptr},
        {"index_name_with_a_newline", "",
         [](const std::string &d) {
             // Printed as it stands, this name would end its line early and add "  injected 1 1
             // 1", which looks like a NAM of its own in the output.
             return refused_index(d, crafted_lambda_index(d, [](auto &p) { p.meta.names[0] = "chr\n  injected 1 1 1"; }),
                                  "the name of reference 0 holds a newline");
         },
         1, false, false, nullptr},
        {"index_name_with_a_nul_byte", "",
         [](const std::string &d) {
             // The length 5 is passed along because a string made from the literal alone would end
             // at the NUL and hold only "chr".
             return refused_index(d, crafted_lambda_index(d, [](auto &p) { p.meta.names[0] = std::string("chr\0x", 5); }),
                                  "the name of reference 0 holds a NUL byte");
         },
         1, false, false, nullptr},
        // a FASTA header whose accession ends at its blank never makes one; -d refuses a NUL too
        {"index_file_of_a_reference_name_with_a_nul_byte", "",
         [](const std::string &d) {
             // The name has its NUL in the middle, so the 7 bytes of the header are counted out.
             // Here the name comes from a FASTA file and the error arises while the index file is
             // written: index_built is true, yet neither x.kvi nor a temporary file may remain.
             write_file(d + "/ref.fa", std::string(">chr\0x\n", 7) + lambda_genome() + "\n");
             return run_plan{{"-d", d + "/x.kvi", d + "/ref.fa"}, {"'" + d + "/x.kvi'", "holds a NUL byte"}, {d + "/x.kvi"}, ""};
         },
         1, false, true, [](const std::string &d, const run_result &) { EXPECT_EQ(temporaries_in(d), std::vector<std::string>{}); }},
        {"index_strobe_past_the_reference_end", "",
         [](const std::string &d) {
             const std::string kvi = crafted_lambda_index(d, [](auto &p) {
                 // The last strobe of record 100 is moved to 10 bases before the end. A strobe of
                 // k 20 from there would reach 10 bases past the 48502 of the reference: 48492 +
                 // 20 = 48512. The start alone is inside, so a check of the start position would
                 // not notice it.
                 const uint32_t length = p.meta.lengths[0];
                 change_records(p, [&](auto &r) { r[100].strobe3_pos = length - 10; });
             });
             return refused_index(d, kvi, "seed record 100 outside its reference 0");
         },
         1, false, false, nullptr},
        // two-strobe randstrobes always take their second strobe after the first
        {"index_last_strobe_before_the_first", "",
         [](const std::string &d) {
             const std::string kvi = crafted_lambda_index(d, [](auto &p) {
                 // Both positions lie well inside the reference, so only their order is wrong. The
                 // message has to give the two values, 0 and 5000.
                 change_records(p, [](auto &r) {
                     r[100].strobe1_pos = 5000;
                     r[100].strobe3_pos = 0;
                 });
             });
             return refused_index(d, kvi, "seed record 100 whose last strobe (at 0) comes before its first (at 5000)");
         },
         1, false, false, nullptr},
        {"index_records_out_of_order_in_a_bucket", "",
         [](const std::string &d) {
             const std::string kvi = crafted_lambda_index(d, [](auto &p) {
                 // The two records must have different keys, which is what bucket_with_two_keys
                 // looks for. Once they are swapped their bucket is no longer sorted, and a search
                 // that relies on the order could miss records.
                 const size_t i = bucket_with_two_keys(p);
                 change_records(p, [i](auto &r) { std::swap(r[i], r[i + 1]); });
             });
             return refused_index(d, kvi, "records out of order in bucket");
         },
         1, false, false, nullptr},
        {"index_records_all_in_one_bucket", "",
         [](const std::string &d) {
             const std::string kvi = crafted_lambda_index(d, [](auto &p) {
                 auto buckets = crafted::elements<uint32_t>(p.arrays[crafted::bucket_starts]);  // (start, fingerprint)
                 // All starts after the first are set to that of the last pair. The first bucket
                 // then covers the records up to that point and the others are empty. The starts
                 // still never decrease, so a check of the starts alone would accept them.
                 for (size_t b = 2; b < buckets.size(); b += 2) buckets[b] = buckets[buckets.size() - 2];
                 p.arrays[crafted::bucket_starts] = crafted::bytes_of(buckets);
             });
             // a record keeps only the hash bits below its bucket's: moved to bucket 0, the hashes break its order
             return refused_index(d, kvi, "its seed index has records out of order in bucket 0");
         },
         1, false, false, nullptr},
        {"index_distinct_hash_count_changed", "",
         [](const std::string &d) {
             const std::string kvi = crafted_lambda_index(d, [](auto &p) {
                 // elements returns a copy, so the changed values have to be put back with
                 // bytes_of. The count is only one too low, close enough that just an exact
                 // comparison with the records finds it.
                 auto values = crafted::elements<uint64_t>(p.arrays[crafted::parameters]);
                 values[1] -= 1;
                 p.arrays[crafted::parameters] = crafted::bytes_of(values);
             });
             return refused_index(d, kvi, "a distinct-hash count of");
         },
         1, false, false, nullptr},
        // the k-mer hashes of k 20 do not fit 15-mers
        {"index_stored_k_15_over_k_20_seeds", "",
         [](const std::string &d) {
             // Two bits for each base: k 20 makes 40-bit hashes and k 15 would make 30-bit ones.
             // The message contains both numbers, and a file accepted with the wrong k would look
             // up queries with hashes that cannot match.
             return refused_index(d, crafted_lambda_index(d, [](auto &p) { p.meta.seeding.k = 15; }),
                                  "records of 40-bit hashes, which the stored settings cannot give (30 bits: another k)");
         },
         1, false, false, nullptr},
        {"index_stored_k_out_of_range", "",
         [](const std::string &d) {
             // The stored settings go through the same kind of check as options, and before they
             // are printed: the row's check demands an empty standard output, so not even the echo
             // of the settings may appear.
             return refused_index(d, crafted_lambda_index(d, [](auto &p) { p.meta.seeding.k = 40; }),
                                  "its stored settings fail a check: check failed (k ≤ 32)");
         },
         1, false, false, [](const std::string &, const run_result &r) { EXPECT_EQ(r.out, "") << "no echo"; }},
        {"index_stored_multistrobes_over_randstrobes_seeds", "",
         [](const std::string &d) {
             return refused_index(d, crafted_lambda_index(d, [](auto &p) { p.meta.seeding.choice = "multistrobes"; }),
                                  "its stored settings fail a check: check failed (k_boundary > 4)");
         },
         1, false, false, nullptr},
        {"index_stored_choice_forging_an_echo_line", "",
         [](const std::string &d) {
             // The stored word begins with a valid protocol and goes on with a line end and a
             // false setting. The error gives its length, 11 + 1 + 7 = 19 bytes, and not its text;
             // repeating the text would print the false line.
             return refused_index(d, crafted_lambda_index(d, [](auto &p) { p.meta.seeding.choice = "randstrobes\nFAKE: 1"; }),
                                  "its stored protocol (19 bytes) is not one of the protocol keywords");
         },
         1, false, false,
         [](const std::string &, const run_result &r) { EXPECT_EQ(r.out.find("FAKE"), std::string::npos) << r.out; }},
        // the build without multistrobes says where the protocol comes from
        {"index_of_multistrobes_in_the_build_without", "",
         [](const std::string &d) {
             // The index is built by the usual program, which knows multistrobes. The prefix then
             // uses exec to start the other program with the same arguments, so the exec that the
             // test appends for the usual one is not reached.
             const std::string kvi = crafted_lambda_index(d, nullptr, {"-c", "multistrobes", "-b", "8"});
             run_plan p = refused_index(d, kvi, "was built with the protocol multistrobes, which this build lacks");
             p.shell_prefix = "exec '" + kelvane_nomulti_bin() + "' \"$@\"";
             return p;
         },
         1, false, false, nullptr},
        // 2 GB of metadata claimed over a sparse file: refused at once, in little memory
        {"index_metadata_claim_on_a_sparse_file", "",
         [](const std::string &d) {
             // The value-initialised header is zero wherever nothing is set below. Size, version
             // and byte order are all consistent and the header is sealed, so the loader has to
             // get as far as the metadata before it finds something to refuse.
             crafted::header h{};
             std::memcpy(h.magic, index_file_magic, sizeof h.magic);
             h.version = index_file_version;
             h.byte_order = 0x01020304;
             h.meta_offset = 64;
             h.meta_size = uint64_t{1} << 31;
             h.file_size = h.meta_offset + h.meta_size;
             crafted::seal_header(h);
             const std::string path = d + "/sparse.kvi";
             write_file(path, std::string(reinterpret_cast<const char *>(&h), sizeof h));
             // truncate makes the file longer without writing data, so it takes hardly any disk
             // space and reads as zeros. A metadata block of zeros ends after 44 bytes: 2147483648
             // - 44 gives the 2147483604 unexpected bytes of the message. The limit on resident
             // memory then shows that the 2 GB were not read in.
             EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(h.file_size)), 0);
             return refused_index(d, path, "the metadata has 2147483604 unexpected bytes at its end");
         },
         1, false, false, [](const std::string &, const run_result &r) { EXPECT_LT(r.max_rss_kb, 100000) << "kB"; }},
        {"index_file_through_a_fifo", "",
         [](const std::string &d) {
             const std::string kvi = crafted_lambda_index(d, nullptr);
             // The index file itself is valid; only the way it arrives is refused. The expected
             // text names the pipe, so a user is not told that the file is damaged.
             EXPECT_EQ(mkfifo((d + "/pipe.kvi").c_str(), 0600), 0);
             return run_plan{{"-o", d + "/out.tsv", d + "/pipe.kvi", ok_query(d)},
                             {"'" + d + "/pipe.kvi' is an index file given through a pipe or FIFO"}, {d + "/out.tsv"},
                             // the writer holds none of the run's streams and gives up, since the
                             // run may refuse the FIFO without ever opening it
                             "(exec </dev/null >/dev/null 2>&1; timeout 30 sh -c \"cat '" + kvi + "' > '" + d +
                                 "/pipe.kvi'\") & :"};
         },
         1, false, false, nullptr},
        // A writer once the file is loaded: the run opens its query (a FIFO)
        // after the load; the shell then cuts or overwrites the index file and
        // only then writes the queries. The run maps with what it checked. An
        // open for writing waits until the run holds the file in its own
        // memory; truncate, which opens without waiting, is refused until then.
        {"index_file_cut_while_in_use", "",
         [](const std::string &d) {
             const std::string kvi = crafted_lambda_index(d, nullptr);
             // The reads lie in reads.fa, and q.fa is only the FIFO through which the shell passes
             // them on. Opening the FIFO for writing blocks until the run opens it for reading,
             // and this is what puts the shell's change of the index file after the load.
             write_file(d + "/reads.fa", lambda_reads(200));
             EXPECT_EQ(mkfifo((d + "/q.fa").c_str(), 0600), 0);
             return run_plan{{"-t", "2", "-o", d + "/out.tsv", kvi, d + "/q.fa"}, {}, {},
                             "(exec </dev/null >/dev/null 2>&1 3>'" + d + "/q.fa'; until truncate -s 8192 '" + kvi + "'; do sleep 0.01; done; cat '" + d + "/reads.fa' >&3) & :"};
         },
         0, false, false,
         [](const std::string &d, const run_result &) {
             // Shows that the cut really happened. If it had failed, the run would have mapped
             // from an untouched file and the comparison of the records would say nothing.
             EXPECT_EQ(fs::file_size(d + "/x.kvi"), 8192u);
             EXPECT_EQ(read_file(d + "/out.tsv"), records_from_fasta(d, d + "/reads.fa"));
         }},
        {"index_file_overwritten_in_place_while_in_use", "",
         [](const std::string &d) {
             const std::string kvi = crafted_lambda_index(d, nullptr);
             write_file(d + "/reads.fa", lambda_reads(200));
             write_file(d + "/noise", garbage_bytes() + garbage_bytes());
             EXPECT_EQ(mkfifo((d + "/q.fa").c_str(), 0600), 0);
             // The size is taken before the run, to give seq its end. For a file of 20000 bytes
             // the loop would take 0, 8192 and 16384 and write blocks 0, 1 and 2. conv=notrunc
             // keeps dd from emptying the file at each step, so that it is overwritten in place.
             const std::string size = std::to_string(fs::file_size(kvi));
             return run_plan{{"-t", "2", "-o", d + "/out.tsv", kvi, d + "/q.fa"}, {}, {},
                             "(exec </dev/null >/dev/null 2>&1 3>'" + d + "/q.fa'; for at in $(seq 0 8192 " + size + "); do dd if='" + d +
                                 "/noise' of='" + kvi + "' bs=8192 count=1 seek=$((at / 8192)) conv=notrunc 2>/dev/null; done; cat '" +
                                 d + "/reads.fa' >&3) & :"};
         },
         0, false, false,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/out.tsv"), records_from_fasta(d, d + "/reads.fa"));
         }},
        {"index_stored_syncmer_not_below_k", "",
         [](const std::string &d) {
             // Equal to k is already too long, as the s-mer has to be shorter than the k-mer it
             // lies in. The message is the same one that the option --syncmer gives, with the
             // index file named in front of it.
             return refused_index(d, crafted_lambda_index(d, [](auto &p) { p.meta.seeding.syncmer = 20; }),
                                  "its stored settings fail a check: option --syncmer: 20 is not below k (20)");
         },
         1, false, false, nullptr},
        // emptied and written anew through one open, which waits for the run to let go of the file
        {"index_file_rewritten_while_in_use", "",
         [](const std::string &d) {
             // The shell's '>' empties the file when it opens it, so one open does both the cut
             // and the new content. The check compares x.kvi with the noise first, to be sure that
             // the file was rewritten, and then the records.
             const std::string kvi = crafted_lambda_index(d, nullptr);
             write_file(d + "/reads.fa", lambda_reads(200));
             write_file(d + "/noise", garbage_bytes() + garbage_bytes());
             EXPECT_EQ(mkfifo((d + "/q.fa").c_str(), 0600), 0);
             return run_plan{{"-t", "2", "-o", d + "/out.tsv", kvi, d + "/q.fa"}, {}, {},
                             "(exec </dev/null >/dev/null 2>&1 3>'" + d + "/q.fa'; cat '" + d + "/noise' >'" + kvi +
                                 "'; cat '" + d + "/reads.fa' >&3) & :"};
         },
         0, false, false,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/x.kvi"), read_file(d + "/noise"));
             EXPECT_EQ(read_file(d + "/out.tsv"), records_from_fasta(d, d + "/reads.fa"));
         }},

        // --- outputs that cannot be written ---
        // enough records that the failure comes while mapping, not only at the close
        {"full_device", "",
         [](const std::string &d) {
             // The headers of a read with a five-digit number take 32 bytes ("> read12345" and ">
             // read12345 Reverse" with their line ends), so 60000 reads give about 1.9 MB even
             // without a single NAM. Writes to /dev/full fail with the error for a full disk.
             write_file(d + "/q.fa", many_reads(60000));
             return run_plan{{"-o", "/dev/full", lambda_fa, d + "/q.fa"}, {"'/dev/full'"}, {}, ""};
         },
         1, false, true, nullptr},
        {"full_device_split_mode", "",
         [](const std::string &d) {
             fs::create_directory(d + "/split");
             // With one thread the split files carry -1 in place of a thread number. Only the
             // reverse file leads to the full device, so the error must name that file, under the
             // path of the link and not of its target.
             fs::create_symlink("/dev/full", d + "/split/seeds_batch_-1_rc.txt");
             write_file(d + "/q.fa", many_reads(2000));
             return run_plan{{"-s", "-t", "1", "-o", d + "/split", lambda_fa, d + "/q.fa"}, {d + "/split/seeds_batch_-1_rc.txt'"}, {}, ""};
         },
         1, false, true, nullptr},
        // a regular file that stops growing, as on a full disk
        {"write_fails_split_mode", "",
         [](const std::string &d) {
             fs::create_directory(d + "/split");
             write_file(d + "/q.fa", many_reads(2000));
             // The limit holds for each file that the run writes. The signal that comes with
             // passing it is ignored in the shell, and an ignored signal stays ignored across
             // exec, so the write returns an error to the program and does not kill it. Which of
             // the split files fails first is open, hence the shortened name.
             return run_plan{{"-s", "-t", "2", "-o", d + "/split", lambda_fa, d + "/q.fa"}, {d + "/split/seeds_batch_"},
                             {}, "trap '' XFSZ; ulimit -f 2"};
         },
         1, false, true, nullptr},
        {"split_directory_missing", "",
         [](const std::string &d) {
             // The folder is listed as absent: the run must not create it by itself, since a
             // mistyped path would then end in a new folder and not in an error.
             return run_plan{{"-s", "-t", "1", "-o", d + "/nodir", lambda_fa, ok_query(d)}, {d + "/nodir/seeds_batch_-1.txt'"},
                             {d + "/nodir"}, ""};
         },
         1, false, false, nullptr},
        // --- outputs that are inputs, links and odd names ---
        {"output_is_the_query", "",
         [](const std::string &d) {
             // If the output were opened before the two paths are compared, the reads would be
             // gone by the time the error is printed. The check therefore reads the query file
             // again after the run.
             write_file(d + "/q.fq", "@r1\n" + lambda_genome().substr(100, 80) + "\n+\n" + std::string(80, 'I') + "\n");
             return run_plan{{"-o", d + "/q.fq", lambda_fa, d + "/q.fq"}, {"'" + d + "/q.fq'", "query file"}, {}, ""};
         },
         1, false, false,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/q.fq").rfind("@r1\n", 0), 0u) << "the reads are untouched";
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
         }},
        {"output_is_the_reference_through_a_link", "",
         [](const std::string &d) {
             write_file(d + "/ref.fa", read_file(lambda_fa));
             // The two paths differ as text and lead to the same file. The link itself has to be
             // there afterwards as well, and not replaced by a regular file.
             fs::create_symlink(d + "/ref.fa", d + "/out.tsv");
             return run_plan{{"-o", d + "/out.tsv", d + "/ref.fa", ok_query(d)}, {"'" + d + "/out.tsv'", "reference file"}, {}, ""};
         },
         1, false, false,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/ref.fa"), read_file(lambda_fa));
             EXPECT_TRUE(fs::is_symlink(d + "/out.tsv"));
         }},
        {"output_is_a_hard_link_to_the_query", "",
         [](const std::string &d) {
             const std::string q = ok_query(d);
             // A hard link is a second name with nothing to resolve, so no comparison of paths can
             // find it. Only the identity of the file, its device and inode, shows that output and
             // query are one.
             fs::create_hard_link(q, d + "/other_name.tsv");
             return run_plan{{"-o", d + "/other_name.tsv", lambda_fa, q}, {"query file"}, {}, ""};
         },
         1, false, false,
         [](const std::string &d, const run_result &) { EXPECT_EQ(read_file(d + "/q.fa"), small_query); }},
        {"split_output_is_the_query", "",
         [](const std::string &d) {
             fs::create_directory(d + "/split");
             const std::string q = ok_query(d);
             // The target is relative to the folder of the link, so ../q.fa is the query in d.
             // With two threads the run has four split files, and only the last of them leads to
             // the query. seeds_batch_0.txt must not exist afterwards, so all of them are checked
             // before the first is made.
             fs::create_symlink("../q.fa", d + "/split/seeds_batch_1_rc.txt");
             return run_plan{{"-s", "-t", "2", "-o", d + "/split", lambda_fa, q}, {"seeds_batch_1_rc.txt'", "query file"},
                             {d + "/split/seeds_batch_0.txt"}, ""};
         },
         1, false, false,
         [](const std::string &d, const run_result &) { EXPECT_EQ(read_file(d + "/q.fa"), small_query); }},
        // a link is written through: the link stays, its target (in another
        // directory, named relative to the link) gets the records and keeps its permissions
        {"output_is_a_link", "",
         [](const std::string &d) {
             fs::create_directory(d + "/links");
             fs::create_directory(d + "/data");
             write_file(d + "/data/target.tsv", earlier_result);
             // Set by chmod after the file is made, so that the permissions do not depend on the
             // umask of the test. The check expects exactly 0640 on the target, which a new file
             // made with default permissions would not have under the usual masks.
             chmod((d + "/data/target.tsv").c_str(), 0640);
             fs::create_symlink("../data/target.tsv", d + "/links/out.tsv");
             return run_plan{{"-o", d + "/links/out.tsv", lambda_fa, ok_query(d)}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             EXPECT_TRUE(fs::is_symlink(d + "/links/out.tsv"));
             // Compared as text, to see that the link still has its relative target and was not
             // made anew with an absolute one.
             EXPECT_EQ(fs::read_symlink(d + "/links/out.tsv"), "../data/target.tsv");
             EXPECT_EQ(read_file(d + "/data/target.tsv"), "> a\n> a Reverse\n");
             struct stat st {};
             ASSERT_EQ(stat((d + "/data/target.tsv").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0640u);
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
         }},
        // anything but a regular file is written directly: /dev/stdout (here the
        // pipe of the test) and a link to it stay what they are; being standard
        // output, it gets the records alone
        {"output_is_standard_output_through_links", "",
         [](const std::string &d) {
             // The fifth value of the plan is true: the records take up standard output, so the
             // test looks for the messages on standard error. The comparison of r.out with the two
             // headers leaves no room for any message between the records.
             fs::create_symlink("/dev/stdout", d + "/out.tsv");
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, ok_query(d)}, {}, {}, "", true};
         },
         0, false, true,
         [](const std::string &d, const run_result &r) {
             EXPECT_TRUE(fs::is_symlink(d + "/out.tsv"));
             EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
             EXPECT_EQ(r.out, "> a\n> a Reverse\n");
             EXPECT_NE(r.err.find("query sequences... \nTotal time mapping: "), std::string::npos) << r.err;
         }},
        // as -o /dev/stdout with standard output redirected to a file: the
        // descriptor is written to, the link to it stays
        {"output_is_a_descriptor_redirected_to_a_file", "",
         [](const std::string &d) {
             // The shell opens descriptor 3 on fd3.txt and the program inherits it. The output
             // path is a link to that descriptor, so the records must arrive in fd3.txt while
             // out.tsv remains a link.
             fs::create_symlink("/dev/fd/3", d + "/out.tsv");
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, ok_query(d)}, {}, {}, "exec 3>'" + d + "/fd3.txt'"};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             EXPECT_TRUE(fs::is_symlink(d + "/out.tsv"));
             EXPECT_EQ(read_file(d + "/fd3.txt"), "> a\n> a Reverse\n");
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
         }},
        {"output_name_of_244_characters", "",
         [](const std::string &d) {
             // Linux allows 255 bytes for one file name, which leaves 11 after this one. A
             // temporary name formed by adding more than that to the final name could not be
             // created, although the final name itself is valid.
             return run_plan{{"-o", d + "/" + std::string(244, 'n'), lambda_fa, ok_query(d)}, {}, {}, ""};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/" + std::string(244, 'n')), "> a\n> a Reverse\n");
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
         }},
        {"empty_output_name", "",
         [](const std::string &d) {
             // The run starts inside d, so a file made under an empty or relative name would land
             // there, where the check counts the entries. q.fa has to be the only one.
             return run_plan{{"-o", "", lambda_fa, ok_query(d)}, {"option -o", "empty"}, {}, "cd '" + d + "'"};
         },
         1, false, false,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
             EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1) << "only the query";
         }},
        {"empty_output_name_split_mode", "",
         [](const std::string &d) {
             // (the files went to the root directory)
             return run_plan{{"-s", "-t", "1", "-o", "", lambda_fa, ok_query(d)}, {"option -o", "empty"}, {}, "cd '" + d + "'"};
         },
         1, false, false,
         [](const std::string &d, const run_result &) { EXPECT_EQ(temporaries_in(d), std::vector<std::string>{}); }},
        // out of memory: one line naming the phase, the temporary file removed
        {"out_of_memory", needs_plain_build,
         [](const std::string &d) {
             // about 130 MB of seeds to index, given 100 MB of address space
             const std::string genome = random_bases(8000000, 31);
             write_file(d + "/ref.fa", ">big\n" + genome + "\n");
             // The output exists before the run so that the check can tell whether it was touched.
             // The limit is given to ulimit in kilobytes and applies to the shell, from which the
             // program takes it over.
             write_file(d + "/out.tsv", earlier_result);
             return run_plan{{"-t", "1", "-o", d + "/out.tsv", d + "/ref.fa", ok_query(d)},
                             {"kelvane: error: out of memory while building the index"}, {}, "ulimit -v 100000"};
         },
         1, false, false,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/out.tsv"), earlier_result);
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
         }},
        // -t 1024 -s: 2048 files whose buffers share one budget, opened
        // under the usual soft limit of 1024 descriptors
        {"split_mode_with_1024_threads", "",
         [](const std::string &d) {
             // Each thread has a forward and a reverse file, so 1024 threads need 2048 of them,
             // twice the number of descriptors that the soft limit allows. -S lowers the soft
             // limit alone and leaves the hard one, up to which a program may raise its own limit.
             fs::create_directory(d + "/split");
             return run_plan{{"-s", "-t", "1024", "-o", d + "/split", lambda_fa, ok_query(d)}, {}, {}, "ulimit -Sn 1024"};
         },
         0, false, true,
         [](const std::string &d, const run_result &r) {
             // a 1 MB buffer per file made this 2 GB
             EXPECT_LT(r.max_rss_kb, 1000000) << "kB";
             // All 2048 files exist although there is one query only. It goes to the first batch,
             // and the forward file holds just "> a", because the reverse header belongs to the
             // other file of the pair.
             EXPECT_EQ(std::distance(fs::directory_iterator(d + "/split"), fs::directory_iterator()), 2048);
             EXPECT_EQ(read_file(d + "/split/seeds_batch_0.txt"), "> a\n");
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
         }},
        // The temporary files of a run in parts: in TMPDIR, or where the
        // output goes; one line naming the folder (and why that one) when
        // none can be made there, before any part is built
        {"temporary_folder_missing", "",
         [](const std::string &d) {
             // The folder named in TMPDIR does not exist. The message must name the variable, the
             // reason given by the system and the remedy, and the check makes sure that the run
             // did not turn to another folder and leave files there.
             return run_plan{{"--parts", "2", "-C", "5", "-o", d + "/out.tsv", two_sequence_lambda(d), ok_query(d)},
                             {"TMPDIR '" + d + "/missing'", "No such file or directory", "set TMPDIR to a writable folder"},
                             {d + "/out.tsv"}, "export TMPDIR='" + d + "/missing'"};
         },
         1, false, false,
         [](const std::string &d, const run_result &) { EXPECT_EQ(temporaries_in(d), std::vector<std::string>{}); }},
        {"temporary_folder_unwritable", "",
         [](const std::string &d) {
             const std::string ro = unwritable_folder(d);
             return run_plan{{"--parts", "2", "-o", d + "/out.tsv", two_sequence_lambda(d), ok_query(d)},
                             {"TMPDIR '" + ro + "'", "set TMPDIR to a writable folder"}, {d + "/out.tsv"},
                             "export TMPDIR='" + ro + "'"};
         },
         1, false, false,
         [](const std::string &d, const run_result &) { EXPECT_EQ(temporaries_in(d), std::vector<std::string>{}); }},
        {"standard_output_from_an_unwritable_folder_in_parts", "",
         [](const std::string &d) {
             const std::string ro = unwritable_folder(d);
             // With standard output as the output and TMPDIR unset, the current folder is where
             // the temporary files would go, so the prefix changes into one that cannot be written
             // to. The messages are on standard error here and no record has been made yet, so
             // r.out has to be empty.
             return run_plan{{"--parts", "2", "-C", "-1", "-o", "-", two_sequence_lambda(d), ok_query(d)},
                             {"in '.' (the current folder, as the output is standard output)", "set TMPDIR"}, {},
                             "unset TMPDIR; cd '" + ro + "'", true};
         },
         1, false, false, [](const std::string &, const run_result &r) { EXPECT_EQ(r.out, ""); }},
        // A FIFO or links planted at the names that temporary files once had
        // in a shared TMPDIR are never opened or followed (a FIFO blocked
        // the run for good, a link moved the file into its target's folder)
        planted_temporary_names("planted_fifo_and_links_at_the_kept_index_names", "", ".index"),
        planted_temporary_names("planted_fifo_and_links_at_the_nam_list_names", "", ".nams"),
        // Memory running out while a run in parts creates its temporary
        // files (a thousand parts, once each with its own write buffer) or
        // builds the part of its largest sequence: one line, and no file left
        {"out_of_memory_with_a_thousand_parts", needs_plain_build,
         [](const std::string &d) {
             std::string refs = ">big\n" + random_bases(8000000, 31) + "\n", queries;
             // The generator seeds are 31 for the large sequence, 100 to 3099 for the short ones
             // and 5000 to 5199 for the queries. The ranges do not overlap, so no query is a copy
             // of a reference.
             for (int i = 0; i < 3000; ++i) refs += ">r" + std::to_string(i) + "\n" + random_bases(700, 100 + static_cast<uint32_t>(i)) + "\n";
             for (int i = 0; i < 200; ++i) queries += ">q" + std::to_string(i) + "\n" + random_bases(700, 5000 + static_cast<uint32_t>(i)) + "\n";
             write_file(d + "/many.fa", refs);
             write_file(d + "/manyq.fa", queries);
             write_file(d + "/out.tsv", earlier_result);
             fs::create_directory(d + "/tmp");
             run_plan p{{"-t", "1", "--parts", "1000", "-o", d + "/out.tsv", d + "/many.fa", d + "/manyq.fa"},
                        {"kelvane: error: out of memory while mapping the queries in parts"}, {},
                        "export TMPDIR='" + d + "/tmp'; ulimit -v 100000"};
             // The note about the 1000 parts is printed before memory runs out. It is listed here
             // so that the test takes it out of the diagnostics, and the error can then be
             // required to be the only line left.
             p.notes = {"the reference is mapped in 1000 parts"};
             return p;
         },
         1, false, false,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/out.tsv"), earlier_result);
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
             EXPECT_TRUE(fs::is_empty(d + "/tmp"));
         }},

        // --- standard output through a path, split output sets, closed pipes ---
        // The index file on standard output (a file, then a pipe): the index
        // bytes alone, which load as any index file does; the messages go to
        // standard error
        {"index_file_to_standard_output_redirected_to_a_file", "",
         [](const std::string &d) {
             // The shell's exec moves standard output to the file before the program starts, so
             // the program finds a regular file behind /dev/stdout. The pipe of the test gets
             // nothing, which is why r.out must be empty.
             return run_plan{{"-d", "/dev/stdout", "-o", d + "/out.tsv", lambda_fa, ok_query(d)}, {}, {},
                             "exec >'" + d + "/f.kvi'", true};
         },
         0, false, true,
         [](const std::string &d, const run_result &r) {
             EXPECT_EQ(r.out, "");
             // Loads the bytes that were written through standard output as an index file. A
             // single message line among them would make this run fail.
             const run_result loaded = run_program(kelvane_bin(), {"-o", d + "/again.tsv", d + "/f.kvi", d + "/q.fa"});
             EXPECT_EQ(loaded.status, 0) << loaded.err;
             EXPECT_EQ(read_file(d + "/again.tsv"), "> a\n> a Reverse\n");
             EXPECT_EQ(read_file(d + "/out.tsv"), "> a\n> a Reverse\n");
         }},
        {"index_file_to_standard_output_pipe", "",
         [](const std::string &d) {
             // The same index is written to a named file first, to have something to compare the
             // bytes from the pipe with.
             const run_result file = run_program(kelvane_bin(), {"-d", d + "/file.kvi", lambda_fa});
             EXPECT_EQ(file.status, 0) << file.err;
             return run_plan{{"-d", "/dev/stdout", "-o", d + "/out.tsv", lambda_fa, ok_query(d)}, {}, {}, "", true};
         },
         0, false, true,
         [](const std::string &d, const run_result &r) {
             EXPECT_EQ(r.out.size(), fs::file_size(d + "/file.kvi"));
             // EXPECT_TRUE on the comparison and not EXPECT_EQ, so that a failure prints one line
             // and not two index files of binary data. The sizes were compared before, which gives
             // a hint in case some bytes are lacking.
             EXPECT_TRUE(r.out == read_file(d + "/file.kvi")) << "the bytes of an index file written to a file";
         }},
        {"paf_to_dev_stdout", "",
         [](const std::string &d) {
             write_file(d + "/q.fa", lambda_reads(50));
             const run_result file = run_program(kelvane_bin(), {"--paf", "-o", d + "/file.paf", lambda_fa, d + "/q.fa"});
             EXPECT_EQ(file.status, 0) << file.err;
             return run_plan{{"--paf", "-o", "/dev/stdout", lambda_fa, d + "/q.fa"}, {}, {}, "", true};
         },
         0, false, true,
         [](const std::string &d, const run_result &r) {
             // Two empty outputs would be equal too, so the row first makes sure that there are
             // PAF lines at all.
             EXPECT_FALSE(r.out.empty());
             EXPECT_EQ(r.out, read_file(d + "/file.paf"));
         }},
        // standard output redirected to the -o file itself: that file is still
        // replaced through a temporary file, and holds the records alone
        {"output_file_is_where_standard_output_goes", "",
         [](const std::string &d) {
             // The shell has already created out.tsv and holds it open as standard output when the
             // program begins. The messages are expected on standard error, as for an output that
             // is standard output itself.
             return run_plan{{"-o", d + "/out.tsv", lambda_fa, ok_query(d)}, {}, {}, "exec >'" + d + "/out.tsv'", true};
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/out.tsv"), "> a\n> a Reverse\n");
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
         }},
        {"output_to_closed_standard_output", "",
         [](const std::string &d) {
             return run_plan{{"-o", "-", lambda_fa, ok_query(d)}, {"output file '-': standard output is closed"}, {}, "exec >&-"};
         },
         1, false, false, nullptr},
        // the number of the closed descriptor is not given to a file opened
        // later (here the query, or the -o file), which /dev/stdout would name
        {"index_file_to_closed_standard_output", "",
         [](const std::string &d) {
             // The lowest free descriptor number goes to the next file opened. With number 1
             // closed, a file opened by the run could receive it, and /dev/stdout would then lead
             // to that file. The check reads the query again for this reason.
             return run_plan{{"-o", d + "/out.tsv", "-d", "/dev/stdout", lambda_fa, ok_query(d)},
                             {"output file '/dev/stdout': standard output is closed"}, {d + "/out.tsv"}, "exec >&-"};
         },
         1, false, false,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(read_file(d + "/q.fa"), small_query);
             EXPECT_EQ(temporaries_in(d), std::vector<std::string>{});
         }},
        {"records_and_index_file_both_to_standard_output", "",
         [](const std::string &d) {
             // Two outputs cannot share one stream. Although they are written as '-' and
             // '/dev/stdout', they mean the same place; the error names both spellings, and
             // nothing may have been written to r.out.
             return run_plan{{"-o", "-", "-d", "/dev/stdout", lambda_fa, ok_query(d)},
                             {"option -d", "'/dev/stdout'", "output file '-'"}, {}, ""};
         },
         1, false, false, [](const std::string &, const run_result &r) { EXPECT_EQ(r.out, ""); }},
        // a split run replaces the set of an earlier run with more threads;
        // names outside the pattern, links' targets, directories and the
        // run's own inputs stay
        {"split_output_replaces_an_earlier_set", "",
         [](const std::string &d) {
             const std::string s = d + "/split";
             fs::create_directory(s);
             // Leaves six files of a run with three threads. The new run has two threads and
             // replaces the files of batches 0 and 1 itself; the two of batch 2 would remain and
             // be mixed with the new result, so the run has to remove them.
             for (const char *t : {"0", "1", "2"}) {
                 write_file(s + "/seeds_batch_" + t + ".txt", earlier_result);
                 write_file(s + "/seeds_batch_" + t + "_rc.txt", earlier_result);
             }
             // None of these is a name that a split run gives: a leading zero, a letter for the
             // number, another ending, and a name of a different kind. They stay.
             for (const char *other : {"seeds_batch_02.txt", "seeds_batch_x.txt", "seeds_batch_3_rc.tsv", "notes.txt"})
                 write_file(s + "/" + other, earlier_result);
             write_file(d + "/target.txt", earlier_result);
             // The three removed files are the two of batch 2 and this link. Only the link goes
             // and its target keeps its content. The folder named like batch 6 stays, and so does
             // the file of batch 4, which is the query of this run.
             fs::create_symlink("../target.txt", s + "/seeds_batch_5.txt");
             fs::create_directory(s + "/seeds_batch_6.txt");
             write_file(s + "/seeds_batch_4.txt", small_query);
             return run_plan{{"-s", "-t", "2", "-o", s, lambda_fa, s + "/seeds_batch_4.txt"},
                             {"removed 3 files", "'" + s + "'"}, {s + "/seeds_batch_2.txt", s + "/seeds_batch_2_rc.txt"}, ""};
         },
         0, true, true,
         [](const std::string &d, const run_result &) {
             std::vector<std::string> names;
             for (const auto &e : fs::directory_iterator(d + "/split")) names.push_back(e.path().filename().string());
             // A folder is listed in no particular order, so the names are sorted before they are
             // compared. The list has the four new files, the four names outside the pattern, the
             // query and the folder.
             std::sort(names.begin(), names.end());
             EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "seeds_batch_0.txt", "seeds_batch_02.txt",
                                                        "seeds_batch_0_rc.txt", "seeds_batch_1.txt", "seeds_batch_1_rc.txt",
                                                        "seeds_batch_3_rc.tsv", "seeds_batch_4.txt", "seeds_batch_6.txt",
                                                        "seeds_batch_x.txt"}));
             EXPECT_EQ(read_file(d + "/target.txt"), earlier_result);
             EXPECT_EQ(read_file(d + "/split/seeds_batch_4.txt"), small_query);
             EXPECT_EQ(read_file(d + "/split/seeds_batch_0.txt"), "> a\n");
         }},
        {"split_output_with_one_thread_replaces_an_earlier_set", "",
         [](const std::string &d) {
             const std::string s = d + "/split";
             fs::create_directory(s);
             // With one thread the new files are named with -1, so none of the four old ones is
             // written over. All four have to be removed, and the check finds just two files in
             // the folder.
             for (const char *f : {"seeds_batch_0.txt", "seeds_batch_0_rc.txt", "seeds_batch_1.txt", "seeds_batch_1_rc.txt"})
                 write_file(s + "/" + f, earlier_result);
             return run_plan{{"-s", "-t", "1", "-o", s, lambda_fa, ok_query(d)}, {"removed 4 files"}, {s + "/seeds_batch_0.txt"}, ""};
         },
         0, true, true,
         [](const std::string &d, const run_result &) {
             EXPECT_EQ(std::distance(fs::directory_iterator(d + "/split"), fs::directory_iterator()), 2);
             EXPECT_EQ(read_file(d + "/split/seeds_batch_-1_rc.txt"), "> a\n");
         }},
        // with SIGPIPE ignored, a reader that has gone makes writes fail: an error, not a signal
        {"closed_pipe_with_sigpipe_ignored", "",
         [](const std::string &d) {
             // 3000 reads give more output than a pipe holds, so the run has to write again after
             // head has read its one byte and ended. That later write is the one that fails.
             write_file(d + "/q.fa", lambda_reads(3000));
             // Opening the pipe for writing waits until head has opened it for reading, so the
             // program does not start before there is a reader. The ignored signal is passed on
             // through exec, and the program sees an error from write.
             return run_plan{{"-o", "-", lambda_fa, d + "/q.fa"}, {"cannot write output file '-': Broken pipe"}, {},
                             "trap '' PIPE; mkfifo '" + d + "/pipe'; head -c 1 '" + d + "/pipe' > /dev/null & exec >'" + d +
                                 "/pipe'",
                             true};
         },
         1, false, true, nullptr},

        // --- the memory budget and parts (--max-memory, --parts): malformed values ---
        {"max_memory_unknown_suffix", "",
         [](const std::string &d) {
             // Mistakes in the options end with status 2, while errors in files and in the run
             // itself end with 1. The value is repeated in the message as it was typed, and the
             // output must not have been made.
             return run_plan{{"--max-memory", "12X", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"option --max-memory", "'12X'", "not a size"}, {d + "/out.tsv"}, ""};
         },
         2, false, false, nullptr},
        {"max_memory_zero", "",
         [](const std::string &d) {
             // Zero with a valid suffix: the number is well formed, but a budget of nothing is not
             // accepted as a size.
             return run_plan{{"--max-memory", "0G", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"option --max-memory", "'0G'", "not a size"}, {d + "/out.tsv"}, ""};
         },
         2, false, false, nullptr},
        {"max_memory_empty_value", "",
         [](const std::string &d) {
             return run_plan{{"--max-memory", "", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"option --max-memory", "''", "not a size"}, {d + "/out.tsv"}, ""};
         },
         2, false, false, nullptr},
        {"max_memory_beyond_64_bits", "",
         [](const std::string &d) {
             // 17179869184 is 2 to the power 34, and G multiplies by 2 to the power 30. The
             // product, 2 to the power 64, is one more than 64 bits can hold and would wrap around
             // to 0 if the multiplication were not checked.
             return run_plan{{"--max-memory", "17179869184G", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"option --max-memory", "not a size"}, {d + "/out.tsv"}, ""};
         },
         2, false, false, nullptr},
        {"max_memory_without_value", "",
         [](const std::string &) { return run_plan{{"--max-memory"}, {"option --max-memory needs a value"}, {}, ""}; },
         2, false, false, nullptr},
        {"parts_zero", "",
         [](const std::string &d) {
             // Zero parts would cover no sequence at all, so the lowest value is 1.
             return run_plan{{"--parts", "0", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"option --parts", "'0'", "not a number of parts"}, {d + "/out.tsv"}, ""};
         },
         2, false, false, nullptr},
        {"parts_not_a_number", "",
         [](const std::string &d) {
             return run_plan{{"--parts", "two", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"option --parts", "'two'", "not a number of parts"}, {d + "/out.tsv"}, ""};
         },
         2, false, false, nullptr},
        {"parts_without_value", "",
         [](const std::string &) { return run_plan{{"--parts"}, {"option --parts needs a value"}, {}, ""}; },
         2, false, false, nullptr},
        {"syncmer_zero", "",
         [](const std::string &d) {
             return run_plan{{"--syncmer", "0", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"option --syncmer", "'0'", "not an s-mer length"}, {d + "/out.tsv"}, ""};
         },
         2, false, false, nullptr},
        {"syncmer_not_below_k", "",
         [](const std::string &d) {
             // The default k is 20. The option is compared with the k that the run really uses, so
             // this limit moves with -k, and equality is refused as well.
             return run_plan{{"--syncmer", "20", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"option --syncmer", "20 is not below k (20)"}, {d + "/out.tsv"}, ""};
         },
         2, false, false, nullptr},
        {"syncmer_not_a_number", "",
         [](const std::string &d) {
             return run_plan{{"--syncmer", "x", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"option --syncmer", "'x'", "not an s-mer length"}, {d + "/out.tsv"}, ""};
         },
         2, false, false, nullptr},

        // --- a reference in parts: budgets too small, what parts cannot serve yet ---
        {"max_memory_below_the_largest_sequence", "",
         [](const std::string &d) {
             // A sequence is not divided between parts, so the largest one sets the least memory
             // that is needed. The message gives its name and size next to the budget, which tells
             // the user which of the two to change.
             return run_plan{{"--max-memory", "1M", "-o", d + "/out.tsv", lambda_fa, ok_query(d)},
                             {"sequence '" + lambda_acc + "'", "(48502 bases)", "memory budget of 1.0M (--max-memory 1.0M)"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"parts_with_queries_from_standard_input", "",
         [](const std::string &d) {
             write_file(d + "/two.fa", ">a\n" + lambda_genome().substr(0, 20000) + "\n>b\n" + lambda_genome().substr(20000) + "\n");
             // Standard input comes from a valid query file through the prefix, so nothing is
             // wrong with the queries themselves. The reason for the refusal must name --parts,
             // the option that makes it necessary to read the queries again.
             return run_plan{{"--parts", "2", "-o", d + "/out.tsv", d + "/two.fa", "-"},
                             {"standard input", "--parts asks for 2 parts"}, {d + "/out.tsv"}, "exec < '" + ok_query(d) + "'"};
         },
         1, false, false, nullptr},
        {"parts_with_queries_from_a_pipe", "",
         [](const std::string &d) {
             write_file(d + "/two.fa", ">a\n" + lambda_genome().substr(0, 20000) + "\n>b\n" + lambda_genome().substr(20000) + "\n");
             // No one writes to this FIFO, so opening it for reading would block. The row ends
             // only because the program looks at the kind of file before it opens it.
             return run_plan{{"--parts", "2", "-o", d + "/out.tsv", d + "/two.fa", d + "/pipe"},
                             {"query file '" + d + "/pipe' is not a regular file", "--parts asks for 2 parts"},
                             {d + "/out.tsv"}, "mkfifo '" + d + "/pipe'"};
         },
         1, false, false, nullptr},
        {"parts_of_an_index_file", "",
         [](const std::string &d) {
             write_file(d + "/two.fa", ">a\n" + lambda_genome().substr(0, 20000) + "\n>b\n" + lambda_genome().substr(20000) + "\n");
             // This index file is written without --parts. The later run is asked to divide it,
             // which is refused, because an index in one piece is already built.
             const run_result built = run_program(kelvane_bin(), {"-i", "-d", d + "/two.kvi", d + "/two.fa"});
             EXPECT_EQ(built.status, 0) << built.err;
             return run_plan{{"--parts", "2", "-o", d + "/out.tsv", d + "/two.kvi", ok_query(d)},
                             {"an index file cannot be mapped in parts"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"parts_beyond_the_most", "",
         [](const std::string &d) {
             // 4000000000 fits in 32 bits without a sign, so the number is read correctly and
             // refused for its range. The message has to state the range, 1 to 16384.
             return run_plan{{"--parts", "4000000000", "-d", d + "/many.kvi", lambda_fa},
                             {"option --parts: '4000000000'", "from 1 to 16384"}, {d + "/many.kvi"}, ""};
         },
         2, false, false, nullptr},
        // the parts beyond the sequences cost a few hundred bytes each, and
        // the last of them maps as an empty part
        {"part_index_of_many_empty_parts", "",
         [](const std::string &d) {
             // The call also leaves two.fa in d, from which the wide index is built. Of the 3000
             // parts 2 hold a sequence and 2998 are empty; at 512 bytes each these may add
             // 1,534,976 bytes to the size of the index in two parts.
             const std::string two = two_part_index(d, {});
             const run_result built = run_program(kelvane_bin(), {"--parts", "3000", "-d", d + "/wide.kvi", d + "/two.fa"});
             EXPECT_EQ(built.status, 0) << built.err;
             EXPECT_LT(fs::file_size(d + "/wide.kvi"), fs::file_size(two) + 2998 * 512);
             return run_plan{{"--part", "3000", "-o", d + "/p.nams", d + "/wide.kvi", ok_query(d)}, {}, {}, ""};
         },
         0, false, false,
         [](const std::string &d, const run_result &) { EXPECT_TRUE(fs::exists(d + "/p.nams")); }},
        // written in order to a file that is not its own (the shell's), the
        // same bytes as under its name
        {"part_index_to_standard_output", "",
         [](const std::string &d) {
             const std::string two = two_part_index(d, {});
             const run_result piped = run_program(
                 "/bin/sh", {"-c", "exec \"$0\" --parts 2 -d /dev/stdout \"$1\" > \"$2\"", kelvane_bin(), d + "/two.fa",
                             d + "/piped.kvi"});
             EXPECT_EQ(piped.status, 0) << piped.err;
             EXPECT_EQ(piped.err.find("kelvane: error"), std::string::npos) << piped.err;
             EXPECT_EQ(read_file(d + "/piped.kvi"), read_file(two));
             return run_plan{{"--part", "1", "-o", d + "/p1.nams", d + "/piped.kvi", ok_query(d)}, {}, {}, ""};
         },
         0, false, false, nullptr},
        // the queries are mapped from the file just written, which a pipe cannot give back
        {"part_index_with_queries_to_a_pipe", "",
         [](const std::string &d) {
             write_file(d + "/two.fa", ">a\n" + lambda_genome().substr(0, 20000) + "\n>b\n" + lambda_genome().substr(20000) + "\n");
             // mkfifo makes the pipe before the run, and nobody reads from it. The refusal has to
             // come before the run opens it for writing, which would block.
             return run_plan{{"--parts", "2", "-d", d + "/pipe", "-o", d + "/out.tsv", d + "/two.fa", ok_query(d)},
                             {"index file '" + d + "/pipe' is not a regular file", "--parts asks for 2 parts"},
                             {d + "/out.tsv"}, "mkfifo '" + d + "/pipe'"};
         },
         1, false, false, nullptr},
        // as a single run warns: in parts, writing the index of parts, and from it
        {"parts_of_a_reference_without_seeds", "",
         [](const std::string &d) {
             // Three sequences that give no seed in three ways: a has no bases, b has only N, and
             // c has 4 bases. With three parts, each part alone is without seeds, which could lead
             // to three warnings.
             write_file(d + "/empty.fa", ">a\n\n>b\nNNNNNNNNNN\n>c\nACGT\n");
             const std::string warning = "kelvane: warning: the index holds no seeds (reference file '" + d +
                                         "/empty.fa' has no sequence long enough to seed)\n";
             for (const std::vector<std::string> &args :
                  {std::vector<std::string>{"--parts", "3", "-o", d + "/out.tsv", d + "/empty.fa", ok_query(d)},
                   std::vector<std::string>{"--parts", "3", "-d", d + "/empty.kvi", d + "/empty.fa"}}) {
                 const run_result r = run_program(kelvane_bin(), args);
                 EXPECT_EQ(r.status, 0) << r.err;
                 EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
                 // The first and the last place where the warning is found are the same exactly
                 // when it occurs once. A warning for each part would fail here.
                 EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << "once: " << r.err;
             }
             return run_plan{{"--part", "2", "-o", d + "/p2.nams", d + "/empty.kvi", ok_query(d)},
                             {"the index holds no seeds (index file '" + d + "/empty.kvi' was built from no sequence"},
                             {}, ""};
         },
         0, true, false, nullptr},
        // -u over 3.3 Mb: more candidates than 64 MiB holds, so the counting
        // rounds take slices of the hash space (in the run in parts, in the
        // writer of the index file of parts and counting again from one);
        // the records are those of one run
        {"unique_counted_in_slices", "",
         [](const std::string &d) {
             const std::string a = random_bases(1500000, 7), b = random_bases(1200000, 8);
             // copies across the parts, so that some seeds are not unique
             write_file(d + "/big.fa", ">a\n" + a + "\n>b\n" + b + a.substr(0, 20000) + "\n>c\n" +
                                            random_bases(600000, 9) + b.substr(5000, 30000) + "\n");
             std::string reads;
             for (int i = 0; i < 40; ++i)
                 reads += ">q" + std::to_string(i) + "\n" + (i % 2 ? a : b).substr(static_cast<size_t>(i) * 9973 % 1000000, 300) + "\n";
             write_file(d + "/reads.fa", reads);
             const auto run_ok = [&](const std::vector<std::string> &args) {
                 const run_result r = run_program(kelvane_bin(), args);
                 EXPECT_EQ(r.status, 0) << r.err;
                 EXPECT_EQ(r.err.find("kelvane: error"), std::string::npos) << r.err;
             };
             run_ok({"-u", "-o", d + "/whole.tsv", d + "/big.fa", d + "/reads.fa"});
             run_ok({"-u", "--parts", "3", "-o", d + "/parts.tsv", d + "/big.fa", d + "/reads.fa"});
             run_ok({"-u", "--parts", "3", "-d", d + "/u.kvi", d + "/big.fa"});
             // This index file is written without -u, so the later run with -u has to count the
             // seeds again from the file. u.kvi above was written with -u and has the counts taken
             // while it was made. Both have to lead to the same records.
             run_ok({"--parts", "3", "-d", d + "/c.kvi", d + "/big.fa"});
             run_ok({"-u", "-o", d + "/from_u.tsv", d + "/u.kvi", d + "/reads.fa"});
             run_ok({"-u", "-o", d + "/again.tsv", d + "/c.kvi", d + "/reads.fa"});
             // The run in one piece is the measure for the other three. The two searches below
             // make sure that NAMs on a and on b are present, since four files without any NAM
             // would be equal as well.
             const std::string whole = read_file(d + "/whole.tsv");
             EXPECT_NE(whole.find("\n  a "), std::string::npos) << "some reads mapped: " << whole.substr(0, 200);
             EXPECT_NE(whole.find("\n  b "), std::string::npos) << "some reads mapped: " << whole.substr(0, 200);
             for (const char *f : {"/parts.tsv", "/from_u.tsv", "/again.tsv"}) EXPECT_EQ(read_file(d + f), whole) << f;
             return run_plan{{"-u", "--part", "2", "-o", d + "/p2.nams", d + "/u.kvi", d + "/reads.fa"}, {}, {}, ""};
         },
         0, false, false, nullptr},

        // --- index files of parts (-d with --parts), --part and --merge ---
        {"part_index_with_a_damaged_part", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             std::string bytes = read_file(kvi);
             // One bit is turned over 5000 bytes before the end of the file. The run asks for part
             // 2, the damaged one, and the message must name the part and the array whose checksum
             // is wrong.
             bytes[bytes.size() - 5000] = static_cast<char>(bytes[bytes.size() - 5000] ^ 0x40);  // in part 2
             write_file(kvi, bytes);
             return run_plan{{"--part", "2", "-o", d + "/p2.nams", kvi, ok_query(d)},
                             {"index file '" + kvi + "' cannot be used: part 2 of 2: the checksum of array"},
                             {d + "/p2.nams"}, ""};
         },
         1, false, false, nullptr},
        {"part_index_truncated", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             const std::string bytes = read_file(kvi);
             // Only 100 bytes are cut off, at the end, so the beginning of the file is whole. The
             // error must come from a comparison with the expected size, before any part is
             // mapped.
             write_file(kvi, bytes.substr(0, bytes.size() - 100));
             return run_plan{{"-o", d + "/out.tsv", kvi, ok_query(d)}, {"index file '" + kvi + "'", "truncated"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"part_index_of_another_format_version", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             std::string bytes = read_file(kvi);
             crafted::header h;
             std::memcpy(&h, bytes.data(), sizeof h);
             h.version = part_index_file_version + 1;
             // Sealed again, as for an ordinary index file, so that the version and not the
             // header's checksum is the reason. This version is one above the present one, where
             // the row for the ordinary file takes one below.
             crafted::seal_header(h);
             bytes.replace(0, sizeof h, reinterpret_cast<const char *>(&h), sizeof h);
             write_file(kvi, bytes);
             return run_plan{{"-o", d + "/out.tsv", kvi, ok_query(d)},
                             {"index file '" + kvi + "'", "an index file of parts of format version " +
                                                                std::to_string(part_index_file_version + 1) +
                                                                "; this program reads version " +
                                                                std::to_string(part_index_file_version)},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"part_out_of_range", "",
         [](const std::string &d) {
             // Parts are counted from 1, so in a file of two parts 3 is the first number out of
             // range.
             const std::string kvi = two_part_index(d, {});
             return run_plan{{"--part", "3", "-o", d + "/p3.nams", kvi, ok_query(d)},
                             {"option --part 3", "holds 2 parts"}, {d + "/p3.nams"}, ""};
         },
         2, false, false, nullptr},
        {"part_without_an_index_of_parts", "",
         [](const std::string &d) {
             return run_plan{{"--part", "1", "-o", d + "/p1.nams", lambda_fa, ok_query(d)},
                             {"option --part", "is not an index file of parts"}, {d + "/p1.nams"}, ""};
         },
         2, false, false, nullptr},
        {"merge_with_a_part_missing", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             // Only part 1 is mapped and handed over. A merge without part 2 would give records
             // that look complete and lack the NAMs on its sequences.
             const std::string p1 = part_results(d, kvi, 1, {});
             return run_plan{{"--merge", p1, "-o", d + "/out.tsv", kvi, ok_query(d)},
                             {"the part results of part 2 of the 2 parts", "missing"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_with_a_part_twice", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             const std::string p1 = part_results(d, kvi, 1, {});
             // The copy has the same bytes under another name. The number of files is right, 2 for
             // 2 parts, so counting them is not enough: each part has to be there once.
             fs::copy_file(p1, d + "/again.nams");
             return run_plan{{"--merge", p1, "--merge", d + "/again.nams", "-o", d + "/out.tsv", kvi, ok_query(d)},
                             {"'" + p1 + "' and '" + d + "/again.nams' both hold part 1 of 2"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_another_index", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {"-C", "5"});
             // Moved aside because the next call writes two.kvi again. The two indexes have the
             // same sequences and differ only in -C, 5 and 7, so names and lengths alone could not
             // tell them apart.
             fs::rename(kvi, d + "/other.kvi");
             const std::string p1 = part_results(d, d + "/other.kvi", 1, {});
             const std::string again = two_part_index(d, {"-C", "7"});
             const std::string p2 = part_results(d, again, 2, {});
             return run_plan{{"--merge", p1, "--merge", p2, "-o", d + "/out.tsv", again, ok_query(d)},
                             {"part results file '" + p1 + "' was mapped on another index than index file '" + again + "'"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_part_results_of_another_syncmer_setting", "",
         [](const std::string &d) {
             // part 1 mapped at open syncmers, part 2 and the merge's index without
             const std::string kvi = two_part_index(d, {"--syncmer", "12"});
             fs::rename(kvi, d + "/thinned.kvi");
             // Part 1 is mapped from the renamed index and part 2 from the new one. The merge is
             // given the new one, so the error must name the file of part 1 as the one that does
             // not belong.
             const std::string p1 = part_results(d, d + "/thinned.kvi", 1, {});
             const std::string again = two_part_index(d, {});
             const std::string p2 = part_results(d, again, 2, {});
             return run_plan{{"--merge", p1, "--merge", p2, "-o", d + "/out.tsv", again, ok_query(d)},
                             {"part results file '" + p1 + "' was mapped on another index than index file '" + again + "'"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_with_other_list_options", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             const std::string p1 = part_results(d, kvi, 1, {"-C", "3"});
             const std::string p2 = part_results(d, kvi, 2, {"-C", "3"});
             // Both parts agree with each other and with the index. What differs is the option of
             // the merge itself, and the message has to give both values, 3 and 4.
             return run_plan{{"--merge", p1, "--merge", p2, "-C", "4", "-o", d + "/out.tsv", kvi, ok_query(d)},
                             {"was mapped with -C 3; this run has -C 4"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_for_other_queries", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             const std::string p1 = part_results(d, kvi, 1, {});
             const std::string p2 = part_results(d, kvi, 2, {});
             const std::string q = ok_query(d);
             // The file is extended after both parts have been mapped, so the merge sees one query
             // more than the results hold. The path in q is used from here on; calling ok_query
             // again would write the short file back.
             write_file(q, read_file(q) + ">extra\n" + lambda_genome().substr(1000, 300) + "\n");
             return run_plan{{"--merge", p1, "--merge", p2, "-o", d + "/out.tsv", kvi, q},
                             {"query file '" + q + "' holds", "part results file '", "holds the lists of"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_a_damaged_part_results_file", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             const std::string p1 = part_results(d, kvi, 1, {});
             const std::string p2 = part_results(d, kvi, 2, {});
             std::string bytes = read_file(p2);
             // A single bit is changed and the checksum left as it was, so the file still has its
             // full size and a valid header.
             bytes[96] = static_cast<char>(bytes[96] ^ 1);  // the first lists, after the header
             write_file(p2, bytes);
             return run_plan{{"--merge", p1, "--merge", p2, "-o", d + "/out.tsv", kvi, ok_query(d)},
                             {"part results file '" + p2 + "' cannot be used: its checksum does not match"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_a_truncated_part_results_file", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             const std::string p1 = part_results(d, kvi, 1, {});
             const std::string bytes = read_file(p1);
             // The 8 bytes are taken from the end, so the header is intact and promises more than
             // the file holds.
             write_file(p1, bytes.substr(0, bytes.size() - 8));
             return run_plan{{"--merge", p1, "-o", d + "/out.tsv", kvi, ok_query(d)},
                             {"part results file '" + p1 + "' cannot be used", "truncated or damaged"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_a_missing_part_results_file", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             return run_plan{{"--merge", d + "/absent.nams", "-o", d + "/out.tsv", kvi, ok_query(d)},
                             {"cannot open part results file '" + d + "/absent.nams'"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_for_other_queries_of_the_same_count", "",
         [](const std::string &d) {
             // the part results of shard B merged with shard A's reads: as many, the same names
             const std::string kvi = two_part_index(d, {});
             // Both files have 20 reads with the names r0 to r19, one set from sequence a and the
             // other from b. A comparison of counts or names would let the merge go on and give
             // the reads of one file the NAMs of the other.
             write_file(d + "/b.fa", twenty_reads(1000));
             write_file(d + "/a.fa", twenty_reads(20000));
             const std::string p1 = part_results_of(d, kvi, 1, d + "/b.fa");
             const std::string p2 = part_results_of(d, kvi, 2, d + "/b.fa");
             return run_plan{{"--merge", p1, "--merge", p2, "-o", d + "/out.tsv", kvi, d + "/a.fa"},
                             {"query file '" + d + "/a.fa' holds other queries than part results file '" + p1 +
                                  "' was mapped for (their names or sequences differ)"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_part_results_of_two_query_sets", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             write_file(d + "/b.fa", twenty_reads(1000));
             write_file(d + "/a.fa", twenty_reads(20000));
             // Here the merge's own query file agrees with part 1, and part 2 was mapped for the
             // other set. The message names the two result files, so the user sees that they do
             // not fit each other.
             const std::string p1 = part_results_of(d, kvi, 1, d + "/a.fa");
             const std::string p2 = part_results_of(d, kvi, 2, d + "/b.fa");
             return run_plan{{"--merge", p1, "--merge", p2, "-o", d + "/out.tsv", kvi, d + "/a.fa"},
                             {"part results file '" + p2 + "' and part results file '" + p1 +
                              "' were mapped for other queries"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_a_part_results_file_of_format_version_1", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             const std::string p1 = part_results(d, kvi, 1, {});
             crafted_results::file f;
             EXPECT_TRUE(crafted_results::split(read_file(p1), f));
             // join puts the changed header and the body together again with fitting checksums, so
             // the version is the only thing to object to.
             f.h.version = 1;
             write_file(p1, crafted_results::join(f));
             return run_plan{{"--merge", p1, "-o", d + "/out.tsv", kvi, ok_query(d)},
                             {"part results file '" + p1 + "' cannot be used: it has format version 1; this program "
                                                           "reads version 2"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_a_forged_nam_on_no_reference", "",
         [](const std::string &d) {
             const std::string p = forged_part_results(d, [](std::string &body, size_t at) {
                 const uint32_t ref = 7;  // the index holds 2
                 // The two list sizes take 8 bytes each, so the first NAM begins 16 bytes after
                 // at. Its first 4 bytes are the reference number, and 7 is written where only 0
                 // and 1 exist; used as an index it would reach outside the list of references.
                 std::memcpy(body.data() + at + 16, &ref, 4);
             });
             return run_plan{{"--merge", p, "--merge", part_results_of(d, d + "/two.kvi", 1, d + "/reads.fa"), "--paf",
                              "-o", d + "/out.paf", d + "/two.kvi", d + "/reads.fa"},
                             {"part results file '" + p + "' cannot be used: a NAM of query ",
                              " names reference number 7; the index holds 2"},
                             {d + "/out.paf"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_a_forged_nam_beyond_its_reference", "",
         [](const std::string &d) {
             const std::string p = forged_part_results(d, [](std::string &body, size_t at) {
                 const uint32_t end = 1000000;  // reference a holds 20,000 bases
                 // The place of the field is taken from the struct itself with offsetof, so the
                 // row follows a change in the order of its members. The start of the NAM is left
                 // as it was.
                 std::memcpy(body.data() + at + 16 + offsetof(nam, ref_e), &end, 4);
             });
             return run_plan{{"--merge", p, "--merge", part_results_of(d, d + "/two.kvi", 1, d + "/reads.fa"), "-o",
                              d + "/out.tsv", d + "/two.kvi", d + "/reads.fa"},
                             {"part results file '" + p + "' cannot be used: a NAM of query ", " to 1000000 of reference number "},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"merge_of_a_forged_list_size", "",
         [](const std::string &d) {
             const std::string p = forged_part_results(d, [](std::string &body, size_t at) {
                 const uint64_t n = uint64_t{1} << 32;  // 128 GB of NAMs, in a file of a few KB
                 // Overwrites the first of the two sizes with 2 to the power 32 and adds no data.
                 // The size has to be compared with what the file still holds before memory is
                 // reserved for it.
                 std::memcpy(body.data() + at, &n, 8);
             });
             return run_plan{{"--merge", p, "--merge", part_results_of(d, d + "/two.kvi", 1, d + "/reads.fa"), "-o",
                              d + "/out.tsv", d + "/two.kvi", d + "/reads.fa"},
                             {"part results file '" + p + "' cannot be used: the lists of query ",
                              " claim 4294967296 and ", "more than it holds"},
                             {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"part_results_to_a_device", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             // The results of a part have to be read again by a later merge, which a device cannot
             // offer. The refusal comes before any query is mapped, so the check looks for the
             // absence of a progress line.
             return run_plan{{"--part", "1", "-o", "/dev/null", kvi, ok_query(d)},
                             {"option --part 1: part results file '/dev/null' must be a regular file or a new one: it "
                              "is a device"},
                             {}, ""};
         },
         2, false, false,
         [](const std::string &, const run_result &r) { EXPECT_EQ(r.out.find("Mapping chunk"), std::string::npos); }},
        {"part_results_to_standard_output", "",
         [](const std::string &d) {
             const std::string kvi = two_part_index(d, {});
             // Refused whatever standard output leads to. The check looks for the text with which
             // a results file begins, to be sure that not even a header was written.
             return run_plan{{"--part", "1", "-o", "/dev/stdout", kvi, ok_query(d)},
                             {"option --part 1: part results file '/dev/stdout' must be a regular file or a new one: "
                              "it is standard output"},
                             {}, "", true};
         },
         2, false, false,
         [](const std::string &, const run_result &r) { EXPECT_EQ(r.out.find("KLVNAM"), std::string::npos); }},

        // --- chains (--chain, --secondary) and FASTQ files as the reference ---
        {"chain_with_split_output", "",
         [](const std::string &d) {
             // The two options contradict each other, so the run ends with status 2 before it
             // makes a file in the split folder, although that folder exists and could be written
             // to.
             fs::create_directory(d + "/split");
             return run_plan{{"--chain", "-s", "-o", d + "/split", lambda_fa, ok_query(d)}, {"--chain", "-s"},
                             {d + "/split/seeds_batch_0.txt"}, ""};
         },
         2, false, false, nullptr},
        {"secondary_negative", "",
         [](const std::string &d) {
             return run_plan{{"--chain", "--secondary", "-1", "-o", d + "/out.paf", lambda_fa, ok_query(d)},
                             {"option --secondary", "'-1'", "not a count"}, {d + "/out.paf"}, ""};
         },
         2, false, false, nullptr},
        {"secondary_with_text_after_the_digits", "",
         [](const std::string &d) {
             // The options stand in the other order than in the row above. The value is refused
             // all the same, and the digits at its beginning must not be taken for a count of 5.
             return run_plan{{"--secondary", "5x", "--chain", "-o", d + "/out.paf", lambda_fa, ok_query(d)},
                             {"option --secondary", "'5x'", "not a count"}, {d + "/out.paf"}, ""};
         },
         2, false, false, nullptr},
        {"secondary_beyond_32_bits", "",
         [](const std::string &d) {
             // 4294967296 is 2 to the power 32, the first value that 32 bits cannot hold. Cut down
             // to 32 bits it would become 0 and pass as a valid count.
             return run_plan{{"--chain", "--secondary", "4294967296", "-o", d + "/out.paf", lambda_fa, ok_query(d)},
                             {"option --secondary", "'4294967296'", "not a count"}, {d + "/out.paf"}, ""};
         },
         2, false, false, nullptr},
        {"secondary_empty_value", "",
         [](const std::string &d) {
             return run_plan{{"--chain", "--secondary", "", "-o", d + "/out.paf", lambda_fa, ok_query(d)},
                             {"option --secondary", "not a count"}, {d + "/out.paf"}, ""};
         },
         2, false, false, nullptr},
        {"secondary_without_value", "",
         [](const std::string &) { return run_plan{{"--chain", "--secondary"}, {"option --secondary needs a value"}, {}, ""}; },
         2, false, false, nullptr},
        {"fastq_reference_quality_longer_than_sequence", "",
         [](const std::string &d) {
             const std::string seq = lambda_genome().substr(0, 300);
             // The first record is well formed and the second has five quality characters for four
             // bases. The error counts records from 1 and says "reference file", so the same
             // mistake in a query file can be told from it.
             write_file(d + "/ref.fq", "@ref1\n" + seq + "\n+\n" + std::string(300, 'I') + "\n@ref2\nACGT\n+\nIIIII\n");
             return run_plan{{"--chain", "-o", d + "/out.paf", d + "/ref.fq", ok_query(d)},
                             {"reference file '" + d + "/ref.fq' record 2:", "quality string of 5"}, {d + "/out.paf"}, ""};
         },
         1, false, false, nullptr},
        {"fastq_reference_cut_after_the_header", "",
         [](const std::string &d) {
             const std::string seq = lambda_genome().substr(0, 300);
             // The gzip stream is complete and it is the text inside that ends after a header. The
             // message must therefore describe the record and not speak of truncation.
             write_gzip_file(d + "/ref.fq.gz", "@ref1\n" + seq + "\n+\n" + std::string(300, 'I') + "\n@ref2 more\n");
             return run_plan{{"-o", d + "/out.tsv", d + "/ref.fq.gz", ok_query(d)},
                             {"reference file '" + d + "/ref.fq.gz' record 2:", "ends after the header line"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"fastq_reference_truncated_gzip", "",
         [](const std::string &d) {
             std::string fq;
             for (int i = 0; i < 40; ++i) {
                 const std::string seq = lambda_genome().substr(static_cast<size_t>(i) * 1000, 1000);
                 fq += "@ref" + std::to_string(i) + "\n" + seq + "\n+\n" + std::string(1000, 'I') + "\n";
             }
             write_gzip_file(d + "/whole.fq.gz", fq);
             const std::string gz = read_file(d + "/whole.fq.gz");
             // The record number is left open in the expected text, since it depends on how well
             // the data compresses. The message has to say that there is one and that the file is
             // truncated.
             write_file(d + "/ref.fq.gz", gz.substr(0, gz.size() / 2));
             return run_plan{{"-o", d + "/out.tsv", d + "/ref.fq.gz", ok_query(d)},
                             {"reference file '" + d + "/ref.fq.gz' record ", "truncated"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        {"fastq_reference_text_between_records", "",
         [](const std::string &d) {
             write_file(d + "/ref.fq", "@ref1\nACGTACGT\n+\nIIIIIIII\nACGT\n@ref2\nACGT\n+\nIIII\n");
             return run_plan{{"-o", d + "/out.tsv", d + "/ref.fq", ok_query(d)},
                             {"reference file '" + d + "/ref.fq' record 2: line 5 is not a header line"}, {d + "/out.tsv"}, ""};
         },
         1, false, false, nullptr},
        // ten reads of one name compared with themselves: each is kept off
        // its own record, not off the last read of the name
        {"fastq_reference_reads_of_one_name_against_themselves", "",
         [](const std::string &d) {
             std::string fq;
             for (int i = 0; i < 10; ++i) {
                 // Read i covers 3000 bases from i * 1500 on, so each shares 1500 bases with the
                 // next and the last ends at 16500. Even the first and the last read have one
                 // neighbour to overlap with.
                 const std::string seq = lambda_genome().substr(static_cast<size_t>(i) * 1500, 3000);
                 fq += "@dup\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
             }
             write_file(d + "/reads.fq", fq);
             run_plan p{{"--chain", "--secondary", "100", "-o", d + "/out.paf", d + "/reads.fq", d + "/reads.fq"}, {}, {}, ""};
             // Both notes are compared with their numbers and in this order. The first tells of
             // the name that occurs 10 times, the second of the 10 queries that carry it.
             p.notes = {"1 name is carried by more than one reference in reference file '" + d +
                            "/reads.fq' ('dup', by 10): a query of that name is kept off only its own record "
                            "(the query file is the reference file), not the others",
                        "10 queries carry the accession of a reference and were not mapped to that reference; all "
                        "carry a name of several references and were kept off only their own record"};
             return p;
         },
         0, false, true,
         [](const std::string &d, const run_result &) {
             int primaries = 0;
             for (const std::string &line : split_lines(read_file(d + "/out.paf"))) {
                 const std::vector<std::string> f = split_fields(line, '\t');
                 ASSERT_GE(f.size(), 13u) << line;
                 // neighbours overlap by 1,500 bases at a shift of 1,500: only a read on itself lies on the diagonal
                 EXPECT_FALSE(f[4] == "+" && f[2] == f[7] && f[3] == f[8]) << "a read on itself: " << line;
                 // The comparison gives 0 or 1, so this counts the lines marked as primary. Ten of
                 // them, one for each read, show that keeping a read off its own record did not
                 // keep it off the others of the same name.
                 primaries += f[12] == "tp:A:P";
             }
             EXPECT_EQ(primaries, 10) << "every read overlaps a neighbour";
         }},
        // the rule of a query named like several references stays, from an
        // index file of parts too, and is told
        {"reference_names_repeated_in_an_index_file_of_parts", "",
         [](const std::string &d) {
             const std::string &g = lambda_genome();
             // The third header, "dup x", is cut at its blank, so three of the four references are
             // called dup. They start at 0, 20000 and 30000 of the genome; only the sequence
             // called other has a name of its own.
             write_file(d + "/ref.fa", ">dup\n" + g.substr(0, 10000) + "\n>other\n" + g.substr(10000, 10000) +
                                           "\n>dup x\n" + g.substr(20000, 10000) + "\n>dup\n" + g.substr(30000) + "\n");
             const run_result built = run_program(kelvane_bin(), {"--parts", "2", "-d", d + "/ref.kvi", d + "/ref.fa"});
             EXPECT_EQ(built.status, 0) << built.err;
             // of 500 bases from the first reference of the name, of 600 from the last
             write_file(d + "/q.fa", ">dup\n" + g.substr(2000, 500) + "\n>dup\n" + g.substr(32000, 600) + "\n");
             run_plan p{{"--paf", "-o", d + "/out.paf", d + "/ref.kvi", d + "/q.fa"}, {}, {}, ""};
             // Three notes are expected in this order: the number of parts in the index file, the
             // repeated name, and the two queries that carry it. The wording differs from that of
             // the row above, as here the rule is the last reference of the name and not the
             // query's own record.
             p.notes = {"index file '" + d + "/ref.kvi' holds 2 parts",
                        "1 name is carried by more than one reference in index file '" + d +
                            "/ref.kvi' ('dup', by 3): a query of that name is kept off only the last reference of "
                            "that name, not the others",
                        "2 queries carry the accession of a reference and were not mapped to that reference; all "
                        "carry a name of several references and were kept off only the last reference of that name"};
             return p;
         },
         0, false, false,
         [](const std::string &d, const run_result &) {
             std::set<std::string> lengths;
             for (const std::string &line : split_lines(read_file(d + "/out.paf"))) {
                 const std::vector<std::string> f = split_fields(line, '\t');
                 ASSERT_GE(f.size(), 9u) << line;
                 // The queries have the same name, so only their length, 500 or 600, tells them
                 // apart in the output. Field 1 of a PAF line is the query's length and field 5
                 // the name of the reference.
                 if (f[5] == "dup") lengths.insert(f[1]);
             }
             EXPECT_EQ(lengths, (std::set<std::string>{"500"})) << "the query from the last 'dup' is kept off it";
         }},

        // root may write into a mode 0555 directory, but not into /sys
        {"split_directory_read_only", "",
         [](const std::string &d) {
             // Chosen as in unwritable_folder, because root is not bound by the permission bits.
             // The folder exists in both cases, so the error comes from creating the file, and the
             // message must name that first file.
             std::string ro = "/sys";
             if (geteuid() != 0) {
                 ro = d + "/ro";
                 fs::create_directory(ro);
                 chmod(ro.c_str(), 0555);
             }
             return run_plan{{"-s", "-t", "1", "-o", ro, lambda_fa, ok_query(d)}, {ro + "/seeds_batch_-1.txt'"},
                             {ro + "/seeds_batch_-1.txt"}, ""};
         },
         1, false, false, nullptr},
    };
    return rows;
}

// Names the row in test output instead of dumping its bytes.
void PrintTo(const hostile_case &c, std::ostream *os) { *os << c.name; }

class HostileInputs : public testing::TestWithParam<hostile_case> {};

// Runs one row: prepare, run, sort the lines of standard error into notes and diagnostics, compare
// them with the plan, then look at the files. After a failed EXPECT the test goes on, so one run
// reports all that is wrong with a row and still removes its folder.
TEST_P(HostileInputs, OneClearLineAndTheRightStatus) {
    const hostile_case &c = GetParam();
    // Comes before the folder is made and before setup, so a row that cannot run in this build
    // costs nothing and leaves nothing behind.
    if (!c.waiting_for.empty()) GTEST_SKIP() << "waiting for: " << c.waiting_for;
    const std::string dir = make_temp_dir();
    const run_plan p = c.setup(dir);
    run_result r;
    if (p.shell_prefix.empty()) {
        r = run_program(kelvane_bin(), p.args);
    } else {
        // The shell gets the program as $0 and the arguments as "$@", so they reach it unchanged,
        // empty ones included. exec replaces the shell by the program, so its exit status and its
        // memory use are measured directly, and limits, redirections and exported variables of the
        // prefix are in force for it.
        std::vector<std::string> args = {"-c", p.shell_prefix + "; exec \"$0\" \"$@\"", kelvane_bin()};
        args.insert(args.end(), p.args.begin(), p.args.end());
        r = run_program("/bin/sh", args);
    }

    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string &messages = p.messages_on_stderr ? r.err : r.out;
    std::string diagnostics = r.err;
    if (p.messages_on_stderr) {
        // When the messages are on standard error too, only lines with the program's prefix count
        // as diagnostics. Otherwise the whole of standard error does, so any stray text there
        // makes a row without an error fail.
        diagnostics.clear();
        for (const std::string &line : split_lines(r.err))
            if (line.rfind("kelvane: ", 0) == 0) diagnostics += line + "\n";
        EXPECT_EQ(r.out.find("Using\n"), std::string::npos) << "no message on standard output";
    }
    // Notes are taken out only for rows that list some. In another row a note stays among the
    // diagnostics, and there it breaks the demand for one error line or for none, so an unexpected
    // note is noticed.
    if (!p.notes.empty()) {
        std::string others;
        std::vector<std::string> notes;
        for (const std::string &line : split_lines(diagnostics)) {
            if (line.rfind("kelvane: note: ", 0) == 0)
                notes.push_back(line);
            else
                others += line + "\n";
        }
        diagnostics = others;
        EXPECT_EQ(notes.size(), p.notes.size()) << r.err;
        // The comparison stops at the shorter of the two lists. A wrong number has been reported
        // just above, and running on would read past the end of one of them.
        for (size_t i = 0; i < std::min(notes.size(), p.notes.size()); ++i)
            EXPECT_NE(notes[i].find(p.notes[i]), std::string::npos) << p.notes[i] << " in: " << notes[i];
    }
    if (c.status != 0 || c.warning) {
        const std::string lead = c.status != 0 ? "kelvane: error: " : "kelvane: warning: ";
        // rfind with position 0 can match only at the very beginning, so the diagnostics have to
        // begin with the right word. An error reported as a warning, or the other way round, fails
        // here.
        EXPECT_EQ(diagnostics.rfind(lead, 0), 0u) << r.err;
        EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(diagnostics.back(), '\n') << r.err;
        for (const std::string &part : p.err_has)
            EXPECT_NE(diagnostics.find(part), std::string::npos) << part << " in: " << r.err;
    } else {
        EXPECT_EQ(diagnostics, "");
    }
    // Compares two truths, so the row fails both when the line is absent though the index should
    // have been built, and when it is there though the run should have ended earlier or loaded an
    // index file.
    EXPECT_EQ(messages.find("Total time generating mers") != std::string::npos, c.index_built) << messages;
    if (c.status == 0) {
        EXPECT_NE(messages.find("Total time mapping: "), std::string::npos) << messages;
    }
    // Has to come before the row's check, which may run the program again and create files of its
    // own in the folder.
    for (const std::string &path : p.absent) EXPECT_FALSE(fs::exists(path)) << path;
    if (c.check) c.check(dir, r);

    // With an error_code the removal does not throw. A folder that cannot be removed completely is
    // left behind and does not turn a passed row into a failed one.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// The generated name is the row's own, so one row can be picked with a filter such as
// Table/HostileInputs.OneClearLineAndTheRightStatus/empty_query.
INSTANTIATE_TEST_SUITE_P(Table, HostileInputs, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<hostile_case> &info) { return info.param.name; });

// Strict FASTQ (and FASTA) records: a malformed record is an error naming
// its number, the records before it are written, and what real files hold
// (several lines per record, blank lines between records, Windows line
// ends, lower case, IUPAC codes, '.') is read.
struct record_case {
    // The four members are filled by position. written and error belong together: with an error,
    // written lists just the records before the bad one, and with an empty error it lists all of
    // them.
    std::string name;
    std::string text;                  // the query file
    std::vector<std::string> written;  // the names of the records in the output, in order
    std::string error;                 // the error line after the file name; empty: the run succeeds
};

void PrintTo(const record_case &c, std::ostream *os) { *os << c.name; }

// A FASTQ record of read n of the lambda genome.
std::string fastq_read(int n) {
    const std::string seq = lambda_genome().substr(static_cast<size_t>(n) * 700, 100);
    return "@r" + std::to_string(n) + " comment\n" + seq + "\n+\n" + std::string(100, 'I') + "\n";
}

std::vector<record_case> record_cases() {
    const std::string &g = lambda_genome();
    const std::string r1 = fastq_read(1), r2 = fastq_read(2), seq3 = g.substr(2100, 100);
    // A record of 100 bases on two lines, with its quality on two lines as well. The second
    // quality line consists of 40 '@', so it looks like a header; only the count, 60 characters
    // read of the 100 needed, tells that the quality is not yet complete.
    std::string wrapped = "@w1\n" + seq3.substr(0, 60) + "\n" + seq3.substr(60) + "\n+\n" + std::string(60, 'I') + "\n" +
                          std::string(40, '@') + "\n";
    std::string crlf;
    // Changes each line end of the two records to the Windows form. A '\r' that is left on a
    // sequence or quality line would make the lengths disagree, and one left on a header could end
    // up in the name.
    for (const char c : r1 + r2) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string odd = g.substr(4000, 100);
    // Each third base is made lower case, and then three positions are overwritten with N, an
    // IUPAC code and a dot. The read has to be accepted with them, so the expected error is empty
    // for the row that uses it.
    for (size_t i = 0; i < odd.size(); i += 3) odd[i] = static_cast<char>(std::tolower(odd[i]));
    odd[10] = 'N';
    odd[20] = 'R';
    odd[30] = '.';
    return {
        {"no_plus_line", r1 + "@r2\n" + g.substr(1400, 100) + "\n" + std::string(100, 'I') + "\n" + r2, {"r1"},
         "record 2: line 8 begins the next record"},
        {"cut_after_the_header", r1 + "@r2 comment\n", {"r1"}, "record 2: the file ends after the header line"},
        {"cut_after_the_sequence", r1 + "@r2\n" + g.substr(1400, 100) + "\n", {"r1"}, "record 2: the file ends after the sequence"},
        {"cut_after_the_plus_line", r1 + "@r2\n" + g.substr(1400, 100) + "\n+\n", {"r1"}, "record 2: the file ends after the '+' line"},
        {"cut_inside_a_wrapped_quality", r1 + wrapped.substr(0, wrapped.size() - 20), {"r1"}, "record 2: the file ends inside the quality"},
        // "I" and the next header line "@r3" would make the quality of a 4-base read
        {"short_quality_swallows_the_next_header", r1 + "@r2\nACGT\n+\nI\n@r3\nACGT\n+\nIIII\n", {"r1"},
         "record 2: quality string of 1 characters for a sequence of 4"},
        {"quality_longer_than_the_sequence", r1 + "@r2\nACGT\n+\nIIIII\n" + r2, {"r1"}, "record 2: quality string of 5"},
        {"text_between_records", r1 + "IIII\n" + r2, {"r1"}, "record 2: line 5 is not a header line"},
        {"sam_file", "@HD\tVN:1.6\n@SQ\tSN:lambda\tLN:48502\nr1\t0\tlambda\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n", {},
         "record 1: line 2 begins the next record"},
        {"plus_line_in_a_fasta_record", ">f1\n" + g.substr(3000, 100) + "\n+\nIIII\n", {}, "record 1: line 3: a '+' line in a FASTA record"},
        {"wrapped_records_blank_lines_windows_line_ends", "\n" + wrapped + "\n\n" + crlf + ">f1 fasta\n" + g.substr(3000, 50) + "\n\n" +
                                                              g.substr(3050, 50) + "\n\n>f2\n" + odd + "\n",
         {"w1", "r1", "r2", "f1", "f2"}, ""},
    };
}

class HostileRecords : public testing::TestWithParam<record_case> {};

TEST_P(HostileRecords, MalformedRecordIsNamedTheOnesBeforeItWritten) {
    const record_case &c = GetParam();
    const std::string dir = make_temp_dir();
    // The file is called q.fq also when it holds FASTA or both formats, so the reader has to
    // decide by the first character of each record and not by the name.
    write_file(dir + "/q.fq", c.text);
    const run_result r = run_program(kelvane_bin(), {"-t", "2", "-o", dir + "/out.tsv", lambda_fa, dir + "/q.fq"});
    // Read for failed runs too: the output must be there and hold the records before the bad one.
    // Two threads are used, so this also shows that records are written in their order up to the
    // error.
    const std::string out = read_file(dir + "/out.tsv");
    if (c.error.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 1);
        // The expected error follows directly after the file name, and only its beginning is
        // compared, so the program may add details at the end of the line.
        EXPECT_EQ(r.err.rfind("kelvane: error: query file '" + dir + "/q.fq' " + c.error, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    std::vector<std::string> names;
    // Takes the forward headers only, as each record has a second header with " Reverse". The list
    // is compared with its order, so a record written twice, left out or moved would be noticed.
    for (const std::string &line : split_lines(out))
        if (line.rfind("> ", 0) == 0 && line.find(" Reverse") == std::string::npos) names.push_back(line.substr(2));
    EXPECT_EQ(names, c.written) << out;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileRecords, testing::ValuesIn(record_cases()),
                         [](const testing::TestParamInfo<record_case> &info) { return info.param.name; });

// Interrupts: a run stopped by a signal while it maps (its query a FIFO that
// the test keeps open, so the run waits for more) removes its temporary
// files, leaves the earlier file under the final name as it was, and ends
// with the signal's own status.
struct signal_case {
    std::string name;
    int sig;
    // With split set the run has four outputs and not one, and each of them has a temporary file
    // that the signal must remove.
    bool split;
};

void PrintTo(const signal_case &c, std::ostream *os) { *os << c.name; }

class HostileSignals : public testing::TestWithParam<signal_case> {};

// A run that has not ended this long after its signal is stuck.
constexpr int signal_deadline_seconds = 60;

// The order of the steps is what makes this test work: start the run, open the FIFO once the run
// reads from it, send enough data for mapping to begin, wait until the temporary files exist, and
// only then send the signal. A signal sent earlier would find nothing to remove and the test would
// pass without testing anything.
TEST_P(HostileSignals, TemporariesRemovedEarlierFileKept) {
    const signal_case &c = GetParam();
    // the test writes to the FIFO; a run that stopped must not end the test
    std::signal(SIGPIPE, SIG_IGN);
    const std::string dir = make_temp_dir();
    const std::string fifo = dir + "/q.fa";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Collects the final names of the outputs. Its size is used later as the number of temporary
    // files to wait for: 1 for a single output and 4 for two threads in split mode.
    std::vector<std::string> finals;
    std::vector<std::string> args = {"-t", "2", "-o"};
    if (c.split) {
        fs::create_directory(dir + "/split");
        for (const char *f : {"seeds_batch_0.txt", "seeds_batch_1.txt", "seeds_batch_0_rc.txt", "seeds_batch_1_rc.txt"})
            finals.push_back(dir + "/split/" + f);
        // Put at the front, so that -o stays the last element and the path added next becomes its
        // value.
        args.insert(args.begin(), "-s");
        args.push_back(dir + "/split");
    } else {
        finals.push_back(dir + "/out.tsv");
        args.push_back(dir + "/out.tsv");
    }
    // All final names exist before the run. After the signal each must still have this text, which
    // shows that results go to temporary files and reach the final name only at the end.
    for (const std::string &f : finals) write_file(f, earlier_result);
    args.push_back(lambda_fa);
    args.push_back(fifo);
    // an abort writes no core file into the test's folder
    const rlimit no_core{0, 0};
    // The limit is set in the test process, since a child process takes over the limits of its
    // parent. It therefore has to be set before the run is started.
    if (c.sig == SIGABRT) {
        ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    }
    const pid_t pid = start_program(kelvane_bin(), args);
    // a row that fails before the run ends must not leave it waiting on the FIFO
    struct reaper {
        // An ASSERT that fails returns from the test at once, and the destructor then ends and
        // collects the run, which would otherwise wait on the FIFO. Once the test has waited for
        // the run itself, reaped is set: the process id is then free again and must not be sent a
        // signal.
        pid_t pid;
        bool reaped = false;
        ~reaper() {
            if (reaped) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } run{pid};

    // The run opens the FIFO after the references; give up if it ends first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // With WNOHANG waitpid returns 0 while the child is still running. The loops below ask this so
    // that they stop soon after the run has ended, and not only at the deadline.
    const auto alive = [&] { return waitpid(pid, nullptr, WNOHANG) == 0; };
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline && alive()) {
        // Opening a FIFO for writing without blocking fails as long as no one reads from it. The
        // loop can therefore try again every 10 ms and keep an eye on the deadline, where a
        // blocking open could hang for good if the run ended early.
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << "the run never opened its query";
    fcntl(fd, F_SETFL, 0);  // blocking writes from here on
    // More than the reader's 1 MiB buffer, so that mapping begins, then the
    // last record is left unfinished and the run waits for it.
    const std::string records = lambda_reads(8000) + ">unfinished\nACGT";
    // write may take fewer bytes than it was given, since a pipe holds only a limited amount, so
    // the loop goes on from where the last call stopped. The 8000 reads are about 1.6 MB in all.
    // The run has to read along for this loop to come to its end.
    for (size_t at = 0; at < records.size();) {
        const ssize_t n = write(fd, records.data() + at, records.size() - at);
        ASSERT_GT(n, 0) << std::strerror(errno);
        at += static_cast<size_t>(n);
    }
    size_t temps = 0;
    // The signal must not be sent before all temporary files are there. The loop ends when their
    // number is reached, at the deadline, or when the run has ended; the assertion after it tells
    // the first case from the other two.
    while ((temps = temporaries_in(dir).size()) < finals.size() && std::chrono::steady_clock::now() < deadline && alive())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(temps, finals.size()) << "one temporary file per output";

    ASSERT_EQ(kill(pid, c.sig), 0);
    int wstatus = 0;
    // Waits a limited time and kills the run if it has not ended by then, so a run that ignores
    // the signal fails the test and does not hold it up.
    const bool ended = wait_or_kill(pid, signal_deadline_seconds, wstatus);
    run.reaped = true;
    // The FIFO is closed only after the run has ended. Closed earlier, it would give the run the
    // end of its input, and the run could finish or fail by itself and not through the signal.
    close(fd);
    ASSERT_TRUE(ended) << "the run did not end within " << signal_deadline_seconds
                       << " s of the signal; it was killed with SIGKILL";
    // The process has to have been ended by the signal itself. A program that catches it, cleans
    // up and leaves with an ordinary exit status does not pass, because a shell that started it
    // could not see that it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
    EXPECT_EQ(WTERMSIG(wstatus), c.sig);
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
    for (const std::string &f : finals) EXPECT_EQ(read_file(f), earlier_result) << f;

    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Each signal is tried with a single output, and SIGTERM with split output as well. SIGABRT is the
// one that a process raises against itself, so cleaning up has to work there too.
INSTANTIATE_TEST_SUITE_P(Table, HostileSignals,
                         testing::Values(signal_case{"interrupt", SIGINT, false}, signal_case{"terminate", SIGTERM, false},
                                         signal_case{"hang_up", SIGHUP, false},
                                         signal_case{"file_size_limit", SIGXFSZ, false},
                                         signal_case{"broken_pipe", SIGPIPE, false},
                                         signal_case{"terminate_split_mode", SIGTERM, true},
                                         // a failed check, or an exception left in a thread
                                         signal_case{"abort", SIGABRT, false}),
                         [](const testing::TestParamInfo<signal_case> &info) { return info.param.name; });

// An output that is a FIFO without a reader: the run waits for one in
// open(), as any writer does, and a signal ends it there with the signal's
// own status, also after another output's temporary file is made (which
// the signal removes).
struct fifo_output_case {
    std::string name;
    int sig;
    // When true, a regular -o output comes before the FIFO, and the run has made the temporary
    // file for it by the time it waits. When false, the FIFO is the only output and there is
    // nothing to remove.
    bool index_file;  // the FIFO is the -d output, after a regular -o output
};

void PrintTo(const fifo_output_case &c, std::ostream *os) { *os << c.name; }

class HostileFifoOutputs : public testing::TestWithParam<fifo_output_case> {};

// Whether process pid sleeps in openat (its main thread), as a writer of a
// FIFO without a reader does.
bool sleeps_in_open(pid_t pid) {
    // Uses what Linux tells about a process under /proc. Both files are read anew at each call and
    // the state may change in between, so the caller asks again until the answer is yes.
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(dir + "/stat");
    // The second field of stat is the program's name in parentheses, which may itself hold blanks
    // and parentheses. The search is therefore for the last ')', and the state letter comes two
    // characters later: in "12 (a b) S 1" it is the S.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S') return false;
    const std::string call = read_file(dir + "/syscall");
    // The line begins with the number of the system call that the process is in. The blank is part
    // of the comparison, so that a longer number with the same first digits does not match.
    return call.rfind(std::to_string(SYS_openat) + " ", 0) == 0;
}

// Here the run is stopped while it waits in the open of its output, before it has written
// anything. No one opens the FIFO for reading during the whole test, so only the signal can end
// that wait.
TEST_P(HostileFifoOutputs, EndsOnTheSignalWithItsStatus) {
    const fifo_output_case &c = GetParam();
    const std::string dir = make_temp_dir();
    const std::string fifo = dir + "/out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {"-t", "1"};
    if (c.index_file) {
        // The regular output gets its earlier content before the run, and the check after the
        // signal expects it unchanged. The order -o, then -d, is meant to have its temporary file
        // made before the run waits on the FIFO.
        write_file(dir + "/out.tsv", earlier_result);
        args.insert(args.end(), {"-o", dir + "/out.tsv", "-d", fifo});
    } else {
        args.insert(args.end(), {"-o", fifo});
    }
    args.push_back(lambda_fa);
    args.push_back(ok_query(dir));
    const pid_t pid = start_program(kelvane_bin(), args);
    struct reaper {
        pid_t pid;
        bool reaped = false;
        // As in the test before: an assertion that fails leaves the function early, and a run that
        // waits in open would stay behind for good if it were not killed here.
        ~reaper() {
            if (reaped) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } run{pid};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto alive = [&] { return waitpid(pid, nullptr, WNOHANG) == 0; };
    // The number of temporary files that must be there once the run waits: one for the regular
    // output, or none when the FIFO is the only output.
    const size_t temps = c.index_file ? 1 : 0;
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < deadline && alive()) {
        // Both conditions are needed. A run may also be inside openat for a moment while it opens
        // an ordinary file, and the number of temporary files shows that it has come as far as
        // this case wants. The sleeping state rules out a process that is just passing through.
        waiting = sleeps_in_open(pid) && temporaries_in(dir).size() == temps;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waiting) << "the run never waited for a reader of its output";

    ASSERT_EQ(kill(pid, c.sig), 0);
    int wstatus = 0;
    const bool ended = wait_or_kill(pid, signal_deadline_seconds, wstatus);
    run.reaped = true;
    ASSERT_TRUE(ended) << "the run did not end within " << signal_deadline_seconds
                       << " s of the signal; it was killed with SIGKILL";
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
    EXPECT_EQ(WTERMSIG(wstatus), c.sig);
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
    // The FIFO belongs to the user and not to the run, so cleaning up must leave it in place,
    // while the temporary file of the other output has to go.
    EXPECT_TRUE(fs::is_fifo(fifo));
    if (c.index_file) {
        EXPECT_EQ(read_file(dir + "/out.tsv"), earlier_result);
    }

    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Two signals for each of the two situations. The names of the last two say what has happened
// before the signal arrives: the temporary file of the regular output exists already.
INSTANTIATE_TEST_SUITE_P(Table, HostileFifoOutputs,
                         testing::Values(fifo_output_case{"interrupt", SIGINT, false},
                                         fifo_output_case{"terminate", SIGTERM, false},
                                         fifo_output_case{"terminate_index_file_after_a_temporary_file", SIGTERM, true},
                                         fifo_output_case{"interrupt_index_file_after_a_temporary_file", SIGINT, true}),
                         [](const testing::TestParamInfo<fifo_output_case> &info) { return info.param.name; });

}  // namespace

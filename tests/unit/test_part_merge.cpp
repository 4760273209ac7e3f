// The spills of a run in parts: the lists of every part in one private file,
// a query without NAMs taking no room in it, the merge of a query's lists
// over the parts, and the passes, which must all map the same queries.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "cli/dispatch.hpp"
#include "run/index_build.hpp"
#include "match/nams.hpp"
#include "parts/part_merge.hpp"
#include "parts/parts_run.hpp"

namespace {

namespace fs = std::filesystem;

std::string make_dir() {
    std::string pattern = (fs::temp_directory_path() / "kelvane-spill-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

nam make_nam(uint32_t ref, uint32_t qs, uint32_t qe, uint32_t rs, uint32_t re) {
    return {ref, qs, qe, rs, re, 3, qs, rs};
}

bool same(const std::vector<nam> &a, const std::vector<nam> &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const nam &x, const nam &y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

}  // namespace

// Two parts' lists in the one file: a query without NAMs in a part takes no
// bytes of the file (an empty part none at all), and the merge gives back
// every query's lists, in the order of one run.
TEST(PartSpills, ListsOfAllPartsInOneFileQueriesWithoutNamsTakeNoRoom) {
    const std::string dir = make_dir();
    spill_file file;
    ASSERT_EQ(open_spill_file(file, {dir, "TMPDIR"}), "");
    EXPECT_TRUE(fs::is_empty(dir)) << "the file has no name";
    std::vector<spill_writer> writers(3);
    for (spill_writer &w : writers) w.file = &file;
    std::vector<part_lists> parts;
    std::vector<query_nams> first(4), second(4), none(4);
    first[1].forward = {make_nam(0, 10, 60, 100, 150), make_nam(0, 0, 40, 5, 45)};
    first[3].reverse = {make_nam(0, 2, 30, 700, 728)};
    second[1].forward = {make_nam(1, 10, 60, 300, 350)};
    const std::vector<std::vector<query_nams> *> lists = {&first, &second, &none};
    uint64_t with_nams = 0;
    for (size_t p = 0; p < writers.size(); ++p) {
        begin_spill_pass(file);
        spill_batch(writers[p], 0, lists[p]->data(), 2);
        spill_batch(writers[p], 2, lists[p]->data() + 2, 2);
        ASSERT_EQ(end_spill_pass(file), "");
        writers[p].queries.queries = 4;
        parts.push_back(written_lists(std::move(writers[p])));
        for (const query_nams &q : *lists[p]) {
            if (!q.forward.empty() || !q.reverse.empty())
                with_nams += 2 * sizeof(uint64_t) + (q.forward.size() + q.reverse.size()) * sizeof(nam);
        }
        EXPECT_EQ(file.written, with_nams) << "after part " << p;
    }
    EXPECT_TRUE(file.buffer.capacity() == 0) << "no buffer held between the passes";
    const std::vector<const part_lists *> merged = {&parts[0], &parts[1], &parts[2]};
    for (uint64_t q = 0; q < 4; ++q) {
        query_nams expected;
        for (const auto *l : lists) {
            expected.forward.insert(expected.forward.end(), (*l)[q].forward.begin(), (*l)[q].forward.end());
            expected.reverse.insert(expected.reverse.end(), (*l)[q].reverse.begin(), (*l)[q].reverse.end());
        }
        remove_duplicates_in_place(expected.forward);
        remove_duplicates_in_place(expected.reverse);
        query_nams got;
        merge_part_nams(merged, q, 1000, {5000, 5000}, got);
        EXPECT_TRUE(same(got.forward, expected.forward)) << "query " << q;
        EXPECT_TRUE(same(got.reverse, expected.reverse)) << "query " << q;
    }
    close_spill_file(file);
    fs::remove_all(dir);
}

// A query the part's pass mapped without leaving an entry is an internal
// error, never a query without NAMs; a query beyond those the pass mapped
// gets nothing from it (the run compares the queries at its end).
TEST(PartSpills, AQueryWithoutAnEntryIsAnInternalError) {
    spill_file file;
    part_lists part;
    part.file = &file;
    part.offsets = {spill_no_nams, spill_missing, spill_no_nams};
    part.queries.queries = 3;
    const std::vector<const part_lists *> merged = {&part};
    query_nams got;
    got.forward = {make_nam(0, 1, 2, 3, 4)};
    merge_part_nams(merged, 0, 100, {100}, got);
    EXPECT_TRUE(got.forward.empty());
    merge_part_nams(merged, 7, 100, {100}, got);
    EXPECT_TRUE(got.forward.empty());
    try {
        merge_part_nams(merged, 1, 100, {100}, got);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("internal error: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("query 2 has no entry"), std::string::npos) << e.what();
    }
}

namespace {

// A run in parts on two random references, its query file rewritten by a
// test while the run goes on: at the start of the pass over the second part
// or before the merge pass. The file holds more records than one chunk, so
// that every pass reads it again.
struct changing_queries {
    std::string name;
    bool before_merge;                           // else: before the second part's pass
    std::function<std::string(const std::string &)> change;  // the file's new text from its text
    std::string thrown;                          // the run throws this (one line), or
    std::string told;                            // tells this on standard error, with status 1
};

}  // namespace

TEST(PartsPasses, EveryPassMustMapTheQueriesOfTheFirst) {
    std::mt19937 r(5);
    std::string genome[2];
    for (std::string &g : genome) {
        g.resize(6000);
        for (char &c : g) c = "ACGT"[r() & 3];
    }
    std::string queries;
    for (int i = 0; i < 10; ++i) queries += ">q" + std::to_string(i) + "\n" + genome[i % 2].substr(i * 400, 150) + "\n";
    for (size_t i = 0; i < query_chunk_records; ++i) queries += ">e\nA\n";
    const std::string other_read = genome[1].substr(3000, 150);

    const std::vector<changing_queries> cases = {
        {"unchanged", false, [](const std::string &t) { return t; }, "", ""},
        {"one query more for the second part", false, [](const std::string &t) { return t + ">more\nACGT\n"; },
         "changed while the run read it again for each part: 500,010 queries for the first part mapped, 500,011 for part 2",
         ""},
        {"as many, one sequence other", false,
         [&](const std::string &t) {
             std::string u = t;
             const size_t at = u.find('\n', u.find(">q3")) + 1;
             u.replace(at, 150, other_read);
             return u;
         },
         "500,010 queries for the first part mapped, 500,010 other ones for part 2", ""},
        {"a bad record for the second part", false,
         [](const std::string &t) {
             std::string u = t;
             u.insert(u.find(">q3"), "+\n");
             return u;
         },
         "", "record 3: line 7: a '+' line in a FASTA record"},
        {"one query fewer for the merge pass", true,
         [](const std::string &t) { return t.substr(0, t.size() - 5); },
         "", "changed while the run read it again: the parts were mapped for 500,010 queries, the records were to be written for 500,009"},
    };
    for (const changing_queries &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_dir();
        const std::string q = dir + "/q.fa";
        write_text(q, queries);
        run_settings s;
        s.n_threads = 2;
        s.reads_filename = q;
        s.output_file_name = dir + "/out.tsv";
        setenv("TMPDIR", dir.c_str(), 1);
        const seeding_plan plan = plan_seeding(s);
        std::vector<references> parts(2);
        idx_to_acc acc;
        acc_to_idx to_idx;
        std::vector<uint32_t> lengths;
        for (uint32_t p = 0; p < 2; ++p) {
            parts[p][p] = genome[p];
            acc[p] = "ref" + std::to_string(p);
            to_idx[acc[p]] = p;
            lengths.push_back(static_cast<uint32_t>(genome[p].size()));
        }
        output_set outputs;
        ASSERT_EQ(open_outputs({s.output_file_name}, {}, outputs), "");
        seed_index idx;
        int calls = 0;
        const auto index_of = [&](size_t p) -> const seed_index & {
            if (++calls == 2 && !c.before_merge) write_text(q, c.change(queries));
            std::ostringstream quiet;
            std::string error;
            idx = run_index_build(plan, parts[p], 1, quiet, error, nullptr, true);
            EXPECT_EQ(error, "");
            return idx;
        };
        const auto after = [&] {
            if (c.before_merge) write_text(q, c.change(queries));
        };
        std::ostringstream messages, err;
        progress meter = make_progress(false, err);
        int status = -1;
        std::string thrown;
        try {
            status = map_parts_and_merge(s, plan, {0, 1}, index_of, nullptr, {acc, to_idx, lengths}, outputs, {},
                                         messages, err, meter, after);
        } catch (const std::runtime_error &e) {
            thrown = e.what();
            discard_outputs(outputs);
        }
        unsetenv("TMPDIR");
        if (!c.thrown.empty()) {
            EXPECT_EQ(thrown.rfind("query file '" + q + "' ", 0), 0u) << thrown;
            EXPECT_NE(thrown.find(c.thrown), std::string::npos) << thrown;
            EXPECT_EQ(thrown.find('\n'), std::string::npos);
        } else if (!c.told.empty()) {
            EXPECT_EQ(thrown, "");
            EXPECT_EQ(status, 1);
            const std::string told = err.str();
            EXPECT_EQ(told.rfind("kelvane: error: query file '" + q + "'", 0), 0u) << told;
            EXPECT_NE(told.find(c.told), std::string::npos) << told;
            EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        } else {
            EXPECT_EQ(thrown, "");
            EXPECT_EQ(status, 0) << err.str();
            EXPECT_TRUE(fs::exists(s.output_file_name));
        }
        if (!c.thrown.empty() || !c.told.empty()) {
            EXPECT_FALSE(fs::exists(s.output_file_name));
        }
        // the file of the parts' lists has no name, the output's temporary is gone
        for (const auto &e : fs::directory_iterator(dir)) {
            EXPECT_TRUE(e.path().filename() == "q.fa" || e.path().filename() == "out.tsv") << e.path();
        }
        fs::remove_all(dir);
    }
}

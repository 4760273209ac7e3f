// The runs on an index file of parts.
#include "parts/part_index_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "parts/part_merge.hpp"
#include "parts/parts_run.hpp"
#include "store/part_results_file.hpp"

namespace {
// UINT32_MAX stands for "no limit" and is shown as -1, the number a user gives for it; other
// cutoffs are printed as they are.
std::string cutoff_text(uint32_t c) { return c == UINT32_MAX ? "-1 (no limit)" : std::to_string(c); }

// The hashes the parts skip, with the note when they had to be counted again.
std::string blocked_for(const run_settings &s, const seeding_plan &plan, index_file_source &source,
                        const part_index &pi, std::vector<uint64_t> &blocked, std::ostream &err) {
    bool again = false;
    // The index keeps only the counts above its own cutoff, so a lower cutoff asks for counts it
    // does not have. With an index cutoff of 1000 and a run cutoff of 200, hashes counted 201 to
    // 1000 are not stored and the note is written; with a run cutoff of 2000 the stored counts are
    // enough and nothing is said.
    const uint32_t cutoff = count_cutoff_of(s);
    if (cutoff < pi.count_cutoff && cutoff != UINT32_MAX)
        err << "kelvane: note: " << (s.unique ? std::string("-u") : "-C " + std::to_string(cutoff))
            << " needs the counts of the whole reference above " << cutoff << "; index file '" << source.path
            << "' stores those above " << cutoff_text(pi.count_cutoff)
            << ": they are counted again from its parts (build the index with "
            << (s.unique ? std::string("-u") : "-C " + std::to_string(cutoff)) << " to store them)" << std::endl;
    // The hashes come back through blocked, the error text as the return value; callers must test
    // the text before they use blocked.
    return blocked_hashes(source, pi, plan, cutoff, s.n_threads, blocked, again);
}

// Every part mapped in turn, one in memory at a time, then merged.
int run_all_parts(const run_settings &s, const seeding_plan &plan, index_file_source &source, const part_index &pi,
                  const reference_names &refs, output_set &outputs, const std::vector<input_file> &inputs,
                  std::ostream &messages, std::ostream &err, progress &meter) {
    // Discards the outputs before it reports, so that a failed run leaves no partial records, and
    // returns the exit status for the caller to pass on.
    const auto fail = [&](const std::string &e) {
        discard_outputs(outputs);
        err << "kelvane: error: " << e << std::endl;
        return 1;
    };
    try {
        // Worked out once, from the index as a whole and before any part is mapped, then handed to
        // the mapping of every part, so that all parts skip the same hashes.
        std::vector<uint64_t> blocked;
        if (const std::string e = blocked_for(s, plan, source, pi, blocked, err); !e.empty()) return fail(e);
        std::vector<size_t> order(pi.n_parts);
        for (size_t p = 0; p < order.size(); ++p) order[p] = p;
        seed_index idx;
        // Returns a reference to the one idx of this function: the next call replaces what an
        // earlier reference shows, so a part must be finished with before another is loaded. An
        // error can only leave by an exception, as the return value is the index; the catch below
        // turns it into the usual error line and status 1.
        const auto load = [&](size_t p) -> const seed_index & {
            idx = seed_index{};  // one part in memory at a time
            if (const std::string e = load_index_part(source, pi, p, plan, s.n_threads, idx); !e.empty())
                throw std::runtime_error(e);
            return idx;
        };
        // The last argument empties idx, which lives in this function, so that map_parts_and_merge
        // can give back the memory of the part still loaded without knowing where it is held.
        return map_parts_and_merge(s, plan, order, load, &blocked, refs, outputs, inputs, messages, err, meter,
                                   [&] { idx = seed_index{}; });
    } catch (const std::runtime_error &e) {
        return fail(e.what());
    }
}

// What ties a part results file to its run: the index (size and header checksum), the part,
// counted from 1, and the two options that change the lists. run_one_part stores it and run_merge
// builds it again to compare, so an option that changes the lists has to be in here, or files with
// different lists would be merged.
part_results_identity identity_of(const run_settings &s, const index_file_source &source, const part_index &pi,
                                  uint32_t part) {
    return {source.size, source.header_checksum, part, pi.n_parts, s.filter_cutoff, s.unique ? 1u : 0u};
}

// --part: one part's lists into its part results file (outputs).
int run_one_part(const run_settings &s, const seeding_plan &plan, index_file_source &source, const part_index &pi,
                 const reference_names &refs, query_reader &reader, output_set &outputs, std::ostream &messages,
                 std::ostream &err, progress &meter) {
    const auto fail = [&](const std::string &e) {
        discard_outputs(outputs);
        err << "kelvane: error: " << e << std::endl;
        return 1;
    };
    std::vector<uint64_t> blocked;
    if (const std::string e = blocked_for(s, plan, source, pi, blocked, err); !e.empty()) return fail(e);
    seed_index idx;
    // s.part counts from 1, load_index_part from 0. The subtraction needs 1 <= s.part <=
    // pi.n_parts: run_part_index comes here only for s.part > 0, and check_part_index_run refuses
    // a larger number.
    if (const std::string e = load_index_part(source, pi, s.part - 1, plan, s.n_threads, idx); !e.empty())
        return fail(e);
    part_results_output results;
    // Begun only after the blocked hashes and the part are at hand, so an index that cannot be
    // read fails before any results are begun.
    begin_part_results(results, outputs, identity_of(s, source, pi, s.part));
    const int status = run_mapping(s, refs, part_lookups(plan, idx, blocked), spill_sink(results.spill), {reader},
                                   messages, err, meter);
    if (status != 0) {
        discard_outputs(outputs);
        return status;
    }
    // Has to follow run_mapping: results.spill.queries is set by the sink's queries_mapped, which
    // is called with the queries the run has mapped.
    if (const std::string e = finish_part_results(results, results.spill.queries); !e.empty()) {
        err << "kelvane: error: " << e << std::endl;
        return 1;
    }
    return 0;
}

// --merge: the records from the part results files of all parts.
int run_merge(const run_settings &s, const index_file_source &source, const part_index &pi,
              const reference_names &refs, query_reader &reader, output_set &outputs,
              const std::vector<input_file> &inputs, std::ostream &messages, std::ostream &err, progress &meter) {
    // Held by pointer because a part_lists refers to its spill_file by address: the files must
    // stay where they are while this vector grows.
    std::vector<std::unique_ptr<spill_file>> files;
    // Indexed by part number minus 1, whatever the order of the files on the command line; an
    // empty slot is a part not seen yet.
    std::vector<std::unique_ptr<part_lists>> spills(pi.n_parts);
    std::vector<std::string> paths(pi.n_parts);
    // Closes the files on every way out, the early error returns included, since spill_file does
    // not close its descriptor itself. It is declared after files and so destroyed before it,
    // while the entries still exist.
    struct closer {
        std::vector<std::unique_ptr<spill_file>> &files;
        ~closer() {
            for (auto &f : files) close_spill_file(*f);
        }
    } const close_at_end{files};
    const auto fail = [&](const std::string &e) {
        discard_outputs(outputs);
        err << "kelvane: error: " << e << std::endl;
        return 1;
    };
    const part_lists *first = nullptr;
    std::string first_path;
    for (const std::string &path : s.merge_files) {
        files.push_back(std::make_unique<spill_file>());
        auto spill = std::make_unique<part_lists>();
        part_results_identity id;
        if (const std::string e = open_part_results(path, *files.back(), *spill, id); !e.empty()) return fail(e);
        const std::string file = "part results file '" + path + "'";
        // Takes the part number from the file itself, so the part is the one field that cannot
        // differ here; its range is checked on its own below.
        const part_results_identity want = identity_of(s, source, pi, id.part);
        if (id.index_size != want.index_size || id.index_checksum != want.index_checksum || id.n_parts != want.n_parts)
            return fail(file + " was mapped on another index than index file '" + source.path + "'");
        // Must come before spills and paths are indexed with id.part - 1: a part number of 0 would
        // wrap around to a huge index.
        if (id.part < 1 || id.part > pi.n_parts)
            return fail(file + " cannot be used: its part number " + std::to_string(id.part) + " is not one of 1 to " +
                        std::to_string(pi.n_parts));
        if (id.filter_cutoff != want.filter_cutoff || id.unique != want.unique) {
            const auto options = [](uint32_t c, uint32_t u) {
                // The cast shows a cutoff of UINT32_MAX as -1, the way the option is written.
                return "-C " + std::to_string(static_cast<int32_t>(c)) + (u != 0 ? " -u" : "");
            };
            return fail(file + " was mapped with " + options(id.filter_cutoff, id.unique) + "; this run has " +
                        options(want.filter_cutoff, want.unique) + " (the lists differ)");
        }
        // Without this a second file of the same part would silently take the slot of the first.
        if (spills[id.part - 1])
            return fail("part results files '" + paths[id.part - 1] + "' and '" + path + "' both hold part " +
                        std::to_string(id.part) + " of " + std::to_string(pi.n_parts));
        // The first file is the yardstick for the queries of the others. The raw pointer stays
        // good when spill is moved into spills below, as the object itself does not move. The
        // number of queries is compared before the whole fingerprint only to give a more exact
        // message.
        if (first == nullptr) {
            first = spill.get();
            first_path = path;
        } else if (spill->queries.queries != first->queries.queries) {
            return fail(file + " holds the lists of " + std::to_string(spill->queries.queries) +
                        " queries, part results file '" + first_path + "' those of " +
                        std::to_string(first->queries.queries) + " (other query files)");
        } else if (spill->queries != first->queries) {
            return fail(file + " and part results file '" + first_path +
                        "' were mapped for other queries (their names or sequences differ)");
        }
        spills[id.part - 1] = std::move(spill);
        paths[id.part - 1] = path;
    }
    // With 4 parts and files for parts 1 and 3, missing becomes "2, 4" and n_missing 2. Stopping
    // here also ensures that no pointer in merged is null.
    std::string missing;
    size_t n_missing = 0;
    for (size_t p = 0; p < pi.n_parts; ++p)
        if (!spills[p]) {
            missing += (missing.empty() ? "" : ", ") + std::to_string(p + 1);
            ++n_missing;
        }
    if (n_missing > 0)
        return fail("--merge: the part results of " + std::string(n_missing == 1 ? "part " : "parts ") + missing +
                    " of the " + std::to_string(pi.n_parts) + " parts of index file '" + source.path +
                    "' are missing (one --merge for each part)");
    std::vector<const part_lists *> merged;
    for (auto &sp : spills) merged.push_back(sp.get());
    // merge_part_nams throws when lists cannot be read or do not fit the index or the query; the
    // catch makes that an ordinary failure with the outputs discarded.
    try {
        // the records from the lists of every part
        return run_mapping(s, refs, merged_parts(merged, s.reads_filename), record_sink(s, outputs, inputs), {reader},
                           messages, err, meter);
    } catch (const std::runtime_error &e) {
        return fail(e.what());
    }
}

std::string bases_text(uint64_t n) { return with_thousands(n) + (n == 1 ? " base" : " bases"); }
}  // namespace

int check_part_index_run(const run_settings &s, const index_file_source &source, const part_index &pi,
                         bool maps_queries, std::ostream &err) {
    const std::string file = "index file '" + source.path + "'";
    const std::string n = std::to_string(pi.n_parts);
    // 0 means that --parts was not given; repeating the number the file has is accepted.
    if (s.parts > 0 && s.parts != pi.n_parts) {
        err << "kelvane: error: option --parts " << s.parts << ": " << file << " holds " << n
            << " parts, which --parts cannot change (build the index again with -d)" << std::endl;
        return 2;
    }
    if (s.part > pi.n_parts) {
        err << "kelvane: error: option --part " << s.part << ": " << file << " holds " << n << " parts (1 to " << n
            << ")" << std::endl;
        return 2;
    }
    // a part results file is written under a temporary name and checked at
    // its end: standard output, a device or a FIFO would take a file that
    // then fails (or fills a terminal with binary bytes)
    if (s.part > 0 && maps_queries) {
        // stat follows symbolic links, so a link to a regular file is accepted. When stat fails,
        // as for a name that does not exist yet, why stays empty and the run goes on.
        const std::string &out = s.output_file_name;
        struct stat st {};
        std::string why;
        if (is_standard_output(out))
            why = "it is standard output";
        else if (::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            why = S_ISDIR(st.st_mode)    ? "it is a directory"
                  : S_ISFIFO(st.st_mode) ? "it is a FIFO"
                  : S_ISCHR(st.st_mode)  ? "it is a device"
                                         : "it is not a regular file";
        if (!why.empty()) {
            err << "kelvane: error: option --part " << s.part << ": part results file '" << out
                << "' must be a regular file or a new one: " << why << std::endl;
            return 2;
        }
    }
    // a run over all parts reads the queries once per part
    if (maps_queries && s.part == 0 && s.merge_files.empty()) {
        const std::string why = "the queries of a run on an index of parts are read once per part: ";
        if (s.reads_filename == "-") {
            err << "kelvane: error: " << why << "they cannot come from standard input (" << file << " holds " << n
                << " parts; --part and --merge read them once)" << std::endl;
            return 1;
        }
        // A query file that stat cannot find passes here without a message; this check refuses
        // only what exists and is not a regular file.
        if (struct stat st; ::stat(s.reads_filename.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            err << "kelvane: error: " << why << "query file '" << s.reads_filename << "' is not a regular file ("
                << file << " holds " << n << " parts; --part and --merge read it once)" << std::endl;
            return 1;
        }
    }
    return -1;
}

std::string part_index_note(const run_settings &s, const std::string &path, const std::vector<uint64_t> &part_bases,
                            bool maps_queries) {
    // Part sizes of 300, 500 and 200 give "the largest holds 500 bases of 1,000": the largest part
    // is the one that decides the memory of a run.
    uint64_t largest = 0, total = 0;
    for (const uint64_t b : part_bases) {
        largest = std::max(largest, b);
        total += b;
    }
    const std::string n = std::to_string(part_bases.size());
    const std::string largest_text =
        "the largest holds " + bases_text(largest) + " of " + with_thousands(total);
    // A run that only writes the index tells where the number of parts came from, --parts or the
    // memory budget; a run that maps queries tells what the parts cost it in lookups.
    if (!s.index_file_name.empty() && !maps_queries)
        return "index file '" + path + "' is written in " + n + " parts (" +
               (s.parts > 0 ? "--parts " + std::to_string(s.parts) : std::string("the memory budget")) + "); " +
               largest_text + "; a run on it maps one part at a time";
    return "index file '" + path + "' holds " + n + " parts, mapped one at a time; " + largest_text +
           ": every query is seeded and looked up in each part, about " + n + " times the lookup work of one part";
}

int run_part_index(const run_settings &s, const seeding_plan &plan, index_file_source &source, const part_index &pi,
                   const reference_names &refs, query_reader &reader, output_set &outputs,
                   const std::vector<input_file> &inputs, std::ostream &messages, std::ostream &err, progress &meter) {
    // --part is tested first, then --merge; with neither, all parts are run. run_all_parts is
    // given no reader, because one reader passes over the queries once and this run needs them
    // once per part.
    if (s.part > 0) return run_one_part(s, plan, source, pi, refs, reader, outputs, messages, err, meter);
    if (!s.merge_files.empty()) return run_merge(s, source, pi, refs, reader, outputs, inputs, messages, err, meter);
    return run_all_parts(s, plan, source, pi, refs, outputs, inputs, messages, err, meter);
}

std::string check_index_parts(index_file_source &source, const part_index &pi, const seeding_plan &plan,
                              int n_threads, std::ostream &messages) {
    for (size_t p = 0; p < pi.n_parts; ++p) {
        // Declared inside the loop so that each part is freed before the next is loaded. The first
        // part that fails ends the check, before its "Part" line is printed.
        seed_index idx;
        if (const std::string e = load_index_part(source, pi, p, plan, n_threads, idx); !e.empty()) return e;
        messages << "Part " << p + 1 << " of " << pi.n_parts << ":" << std::endl;
        print_diagnostics_new4(idx.table, messages);
    }
    return {};
}

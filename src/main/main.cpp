// Kelvane: the phases of a run.
#include <iostream>
#include <new>

#include "dispatch.hpp"
#include "index_build.hpp"
#include "mapping.hpp"
#include "output_files.hpp"
#include "progress.hpp"
#include "query_reader.hpp"
#include "references.hpp"
#include "settings.hpp"

namespace {
// Runs the phases in a fixed order: settings, seeding plan, references, query and output files,
// index, mapping. A phase that fails hands back one line of text, which is printed and turned into
// exit status 1. Printing does not touch the outputs, so a failure after they are opened has to
// discard them first. The handler at the end does the same when memory runs out, and names the
// phase that was under way.
int fail(const std::string &message) {
    std::cerr << "kelvane: error: " << message << std::endl;
    return 1;
}
}  // namespace

int main(int argc, char **argv) {
    // What the run is doing, for the message when memory runs out.
    const char *phase = "reading the command line";
    // Declared outside the try block, like phase, so that the handler below can still reach it.
    output_set outputs;
    try {
        run_settings s;
        // A negative status means go on; zero or more ends the run here with that exit status.
        if (const int status = read_settings(argc, argv, s, std::cout, std::cerr); status >= 0)
            return status;
        const seeding_plan plan = plan_seeding(s);
        progress meter = make_progress(s.progress, std::cerr);
        // With the records on standard output, the messages go to standard error.
        std::ostream &messages = records_to_stdout(s) ? std::cerr : std::cout;

        phase = "reading the references";
        references ref_seqs;
        idx_to_acc acc_map;
        acc_to_idx acc_map_to_idx;
        if (const std::string e = read_references(ref_seqs, acc_map, acc_map_to_idx, s.filename);
            !e.empty())
            return fail(e);
        {
            uint64_t bases = 0;
            for (const auto &[ref_index, sequence] : ref_seqs) bases += sequence.size();
            progress_stage(meter, "references read: " + with_thousands(acc_map.size()) +
                                      (acc_map.size() == 1 ? " sequence, " : " sequences, ") +
                                      with_thousands(bases) + " bases",
                           progress_elapsed(meter));
        }

        // Bad query or output paths are reported before the index is built.
        phase = "opening the query and output files";
        // Stays null when only seeding is asked for; that run returns before the reader is
        // dereferenced.
        query_reader_ptr reader;
        if (!s.only_seeding) {
            std::string e;
            reader = open_query_reader(s.reads_filename, e);
            if (!reader) return fail(e);
            // "-" reads standard input, which the outputs must not overwrite either
            const std::string query = s.reads_filename == "-" ? "/dev/stdin" : s.reads_filename;
            if (e = open_outputs(output_paths(s), {{"reference", s.filename}, {"query", query}}, outputs);
                !e.empty())
                return fail(e);
        }

        phase = "building the index";
        std::string index_error;
        const seed_index idx = run_index_build(plan, ref_seqs, s.n_threads, messages, index_error, &meter);
        if (!index_error.empty()) {
            // The outputs are already open at this point, unlike in the earlier failures.
            discard_outputs(outputs);
            return fail(index_error);
        }
        // Only a warning: the run goes on, and still maps the queries unless only seeding was
        // asked for.
        if (idx.table.n_records == 0)
            std::cerr << "kelvane: warning: the index holds no seeds (reference file '" << s.filename
                      << "' has no sequence long enough to seed)" << std::endl;
        if (s.only_seeding) return 0;

        phase = "mapping the queries";
        // only the lengths of the sequences are needed for mapping
        const std::vector<uint32_t> ref_lengths = reference_lengths(ref_seqs, acc_map.size());
        // The lengths must be taken before this, as the sequences are gone afterwards.
        ref_seqs.clear();
        return run_mapping(s, plan, idx, {acc_map, acc_map_to_idx, ref_lengths}, *reader, outputs,
                           messages, std::cerr, meter);
    } catch (const std::bad_alloc &) {
        discard_outputs(outputs);
        // Flushed first so that messages already printed come out ahead of the error.
        std::cout.flush();
        std::cerr << "kelvane: error: out of memory while " << phase << std::endl;
        return 1;
    }
}

// Kelvane: the phases of a run.
#include <chrono>
#include <iostream>

#include "cli/dispatch.hpp"
#include "run/index_build.hpp"
#include "store/index_file.hpp"
#include "run/mapping.hpp"
#include "io/output_files.hpp"
#include "store/part_index_file.hpp"
#include "parts/part_index_run.hpp"
#include "parts/parts_run.hpp"
#include "io/progress.hpp"
#include "io/query_reader.hpp"
#include "io/references.hpp"
#include "cli/settings.hpp"
#include "io/temporary_files.hpp"
#include "cli/top_level.hpp"

namespace {
// Hands back the exit status so that a caller can write "return fail(e)" and leave main through a
// normal return, which destroys its locals; std::exit would not. Status 1 stands for a run that
// failed, while main itself returns 2 where --part or --merge does not fit the reference.
int fail(const std::string &message) {
    std::cerr << "kelvane: error: " << message << std::endl;
    return 1;
}

// Counts whole nanoseconds first and divides as a double, so fractions of a second survive:
// 1,500,000,000 ns gives 1.5.
double seconds_since(std::chrono::system_clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start);
    return static_cast<double>(ns.count()) / 1000000000.0;
}

// The timing line and progress stage of a written index file.
void index_file_written(std::ostream &messages, progress &meter, const std::string &path,
                        std::chrono::system_clock::time_point start) {
    // The clock is read once, so the timing line and the progress stage show the same figure.
    const double seconds = seconds_since(start);
    messages << "Total time writing index file: " << seconds << " s\n" << std::endl;
    progress_stage(meter, "index file written: " + path, seconds);
}

// The seeding settings, names and lengths of the references, for the index file.
index_file_meta meta_of(const run_settings &s, const std::vector<uint32_t> &lengths, const idx_to_acc &acc_map) {
    // Names are placed by reference index, not by the order in which the map is walked, so that
    // names[r] and lengths[r] describe the same sequence. The lengths passed in must use the same
    // numbering.
    index_file_meta meta;
    meta.seeding = s.seeding;
    // Sizing comes before the loop because the loop assigns by index. It relies on the indices in
    // acc_map running from 0 to size - 1 without gaps; with three references, an index of 3 would
    // write past the end.
    meta.names.resize(acc_map.size());
    for (const auto &[r, name] : acc_map) meta.names[r] = name;
    meta.lengths = lengths;
    return meta;
}
}  // namespace

// Settles the settings first, then loads an index file or reads the references, then opens the
// query and output files, and only after that does the long work. From there one of four routes
// runs: an index file of parts, a newly written index file of parts, parts kept out of a -d file,
// or a single index. Helpers report failure as a non-empty string, which becomes status 1; the
// mapping functions return the exit status of the run directly.
int main(int argc, char **argv) {
    // What the run is doing, for the message when memory runs out.
    const char *phase = "reading the command line";
    // before any file is opened, which could take the number of a closed standard output
    reserve_standard_output();
    // Both output sets, like phase, are declared outside the try block because the catch handler
    // at the end needs them to discard unfinished files.
    output_set outputs;
    output_set index_output;
    try {
        run_settings s;
        // The index file is opened once: its settings and its arrays come from one descriptor.
        index_file_source index_source;
        // The lambda captures index_source by reference, so what read_settings peeks at stays
        // available here: index_source.parts steers the branches below, and the load functions
        // continue from the same source.
        const auto peek = [&index_source](const std::string &path, std::optional<seeding_settings> &stored) {
            return peek_index_file(path, stored, index_source);
        };
        // A status of 0 or more ends the run with that status, while a negative one means carry
        // on. check_part_index_run further down follows the same convention.
        if (const int status = read_settings(argc, argv, s, std::cout, std::cerr, peek, is_standard_output);
            status >= 0)
            return status;
        // The plan is derived after read_settings has finished, since that call can still change
        // the settings. Index building, index loading and lookups all take this one plan, which
        // keeps their seeds comparable.
        const seeding_plan plan = plan_seeding(s);
        progress meter = make_progress(s.progress, std::cerr);
        // With an output on standard output, the messages go to standard error.
        std::ostream &messages = messages_to_stderr(s) ? std::cerr : std::cout;

        references ref_seqs;
        idx_to_acc acc_map;
        acc_to_idx acc_map_to_idx;
        loaded_index_file index_file;
        part_index part_idx;
        // Taken before any loading starts. For a whole index file the time reported later
        // therefore also covers opening the query and output files, which happens in between.
        const auto load_start = std::chrono::system_clock::now();
        // A part number of 0 means --part was not given. If both options are present, the message
        // names --part. Nothing has been opened for output yet, so there is nothing to discard.
        if ((s.part > 0 || !s.merge_files.empty()) && !index_source.parts) {
            std::cerr << "kelvane: error: option " << (s.part > 0 ? "--part" : "--merge") << ": "
                      << (s.reference_is_index ? "index file '" + s.filename + "' holds one index, not parts"
                                               : "reference '" + s.filename + "' is not an index file of parts")
                      << " (build one with -d and --parts)" << std::endl;
            return 2;
        }
        if (s.reference_is_index && index_source.parts) {
            // its parts are loaded one at a time by the run
            phase = "loading the index file of parts";
            if (const std::string e = open_part_index(index_source, s.n_threads, part_idx); !e.empty()) return fail(e);
            if (!part_index_has_seeds(index_source)) std::cerr << no_seeds_warning(true, s.filename) << std::endl;
            index_file.meta = index_source.meta;
            // Fills both directions of the name lookup from the position in the file. When a name
            // occurs twice, acc_map keeps both entries but the reverse map keeps the later one:
            // for a, b, a the name a leads to 2.
            for (uint32_t r = 0; r < index_file.meta.names.size(); ++r) {
                acc_map[r] = index_file.meta.names[r];
                acc_map_to_idx[index_file.meta.names[r]] = r;
            }
            if (const int status = check_part_index_run(s, index_source, part_idx,
                                                        !s.only_seeding && !s.reads_filename.empty(), std::cerr);
                status >= 0)
                return status;
        } else if (s.reference_is_index) {
            phase = "loading the index file";
            if (const std::string e = load_index_file(index_source, s.n_threads, index_file); !e.empty())
                return fail(e);
            for (uint32_t r = 0; r < index_file.meta.names.size(); ++r) {
                acc_map[r] = index_file.meta.names[r];
                acc_map_to_idx[index_file.meta.names[r]] = r;
            }
        } else {
            phase = "reading the references";
            if (const std::string e = read_references(ref_seqs, acc_map, acc_map_to_idx, s.filename); !e.empty())
                return fail(e);
            // The total is 64 bits wide because references together can exceed the 4,294,967,295
            // that a 32-bit sum could hold.
            uint64_t bases = 0;
            for (const auto &[ref_index, sequence] : ref_seqs) bases += sequence.size();
            progress_stage(meter, "references read: " + with_thousands(acc_map.size()) +
                                      (acc_map.size() == 1 ? " sequence, " : " sequences, ") +
                                      with_thousands(bases) + " bases",
                           progress_elapsed(meter));
        }
        // False with -i or without a query file. Such a run opens no query reader or result files
        // and stops once its index work is done.
        const bool maps_queries = !s.only_seeding && !s.reads_filename.empty();

        // A reference whose index would not fit (or --parts) is mapped in parts.
        std::vector<reference_part> parts;
        // A sequence file goes through choose_parts on each run, since it may need splitting even
        // without --parts; an index file of a single index does so only when --parts was given. An
        // empty result means one index for the whole reference. The lengths come from the file's
        // meta data when no sequences were read.
        if ((s.parts > 0 && !index_source.parts) || !s.reference_is_index) {
            std::string e;
            parts = choose_parts(s, s.reference_is_index ? index_file.meta.lengths : reference_lengths(ref_seqs, acc_map.size()),
                                 acc_map, maps_queries, e);
            if (!e.empty()) return fail(e);
        }

        // Bad query or output paths are reported before the index is built.
        phase = "opening the query and output files";
        // Stays null unless queries are mapped, so code that dereferences it has to come after a
        // test of maps_queries or its equivalent.
        query_reader_ptr reader;
        // "-" reads standard input, which the outputs must not overwrite either
        const std::string query = s.reads_filename == "-" ? "/dev/stdin" : s.reads_filename;
        // This list travels with the output paths so that an output can be checked against the
        // files being read. A new kind of input file has to be added here to be covered.
        std::vector<input_file> inputs = {{"reference", s.filename}, {"query", query}};
        for (const std::string &path : s.merge_files) inputs.push_back({"part results", path});
        if (maps_queries) {
            std::string e;
            // The reader is opened before the outputs, so a query file that cannot be read ends
            // the run before any output file is touched.
            reader = open_query_reader(s.reads_filename, e);
            if (!reader) return fail(e);
            if (e = open_outputs(output_paths(s), inputs, outputs); !e.empty()) return fail(e);
            // the passes over the parts keep their lists (and indexes) in temporary files
            const bool all_parts = index_source.parts ? s.part == 0 && s.merge_files.empty() : !parts.empty();
            // With --part or --merge an index file of parts needs no temporary lists, so the
            // folder is checked only for a run over all parts. From this point the outputs are
            // open, and error returns have to discard them.
            if (all_parts) {
                if (e = check_temporary_folder(temporary_folder_for(s.output_file_name, s.exalto_output),
                                               "the passes over the reference parts");
                    !e.empty()) {
                    discard_outputs(outputs);
                    return fail(e);
                }
            }
        }
        // Opened after the result files and checked against their paths as well as the inputs, so
        // -d and -o cannot name the same file unnoticed. Without queries there are no result paths
        // to compare, hence the empty vector.
        if (!s.index_file_name.empty()) {
            if (const std::string e = open_index_file(s.index_file_name, inputs,
                                                      maps_queries ? output_paths(s) : std::vector<std::string>{},
                                                      index_output);
                !e.empty()) {
                discard_outputs(outputs);
                return fail(e);
            }
        }

        if (s.reference_is_index && index_source.parts) {
            phase = "mapping the queries in parts";
            // With -i the parts are checked and reported, and the run ends before the query reader
            // is used.
            if (s.only_seeding) {
                if (const std::string e = check_index_parts(index_source, part_idx, plan, s.n_threads, messages);
                    !e.empty())
                    return fail(e);
                return 0;
            }
            // --part and --merge are asked for by name; a run over all parts is told
            if (s.part == 0 && s.merge_files.empty())
                std::cerr << "kelvane: note: " << part_index_note(s, s.filename, part_idx.part_bases, true) << std::endl;
            return run_part_index(s, plan, index_source, part_idx, {acc_map, acc_map_to_idx, index_file.meta.lengths},
                                  *reader, outputs, inputs, messages, std::cerr, meter);
        }

        // Parts and -d together: the parts are written to the index file first, and any queries
        // are then mapped from that file instead of from the sequences in memory.
        if (!parts.empty() && !s.index_file_name.empty()) {
            phase = "writing the index file of parts";
            const auto start = std::chrono::system_clock::now();
            const std::vector<uint32_t> lengths = reference_lengths(ref_seqs, acc_map.size());
            std::vector<uint64_t> part_bases;
            for (const reference_part &p : parts) part_bases.push_back(p.bases);
            std::cerr << "kelvane: note: " << part_index_note(s, s.index_file_name, part_bases, maps_queries)
                      << std::endl;
            uint64_t seeds = 0;
            if (const std::string e = write_part_index_file(index_output, meta_of(s, lengths, acc_map), plan, parts,
                                                            ref_seqs, count_cutoff_of(s), s.n_threads, &seeds);
                !e.empty()) {
                discard_outputs(outputs);
                return fail(e);
            }
            // An index without seeds is a warning and not an error; the file is still kept and the
            // run goes on.
            if (seeds == 0) std::cerr << no_seeds_warning(false, s.filename) << std::endl;
            index_file_written(messages, meter, s.index_file_name, start);
            if (!maps_queries) return 0;
            // the queries are mapped from the file, part by part
            phase = "mapping the queries in parts";
            // Reopening fills index_source and part_idx as if the file had been given as the
            // reference, which lets the same run_part_index call serve both cases.
            if (const std::string e = reopen_part_index(s.index_file_name, index_source, s.n_threads, part_idx);
                !e.empty()) {
                discard_outputs(outputs);
                return fail(e);
            }
            return run_part_index(s, plan, index_source, part_idx, {acc_map, acc_map_to_idx, lengths}, *reader,
                                  outputs, inputs, messages, std::cerr, meter);
        }
        // Parts without -d. The sequences stay in memory here because run_in_parts takes them
        // together with the list of parts.
        if (!parts.empty()) {
            phase = "mapping the queries in parts";
            const std::vector<uint32_t> lengths = reference_lengths(ref_seqs, acc_map.size());
            uint64_t bases = 0;
            for (const uint32_t l : lengths) bases += l;
            std::cerr << "kelvane: note: " << parts_note(s, parts, bases) << std::endl;
            return run_in_parts(s, plan, parts, ref_seqs, {acc_map, acc_map_to_idx, lengths}, outputs, inputs, messages,
                                std::cerr, meter);
        }

        // From here on there is one index for the whole reference, taken from the file or built
        // from the sequences.
        seed_index idx;
        if (s.reference_is_index) {
            if (const std::string e = seed_index_from_file(index_file, s.filename, s.n_threads, static_cast<uint32_t>(plan.k),
                                                          strobes_in_order(plan), seed_hash_limit(plan), idx); !e.empty()) {
                discard_outputs(outputs);
                return fail(e);
            }
            print_diagnostics_new4(idx.table, messages);
            const double seconds = seconds_since(load_start);
            messages << "Total time loading index: " << seconds << " s\n" << std::endl;
            progress_stage(meter, "index loaded: " + with_thousands(idx.table.n_records) + " seeds", seconds);
        } else {
            phase = "building the index";
            std::string index_error;
            // The error comes back through index_error, because the return value is the index
            // itself. Test it before using idx.
            idx = run_index_build(plan, ref_seqs, s.n_threads, messages, index_error, &meter, maps_queries);
            if (!index_error.empty()) {
                discard_outputs(outputs);
                discard_outputs(index_output);
                return fail(index_error);
            }
        }
        // Mapping still runs with an empty index, so the user gets a warning on standard error
        // whatever the messages stream is.
        if (idx.table.n_records == 0)
            std::cerr << "kelvane: warning: the index holds no seeds ("
                      << (s.reference_is_index ? "index file '" : "reference file '") << s.filename
                      << (s.reference_is_index ? "' was built from no sequence long enough to seed)"
                                               : "' has no sequence long enough to seed)")
                      << std::endl;
        // only the lengths of the sequences are needed from here on
        const std::vector<uint32_t> ref_lengths =
            s.reference_is_index ? index_file.meta.lengths : reference_lengths(ref_seqs, acc_map.size());
        // The lengths had to be taken just above, while the sequences still existed. Clearing here
        // releases the sequences before the index is written and the queries are mapped, which
        // lowers peak memory.
        ref_seqs.clear();

        if (!s.index_file_name.empty()) {
            phase = "writing the index file";
            const auto start = std::chrono::system_clock::now();
            // Declared outside the call so that it outlives the whole write, as seed_index_arrays
            // receives it together with the index.
            seed_index_values values;
            if (const std::string e = write_index_file(index_output, meta_of(s, ref_lengths, acc_map),
                                                       seed_index_arrays(idx, values), s.n_threads);
                !e.empty()) {
                discard_outputs(outputs);
                return fail(e);
            }
            index_file_written(messages, meter, s.index_file_name, start);
        }
        if (!maps_queries) return 0;

        phase = "mapping the queries";
        // the files a clean-up of the split output directory must leave alone
        std::vector<input_file> kept = inputs;
        // Works on a copy, so inputs itself is unchanged. The index file written a moment ago
        // joins the list, as it may lie in the split output directory.
        kept.push_back({"index", s.index_file_name});
        return run_mapping(s, {acc_map, acc_map_to_idx, ref_lengths}, index_lookups(plan, idx),
                           record_sink(s, outputs, kept), {*reader}, messages, std::cerr, meter);
    } catch (...) {
        // Out of memory, or a fault of the program's own: one line, and no
        // temporary file left behind (std::terminate would leave them).
        discard_outputs(outputs);
        // Covers exceptions from any phase above, including while the index file was still being
        // written.
        discard_outputs(index_output);
        // Messages buffered for standard output go out before the error line, so the two appear in
        // order when both streams share a terminal.
        std::cout.flush();
        std::cerr << top_level_error(std::current_exception(), phase) << std::endl;
        return 1;
    }
}

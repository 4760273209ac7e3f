// The run modes of the program, and the steps they share.
#include "cli/run_modes.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "cli/top_level.hpp"
#include "kelvane.hpp"
#include "io/temporary_files.hpp"
#include "parts/part_index_run.hpp"
#include "parts/parts_run.hpp"
#include "run/index_build.hpp"
#include "run/mapping.hpp"

namespace {
int fail(const std::string &message) {
    std::cerr << "kelvane: error: " << message << std::endl;
    return 1;
}

double seconds_since(std::chrono::system_clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start);
    return static_cast<double>(ns.count()) / 1000000000.0;
}

// The timing line and progress stage of a written index file.
void index_file_written(std::ostream &messages, progress &meter, const std::string &path,
                        std::chrono::system_clock::time_point start) {
    const double seconds = seconds_since(start);
    messages << "Total time writing index file: " << seconds << " s\n" << std::endl;
    progress_stage(meter, "index file written: " + path, seconds);
}

// The lengths of the references read, by reference index.
std::vector<uint32_t> reference_lengths_of(const program_run &run) {
    return run.released_lengths ? *run.released_lengths : reference_lengths(run.ref_seqs, run.acc_map.size());
}

// The warning of an index without seeds, and what follows the index: the
// index file of -d written, then the queries mapped.
int write_and_map(program_run &run, const seed_index &idx) {
    const run_settings &s = run.s;
    std::ostream &messages = *run.messages;
    if (idx.table.n_records == 0)
        std::cerr << no_seeds_warning(s.reference_is_index, s.filename) << std::endl;
    // only the lengths of the sequences are needed from here on
    const std::vector<uint32_t> ref_lengths =
        s.reference_is_index ? run.index_file.meta.lengths : reference_lengths_of(run);
    run.ref_seqs.clear();

    if (!s.index_file_name.empty()) {
        run.out.phase = "writing the index file";
        const auto start = std::chrono::system_clock::now();
        if (const std::string e = save_seed_index(run.out.index_output,
                                                  index_file_meta_of(s.seeding, ref_lengths, run.acc_map), idx,
                                                  s.n_threads);
            !e.empty()) {
            discard_outputs(run.out.outputs);
            return fail(e);
        }
        index_file_written(messages, run.meter, s.index_file_name, start);
    }
    if (!run.maps_queries) return 0;

    run.out.phase = "mapping the queries";
    // the files a clean-up of the split output directory must leave alone
    std::vector<input_file> kept = run.inputs;
    kept.push_back({"index", s.index_file_name});
    return run_mapping(s, {run.acc_map, run.acc_map_to_idx, ref_lengths}, index_lookups(run.plan, idx),
                       record_sink(s, run.out.outputs, kept), {*run.reader}, messages, std::cerr, run.meter);
}
}  // namespace

int read_command_line(program_run &run, int argc, const char *const *argv) {
    const auto peek = [&run](const std::string &path, std::optional<seeding_settings> &stored) {
        return peek_index_file(path, stored, run.index_source);
    };
    if (const int status = read_settings(argc, argv, run.s, std::cout, std::cerr, peek, is_standard_output);
        status >= 0)
        return status;
    run.plan = plan_seeding(run.s);
    run.meter = make_progress(run.s.progress, std::cerr);
    run.messages = messages_to_stderr(run.s) ? &std::cerr : &std::cout;
    return -1;
}

int read_reference(program_run &run) {
    const run_settings &s = run.s;
    run.load_start = std::chrono::system_clock::now();
    if ((s.part > 0 || !s.merge_files.empty()) && !run.index_source.parts) {
        std::cerr << "kelvane: error: option " << (s.part > 0 ? "--part" : "--merge") << ": "
                  << (s.reference_is_index ? "index file '" + s.filename + "' holds one index, not parts"
                                           : "reference '" + s.filename + "' is not an index file of parts")
                  << " (build one with -d and --parts)" << std::endl;
        return 2;
    }
    if (s.reference_is_index && run.index_source.parts) {
        // its parts are loaded one at a time by the run
        run.out.phase = "loading the index file of parts";
        if (const std::string e = open_part_index(run.index_source, s.n_threads, run.part_idx); !e.empty())
            return fail(e);
        if (!part_index_has_seeds(run.index_source)) std::cerr << no_seeds_warning(true, s.filename) << std::endl;
        run.index_file.meta = run.index_source.meta;
        reference_names_of(run.index_file.meta, run.acc_map, run.acc_map_to_idx);
        if (const int status = check_part_index_run(s, run.index_source, run.part_idx,
                                                    !s.only_seeding && !s.reads_filename.empty(), std::cerr);
            status >= 0)
            return status;
    } else if (s.reference_is_index) {
        run.out.phase = "loading the index file";
        if (const std::string e = load_index_file(run.index_source, s.n_threads, run.index_file); !e.empty())
            return fail(e);
        reference_names_of(run.index_file.meta, run.acc_map, run.acc_map_to_idx);
    } else {
        run.out.phase = "reading the references";
        // A run that builds one index seeds the references while they are
        // read, for as long as their index may still be built as one: of a
        // file that is not compressed, its size tells it at once.
        const bool maps_queries = !s.only_seeding && !s.reads_filename.empty();
#ifdef _OPENMP
        const bool with_threads = true;
#else
        const bool with_threads = false;  // a build without thread support reads, then seeds
#endif
        bool released = false;
        if (s.parts == 0 && with_threads) {
            const auto one_index = [&run, maps_queries](const std::vector<uint32_t> &lengths) {
                std::string e;
                return choose_parts(run.s, lengths, run.acc_map, maps_queries, e).empty() && e.empty();
            };
            bool bound = false;
            const uint64_t expected = estimated_reference_bases(s.filename, &bound);
            const std::vector<uint32_t> most = lengths_bound_of(expected);
            if (!bound)
                run.seeder = start_reading_seeder(run.plan, s.n_threads, expected, maps_queries, one_index);
            else if (one_index(most)) {
                run.seeder = start_reading_seeder(run.plan, s.n_threads, expected, maps_queries, nullptr);
                // one index at most as large as the file: each sequence goes
                // as soon as it is seeded, so that the references and the
                // pending seeds are never held whole at once
                release_seeded_sequences(*run.seeder);
                released = true;
            }
        }
        const std::string e =
            run.seeder ? read_references(seeder_stream(*run.seeder), run.acc_map, run.acc_map_to_idx, s.filename)
                       : read_references(run.ref_seqs, run.acc_map, run.acc_map_to_idx, s.filename);
        if (released && e.empty()) {
            run.released_lengths = seeder_lengths(*run.seeder, run.acc_map.size());
        } else if (run.seeder && e.empty() && seeder_holds_every_seed(*run.seeder)) {
            // The whole file is read: when its lengths give one index, the
            // sequences go as soon as they are seeded, while the seeding
            // still runs (the index is all a run of one index needs of them).
            std::vector<uint32_t> lengths = seeder_lengths(*run.seeder, run.acc_map.size());
            std::string parts_error;
            if (choose_parts(s, lengths, run.acc_map, maps_queries, parts_error).empty() && parts_error.empty()) {
                release_seeded_sequences(*run.seeder);
                run.released_lengths = std::move(lengths);
            }
        }
        if (run.seeder) {
            end_reading_seeder(*run.seeder, e.empty(), run.ref_seqs);
            if (!seeder_holds_every_seed(*run.seeder)) {
                run.seeder.reset();
                run.released_lengths.reset();
            }
        }
        if (!e.empty()) return fail(e);
        uint64_t bases = 0;
        for (const uint32_t length : reference_lengths_of(run)) bases += length;
        progress_stage(run.meter, "references read: " + with_thousands(run.acc_map.size()) +
                                      (run.acc_map.size() == 1 ? " sequence, " : " sequences, ") +
                                      with_thousands(bases) + " bases",
                       progress_elapsed(run.meter));
    }
    run.maps_queries = !s.only_seeding && !s.reads_filename.empty();
    return -1;
}

int choose_reference_parts(program_run &run) {
    const run_settings &s = run.s;
    // freed sequences: the choice of one index was made on their lengths
    if (run.released_lengths) return -1;
    if ((s.parts > 0 && !run.index_source.parts) || !s.reference_is_index) {
        std::string e;
        run.parts = choose_parts(s,
                                 s.reference_is_index ? run.index_file.meta.lengths
                                                      : reference_lengths(run.ref_seqs, run.acc_map.size()),
                                 run.acc_map, run.maps_queries, e);
        if (!e.empty()) return fail(e);
    }
    // the seeds of one index are not wanted by a run in parts
    if (!run.parts.empty()) run.seeder.reset();
    return -1;
}

int open_run_files(program_run &run) {
    const run_settings &s = run.s;
    run.out.phase = "opening the query and output files";
    // "-" reads standard input, which the outputs must not overwrite either
    const std::string query = s.reads_filename == "-" ? "/dev/stdin" : s.reads_filename;
    run.inputs = {{"reference", s.filename}, {"query", query}};
    for (const std::string &path : s.merge_files) run.inputs.push_back({"part results", path});
    if (run.maps_queries) {
        std::string e;
        run.reader = open_query_reader(s.reads_filename, e);
        if (!run.reader) return fail(e);
        if (e = open_outputs(output_paths(s), run.inputs, run.out.outputs); !e.empty()) return fail(e);
        // the passes over the parts keep their lists (and indexes) in temporary files
        const bool all_parts = run.index_source.parts ? s.part == 0 && s.merge_files.empty() : !run.parts.empty();
        if (all_parts) {
            if (e = check_temporary_folder(temporary_folder_for(s.output_file_name, s.exalto_output),
                                           "the passes over the reference parts");
                !e.empty()) {
                discard_outputs(run.out.outputs);
                return fail(e);
            }
        }
    }
    if (!s.index_file_name.empty()) {
        if (const std::string e = open_index_file(s.index_file_name, run.inputs,
                                                  run.maps_queries ? output_paths(s) : std::vector<std::string>{},
                                                  run.out.index_output);
            !e.empty()) {
            discard_outputs(run.out.outputs);
            return fail(e);
        }
    }
    return -1;
}

int check_index_of_parts(program_run &run) {
    run.out.phase = "mapping the queries in parts";
    if (const std::string e =
            check_index_parts(run.index_source, run.part_idx, run.plan, run.s.n_threads, *run.messages);
        !e.empty())
        return fail(e);
    return 0;
}

int map_index_of_parts(program_run &run) {
    const run_settings &s = run.s;
    run.out.phase = "mapping the queries in parts";
    // --part and --merge are asked for by name; a run over all parts is told
    if (s.part == 0 && s.merge_files.empty())
        std::cerr << "kelvane: note: " << part_index_note(s, s.filename, run.part_idx.part_bases, true) << std::endl;
    return run_part_index(s, run.plan, run.index_source, run.part_idx,
                          {run.acc_map, run.acc_map_to_idx, run.index_file.meta.lengths}, *run.reader, run.out.outputs,
                          run.inputs, *run.messages, std::cerr, run.meter);
}

int write_index_of_parts(program_run &run) {
    const run_settings &s = run.s;
    run.out.phase = "writing the index file of parts";
    const auto start = std::chrono::system_clock::now();
    const std::vector<uint32_t> lengths = reference_lengths(run.ref_seqs, run.acc_map.size());
    std::vector<uint64_t> part_bases;
    for (const reference_part &p : run.parts) part_bases.push_back(p.bases);
    std::cerr << "kelvane: note: " << part_index_note(s, s.index_file_name, part_bases, run.maps_queries)
              << std::endl;
    uint64_t seeds = 0;
    if (const std::string e =
            write_part_index_file(run.out.index_output, index_file_meta_of(s.seeding, lengths, run.acc_map), run.plan,
                                  run.parts, run.ref_seqs, count_cutoff_of(s), s.n_threads, &seeds);
        !e.empty()) {
        discard_outputs(run.out.outputs);
        return fail(e);
    }
    if (seeds == 0) std::cerr << no_seeds_warning(false, s.filename) << std::endl;
    index_file_written(*run.messages, run.meter, s.index_file_name, start);
    if (!run.maps_queries) return 0;
    // the queries are mapped from the file, part by part
    run.out.phase = "mapping the queries in parts";
    if (const std::string e = reopen_part_index(s.index_file_name, run.index_source, s.n_threads, run.part_idx);
        !e.empty()) {
        discard_outputs(run.out.outputs);
        return fail(e);
    }
    return run_part_index(s, run.plan, run.index_source, run.part_idx, {run.acc_map, run.acc_map_to_idx, lengths},
                          *run.reader, run.out.outputs, run.inputs, *run.messages, std::cerr, run.meter);
}

int map_in_parts(program_run &run) {
    run.out.phase = "mapping the queries in parts";
    const std::vector<uint32_t> lengths = reference_lengths(run.ref_seqs, run.acc_map.size());
    uint64_t bases = 0;
    for (const uint32_t l : lengths) bases += l;
    std::cerr << "kelvane: note: " << parts_note(run.s, run.parts, bases) << std::endl;
    return run_in_parts(run.s, run.plan, run.parts, run.ref_seqs, {run.acc_map, run.acc_map_to_idx, lengths},
                        run.out.outputs, run.inputs, *run.messages, std::cerr, run.meter);
}

int map_one_index(program_run &run) {
    const run_settings &s = run.s;
    std::ostream &messages = *run.messages;
    seed_index idx;
    if (s.reference_is_index) {
        if (const std::string e = load_seed_index(run.index_file, s.filename, s.n_threads, run.plan, idx);
            !e.empty()) {
            discard_outputs(run.out.outputs);
            return fail(e);
        }
        print_diagnostics_new4(idx.table, messages);
        const double seconds = seconds_since(run.load_start);
        messages << "Total time loading index: " << seconds << " s\n" << std::endl;
        progress_stage(run.meter, "index loaded: " + with_thousands(idx.table.n_records) + " seeds", seconds);
    } else {
        run.out.phase = "building the index";
        std::string index_error;
        if (run.seeder) {
            idx = finish_seeded_build(*run.seeder, s.n_threads, messages, index_error, &run.meter);
            run.seeder.reset();
        } else {
            idx = run_index_build(run.plan, run.ref_seqs, s.n_threads, messages, index_error, &run.meter,
                                  run.maps_queries);
        }
        if (!index_error.empty()) {
            discard_outputs(run.out.outputs);
            discard_outputs(run.out.index_output);
            return fail(index_error);
        }
    }
    return write_and_map(run, idx);
}

int end_on_exception(run_outputs &out, const std::exception_ptr &e) {
    // Out of memory, or a fault of the program's own: one line, and no
    // temporary file left behind (std::terminate would leave them).
    discard_outputs(out.outputs);
    discard_outputs(out.index_output);
    std::cout.flush();
    std::cerr << top_level_error(e, out.phase) << std::endl;
    return 1;
}

// The run modes of the program: what a command line asks for, one function
// each, on what the run has read and opened so far.
#pragma once

#include <chrono>
#include <exception>
#include <iosfwd>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/settings.hpp"
#include "io/output_files.hpp"
#include "io/progress.hpp"
#include "io/query_reader.hpp"
#include "io/references.hpp"
#include "parts/reference_parts.hpp"
#include "run/index_build.hpp"
#include "store/index_file.hpp"
#include "store/part_index_file.hpp"

// What outlives the state of a run that ends on an exception (whose memory
// is then given back first): the outputs to discard, and what the run was
// doing, for the message when memory runs out.
struct run_outputs {
    output_set outputs;
    output_set index_output;
    const char *phase = "reading the command line";
};

// One run of the program.
struct program_run {
    explicit program_run(run_outputs &o) : out(o) {}
    run_outputs &out;
    run_settings s;
    // The index file is opened once: its settings and its arrays come from one descriptor.
    index_file_source index_source;
    seeding_plan plan;
    progress meter;
    // With an output on standard output, the messages go to standard error.
    std::ostream *messages = nullptr;
    references ref_seqs;
    // the seeds of a single index, seeded while the references were read
    reading_seeder_ptr seeder;
    // Set when the sequences were freed as soon as they were seeded (a run
    // of one index): their lengths, which is all the run needs of them.
    std::optional<std::vector<uint32_t>> released_lengths;
    idx_to_acc acc_map;
    acc_to_idx acc_map_to_idx;
    loaded_index_file index_file;
    part_index part_idx;
    std::chrono::system_clock::time_point load_start;
    bool maps_queries = false;
    // the parts of a reference whose index would not fit (or of --parts)
    std::vector<reference_part> parts;
    query_reader_ptr reader;
    std::vector<input_file> inputs;
};

// The steps before any run mode, in this order. Each returns -1 when the run
// goes on, otherwise the exit status to end it with (after its message).
// The command line: the usage text, --help and --version end the run here.
int read_command_line(program_run &run, int argc, const char *const *argv);
// The reference: an index file of parts opened, an index file loaded, or the
// FASTA/FASTQ references read.
int read_reference(program_run &run);
// The parts of a reference whose index would not fit (or of --parts).
int choose_reference_parts(program_run &run);
// The query and output files, so that bad paths are told before the index is built.
int open_run_files(program_run &run);

// The run modes, each returning the exit status.
// -i on an index file of parts: every part loaded and checked.
int check_index_of_parts(program_run &run);
// An index file of parts: the queries mapped over all parts, one part (--part)
// or the part results merged (--merge).
int map_index_of_parts(program_run &run);
// -d on a reference in parts: the index file of parts written, then the
// queries mapped from it.
int write_index_of_parts(program_run &run);
// A reference in parts without -d: each part indexed and mapped in turn.
int map_in_parts(program_run &run);
// One index loaded from an index file, or built from the references;
// written with -d, then the queries mapped.
int map_one_index(program_run &run);

// The end of a run on an exception that reached the top: the outputs
// discarded and one line on standard error. Returns the exit status.
int end_on_exception(run_outputs &out, const std::exception_ptr &e);

// Kelvane: the steps every run takes, then the run mode the command line asks for.
#include "kelvane.hpp"

int main(int argc, char **argv) {
    // before any file is opened, which could take the number of a closed standard output
    reserve_standard_output();
    run_outputs out;
    try {
        program_run run{out};
        if (const int status = read_command_line(run, argc, argv); status >= 0) return status;
        if (const int status = read_reference(run); status >= 0) return status;
        if (const int status = choose_reference_parts(run); status >= 0) return status;
        if (const int status = open_run_files(run); status >= 0) return status;

        if (run.s.reference_is_index && run.index_source.parts)
            return run.s.only_seeding ? check_index_of_parts(run) : map_index_of_parts(run);
        if (!run.parts.empty())
            return run.s.index_file_name.empty() ? map_in_parts(run) : write_index_of_parts(run);
        return map_one_index(run);
    } catch (...) {
        return end_on_exception(out, std::current_exception());
    }
}

// Running a program of the build and capturing what it writes.
#pragma once

#include <string>
#include <vector>

struct run_result {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
    long max_rss_kb = 0;  // the program's peak resident memory
};

// Runs program (a path) with args, standard input from the file stdin_path,
// in the working directory cwd (empty: the current one).
run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd = "", const std::string &stdin_path = "/dev/null");

// As run_program, with standard error on a new pseudo-terminal; err is what
// the terminal received.
run_result run_program_on_terminal(const std::string &program, const std::vector<std::string> &args);

// Starts program with args in the background (output to /dev/null); returns
// its process id.
int start_program(const std::string &program, const std::vector<std::string> &args);

// Waits up to seconds for the process pid to end and stores its wait
// status; when it has not ended by then, ends it with SIGKILL, reaps it and
// returns false, so that a stuck run fails its test instead of hanging it.
bool wait_or_kill(int pid, int seconds, int &wstatus);

// Paths of the three programs of the build.
std::string kelvane_bin();
std::string kelvane_nomulti_bin();
std::string kelvane_serial_bin();

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir();

// Whole-file read and write helpers.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
void write_gzip_file(const std::string &path, const std::string &content);

// The fields of line between the separators sep.
std::vector<std::string> split_fields(const std::string &line, char sep);

// The lines of text, without their line ends.
std::vector<std::string> split_lines(const std::string &text);

// The program's messages with the times of its timing lines blanked ("Total
// time ...: T s"), which differ from run to run.
std::string without_times(const std::string &text);

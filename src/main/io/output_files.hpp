// Output files that never destroy an input or a link, and never leave a
// half-written file under the final name.
//
// A regular file (or a new one) is written under a random temporary name in
// the directory of the file it replaces and renamed onto it at the end; a
// symbolic link is followed, so the link stays and its target is replaced.
// Anything that is not a regular file (a terminal, a pipe, a device,
// /dev/stdout) is written directly, and so is standard output, named "-".
// Until the outputs are committed or discarded, SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGXFSZ and SIGABRT remove the temporary files and end the process with
// the signal's own status (in the programs: see cleanup_signals.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The output name that means standard output.
inline constexpr const char *standard_output_name = "-";

// One output file being written.
struct output_file {
    std::string path;       // as the user named it, for messages
    std::string target;     // the file replaced at the end (links followed)
    std::string temp_path;  // written to until the commit; empty: written directly
    std::unique_ptr<char[]> handler_name;  // temp_path for the signal handler
    size_t slot = 0;                       // its entry among the names the handler removes
    bool noted = false;                    // slot holds handler_name
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    size_t used = 0;
    int write_errno = 0;  // the first write error, 0 when none
};

// The outputs of one run, in the order their paths were given. A set that
// goes out of scope uncommitted (an exception on its way up) is discarded.
struct output_set {
    std::vector<output_file> files;
    output_set() = default;
    output_set(output_set &&other) noexcept;
    output_set &operator=(output_set &&other) noexcept;  // discards what this set held
    ~output_set();
};

// A file the run reads; no output may be the same file.
struct input_file {
    std::string role;  // "reference", "query"
    std::string path;
};

// Called first in main: when standard output is closed, opens /dev/null as
// its descriptor, so that no file opened later takes the number that the
// messages, "-" and /dev/stdout write to, and remembers that it was closed.
void reserve_standard_output();

// True when path is where standard output goes: "-", or a path to the same
// file as standard output (/dev/stdout, or the file it is redirected to).
// A terminal or /dev/null is not counted: on those the messages and the
// output meet anyway. False when standard output is closed.
bool is_standard_output(const std::string &path);

// Creates an output for every path, all or none: an empty string, or a
// one-line error naming the path (then nothing is left behind). An output
// that is one of the inputs (by device and inode, through links or other
// names) is refused before anything is created, and so is standard output
// when it was closed when the run began. The write buffers share a
// fixed budget, so their memory does not grow with the number of files.
std::string open_outputs(const std::vector<std::string> &paths, const std::vector<input_file> &inputs,
                         output_set &outputs);

// Appends text to output i. A write error is kept and reported by
// commit_outputs; later writes to that file are dropped. False once the
// file has had a write error.
bool write_output(output_set &outputs, size_t i, std::string_view text);

// Writes out what the buffers hold.
void flush_outputs(output_set &outputs);

// Flushes and closes every output and gives each temporary file its final
// name. An empty string, or one line telling the first write or rename
// failure (and how many more files failed).
std::string commit_outputs(output_set &outputs);

// Closes every output and removes its temporary file; an earlier file under
// the final name stays as it was. Safe to call on an empty or committed set.
void discard_outputs(output_set &outputs);

// Removes the entries of directory dir whose names stale accepts: regular
// files, and symbolic links (the link, never its target); anything else,
// and any entry that is one of the files of keep (by device and inode, also
// through a link), stays. removed counts what was removed. An empty string,
// or one line telling the first failure.
std::string remove_stale_files(const std::string &dir, const std::function<bool(const std::string &name)> &stale,
                               const std::vector<input_file> &keep, size_t &removed);

// The run's private temporary files (the NAM lists of the reference parts,
// the parts' indexes kept between passes): created under a unique name
// (O_EXCL, O_NOFOLLOW, mode 0600, or with no name at all where the file
// system allows), and unlinked at once. So no link, FIFO or file planted at
// a guessed name is ever opened, and nothing is left behind on any exit, a
// signal or a crash included.
#pragma once

#include <string>

// Where a run keeps its temporary files, and why there (for messages).
struct temporary_folder {
    std::string dir;
    std::string why;  // "TMPDIR", "the output folder", ...
};

// TMPDIR when set and not empty; else the output directory (split output),
// the folder of the output (of its target when the output is a symbolic
// link), or the current folder when the output is standard output or not a
// regular file.
temporary_folder temporary_folder_for(const std::string &output_name, bool output_is_directory);

// A new private temporary file in folder, open for reading and writing,
// already without a name. -1 on failure, with error set to one line naming
// the folder, why it was chosen, and how to choose another; what says what
// the file was for ("the NAM lists of part 3").
int open_private_temporary(const temporary_folder &folder, const std::string &what, std::string &error);

// One line for a failure on a private temporary file: "cannot <verb> a
// temporary file for <what> in <folder, why there>: <reason> (how to choose
// another folder)"; verb is "create", "write", "map", ...
std::string private_temporary_error(const temporary_folder &folder, const std::string &verb, const std::string &what,
                                    int error_number);

// Whether a private temporary file can be made in folder: an empty string,
// or the line of open_private_temporary. For a run to refuse at once what
// it would find out only after its first part.
std::string check_temporary_folder(const temporary_folder &folder, const std::string &what);

// Private temporary files: unique, never through a link, unlinked at once.
#include "io/temporary_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "io/cleanup_signals.hpp"
#include "io/output_files.hpp"

namespace {

// Works on the text alone, without touching the file system: "out.txt" gives ".", "/out.txt" gives
// "/", and "a/b/out.txt" gives "a/b".
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string random_letters() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[12];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // no entropy source: the clock and the process; O_EXCL still keeps the file new
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        static uint64_t counter = 0;
        uint64_t v = (static_cast<uint64_t>(ts.tv_nsec) * 0x9e3779b97f4a7c15ULL) ^
                     (static_cast<uint64_t>(getpid()) << 32) ^ ++counter;
        for (unsigned char &b : random) {
            b = static_cast<unsigned char>(v);
            v = v * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string s;
    // The terminating null of the array is left out of the count, so the index runs from 0 to 61.
    for (const unsigned char b : random) s += letters[b % (sizeof letters - 1)];
    return s;
}

// A unique name created new and removed at once: O_EXCL never opens what
// is there (a file, a link or a FIFO), so the call cannot wait on anyone.
int create_and_unlink(const std::string &dir) {
    // Only a name already taken is worth another try; any other failure returns at once, with
    // errno left for the caller to report.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = dir + "/.kelvane-" + random_letters() + ".tmp";
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(name.c_str());
            // The open descriptor keeps the file usable without a name; its storage is released
            // when the last descriptor to it is closed.
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

// The first rule that applies wins, and an empty TMPDIR counts as unset. The second member of the
// result is the reason, which private_temporary_error puts into its message.
temporary_folder temporary_folder_for(const std::string &output_name, bool output_is_directory) {
    if (const char *t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') return {t, "TMPDIR"};
    if (output_is_directory) return {output_name, "the output folder"};
    if (output_name.empty() || is_standard_output(output_name))
        return {".", "the current folder, as the output is standard output"};
    std::string path = output_name;
    struct stat st {};
    // lstat sees the link itself. With out.txt linking to /data/x.txt the folder becomes /data,
    // where the output's bytes really go, and not the folder holding the link.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
        if (!ec) path = target.string();
    }
    // A device or FIFO as output would otherwise put the temporary file in a place such as /dev.
    // When stat fails, as for an output not created yet, the folder is still taken from the path.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return {".", "the current folder, as the output is not a regular file"};
    return {folder_of(path), "the folder of the output"};
}

int open_private_temporary(const temporary_folder &folder, const std::string &what, std::string &error) {
    int fd = ::open(folder.dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    int why = errno;
    if (fd < 0 && (why == EOPNOTSUPP || why == EISDIR || why == EINVAL)) {
        // file systems without unnamed files: a unique name, removed at once,
        // and no signal between the two
        const cleanup_signals_blocked blocked;
        fd = create_and_unlink(folder.dir);
        // Read before blocked goes out of scope, since its destructor may make calls that change
        // errno.
        why = errno;
    }
    if (fd >= 0) return fd;
    error = private_temporary_error(folder, "create", what, why);
    return -1;
}

// Takes the error number as an argument because building the strings could overwrite errno. A why
// of exactly "TMPDIR" selects the shorter wording.
std::string private_temporary_error(const temporary_folder &folder, const std::string &verb, const std::string &what,
                                    int error_number) {
    const std::string where = folder.why == "TMPDIR" ? "TMPDIR '" + folder.dir + "'"
                                                     : "'" + folder.dir + "' (" + folder.why + ")";
    return "cannot " + verb + " a temporary file for " + what + " in " + where + ": " + std::strerror(error_number) +
           (verb == "create" ? " (set TMPDIR to a writable folder to use another)"
                             : " (set TMPDIR to use another folder)");
}

// Tests the folder by really creating a file there and closing it, so nothing stays behind; an
// empty result means it worked.
std::string check_temporary_folder(const temporary_folder &folder, const std::string &what) {
    std::string error;
    const int fd = open_private_temporary(folder, what, error);
    if (fd >= 0) ::close(fd);
    return error;
}

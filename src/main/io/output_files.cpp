// Output files: path resolution, temporary files and the final rename.
#include "io/output_files.hpp"

#include "io/cleanup_signals.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <utility>

namespace {

// Standard output was closed when the run began (see reserve_standard_output).
bool standard_output_closed = false;

// ---------------------------------------------------------------------------
// Paths.

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The prefix to put a file name in the directory of path.
std::string directory_prefix(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

constexpr long proc_super_magic = 0x9fa0;

bool in_procfs(const std::string &path) {
    struct statfs fs {};
    return statfs(directory_of(path).c_str(), &fs) == 0 && fs.f_type == proc_super_magic;
}

// For a link /proc/<this process>/fd/N (also as /proc/self/fd/N, /dev/fd/N,
// /dev/stdout): N, otherwise -1.
int own_descriptor(const std::string &link) {
    const size_t slash = link.rfind('/');
    const std::string name = link.substr(slash + 1);
    if (name.empty() || name.size() > 9 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    char dir[PATH_MAX];
    if (realpath(directory_of(link).c_str(), dir) == nullptr) return -1;
    const std::string d = dir;
    const std::string own = "/proc/" + std::to_string(getpid());
    const bool ours = d == own + "/fd" ||
                      (d.rfind(own + "/task/", 0) == 0 && d.size() > 3 && d.compare(d.size() - 3, 3, "/fd") == 0);
    return ours ? std::atoi(name.c_str()) : -1;
}

enum class output_kind { replace, direct, descriptor };

struct resolved_output {
    output_kind kind = output_kind::replace;
    std::string target;   // replace: the file replaced; direct: the path opened
    bool exists = false;  // replace: a file is there now
    mode_t mode = 0;      // replace, exists: its permission bits
    int descriptor = -1;  // descriptor: the descriptor written to
};

// Follows the links of path to what is written: a regular file (or a new
// one) to replace, something else to write directly, or one of this
// process's own descriptors ("-" is standard output). An empty string or the reason it cannot be
// written.
std::string resolve_output(const std::string &path, resolved_output &r) {
    if (path == standard_output_name) {
        r.kind = output_kind::descriptor;
        r.descriptor = STDOUT_FILENO;
        r.target = path;
        return {};
    }
    std::string p = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::strerror(errno);
            r.kind = output_kind::replace;
            r.target = p;
            return {};
        }
        if (S_ISLNK(st.st_mode)) {
            // The links of /proc name open files of a process, not paths to replace.
            if (in_procfs(p)) {
                r.descriptor = own_descriptor(p);
                r.kind = r.descriptor >= 0 ? output_kind::descriptor : output_kind::direct;
                r.target = p;
                return {};
            }
            std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
            const ssize_t got = readlink(p.c_str(), to.data(), to.size());
            if (got < 0) return std::strerror(errno);
            to.resize(static_cast<size_t>(got));
            p = to.empty() || to[0] == '/' ? to : directory_prefix(p) + to;
            continue;
        }
        if (S_ISDIR(st.st_mode)) return "it is a directory";
        r.target = p;
        if (S_ISREG(st.st_mode)) {
            r.kind = output_kind::replace;
            r.exists = true;
            r.mode = st.st_mode & 07777;
        } else {
            r.kind = output_kind::direct;
        }
        return {};
    }
    return std::strerror(ELOOP);
}

constexpr size_t temporary_random_letters = 8;

// The length of the names create_temporary makes for target.
size_t temporary_name_size(const std::string &target) {
    return directory_prefix(target).size() + std::strlen(".kelvane-") + temporary_random_letters + std::strlen(".tmp");
}

// A temporary file in the directory of target: a random name, created new
// (never an existing file or a link).
int create_temporary(const std::string &target, mode_t mode, std::string &name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string prefix = directory_prefix(target) + ".kelvane-";
    name.reserve(temporary_name_size(target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[temporary_random_letters];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            // no entropy source: fall back on the clock and the address space
            struct timespec ts {};
            clock_gettime(CLOCK_REALTIME, &ts);
            const uint64_t v = (static_cast<uint64_t>(ts.tv_nsec) * 0x9e3779b97f4a7c15ULL) ^
                               (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(attempt);
            std::memcpy(random, &v, sizeof random);
        }
        name = prefix;
        for (const unsigned char b : random) name += letters[b % (sizeof letters - 1)];
        name += ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// ---------------------------------------------------------------------------
// Writing.

// The write buffers of all files of a set share this budget; one file gets at
// most max_buffer and at least min_buffer.
constexpr size_t buffer_budget = size_t{8} << 20;
constexpr size_t max_buffer = size_t{1} << 20;
constexpr size_t min_buffer = size_t{4} << 10;

void write_all(output_file &f, const char *data, size_t size) {
    while (size > 0 && f.write_errno == 0) {
        const ssize_t n = write(f.fd, data, size);
        if (n < 0) {
            if (errno != EINTR) f.write_errno = errno;
            continue;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void flush_file(output_file &f) {
    if (f.used > 0) write_all(f, f.buffer.get(), f.used);
    f.used = 0;
}

// Closes f and forgets its temporary name; the file itself stays.
void close_file(output_file &f) {
    if (f.fd >= 0 && close(f.fd) != 0 && f.write_errno == 0 && errno != EINTR) f.write_errno = errno;
    f.fd = -1;
    f.buffer.reset();
    f.capacity = f.used = 0;
}

// Forgets f's temporary name (the file itself stays where it is).
void forget_temporary(output_file &f) {
    if (f.noted && !forget_temporary_name(f.slot)) static_cast<void>(f.handler_name.release());
    f.noted = false;
    f.handler_name.reset();
    f.temp_path.clear();
}

}  // namespace

namespace {
// Many split files (two per thread) can pass the usual soft limit of 1024
// descriptors; the soft limit is raised towards the hard one, as far as needed.
void allow_open_files(size_t outputs) {
    constexpr rlim_t headroom = 64;  // inputs, standard streams, the runtime's own
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(outputs) + headroom;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= wanted) return;
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? wanted : std::min(lim.rlim_max, wanted);
    setrlimit(RLIMIT_NOFILE, &lim);
}
}  // namespace

void reserve_standard_output() {
    if (fcntl(STDOUT_FILENO, F_GETFD) >= 0 || errno != EBADF) return;
    standard_output_closed = true;
    const int fd = open("/dev/null", O_WRONLY);
    if (fd > STDOUT_FILENO || fd == STDIN_FILENO) {  // standard input was closed as well
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

bool is_standard_output(const std::string &path) {
    if (standard_output_closed) return false;
    if (path == standard_output_name) return true;
    struct stat out {}, st {};
    if (fstat(STDOUT_FILENO, &out) != 0 || S_ISCHR(out.st_mode)) return false;
    return stat(path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
}

std::string open_outputs(const std::vector<std::string> &paths, const std::vector<input_file> &inputs,
                         output_set &outputs) {
    discard_outputs(outputs);
    // Everything is checked before anything is created.
    std::vector<resolved_output> resolved(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string &path = paths[i];
        if (path.empty()) return "the output file name is empty";
        if (const std::string why = resolve_output(path, resolved[i]); !why.empty())
            return "cannot create output file '" + path + "': " + why;
        // its descriptor is /dev/null now, which would take the output silently
        if (resolved[i].kind == output_kind::descriptor && resolved[i].descriptor == STDOUT_FILENO &&
            standard_output_closed)
            return "output file '" + path + "': standard output is closed";
        struct stat out {};
        const bool out_exists = resolved[i].kind == output_kind::descriptor
                                    ? fstat(resolved[i].descriptor, &out) == 0
                                    : stat(resolved[i].target.c_str(), &out) == 0;
        // a terminal or /dev/null may well be an input and the output at once
        if (!out_exists || S_ISCHR(out.st_mode)) continue;
        for (const input_file &in : inputs) {
            struct stat st {};
            if (in.path.empty() || stat(in.path.c_str(), &st) != 0) continue;
            if (st.st_dev == out.st_dev && st.st_ino == out.st_ino)
                return "output file '" + path + "' is the " + in.role + " file '" + in.path +
                       "'; it is not overwritten";
        }
    }

    allow_open_files(paths.size());
    const size_t capacity = std::clamp(buffer_budget / std::max<size_t>(paths.size(), 1), min_buffer, max_buffer);
    // All the memory first: once a file is created, nothing may fail before
    // it is in the set, which removes it on every way out.
    outputs.files.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        output_file f;
        f.path = paths[i];
        f.target = resolved[i].target;
        f.buffer = std::make_unique<char[]>(capacity);
        f.capacity = capacity;
        // the longest temporary name create_temporary makes, with its end
        if (resolved[i].kind == output_kind::replace)
            f.handler_name = std::make_unique<char[]>(temporary_name_size(f.target) + 1);
        outputs.files.push_back(std::move(f));
    }
    try {
        for (size_t i = 0; i < paths.size(); ++i) {
            const resolved_output &r = resolved[i];
            output_file &f = outputs.files[i];
            errno = 0;
            if (r.kind == output_kind::descriptor) {
                f.fd = fcntl(r.descriptor, F_DUPFD_CLOEXEC, 3);
            } else if (r.kind == output_kind::direct) {
                // A FIFO waits here for its reader: with the clean-up signals
                // free, so that an interrupt ends the run.
                f.fd = open(r.target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
            } else {
                // No signal may come between creating the temporary file and
                // noting its name; the O_EXCL create never waits on anyone.
                const cleanup_signals_blocked blocked;
                f.fd = create_temporary(r.target, r.exists ? 0600 : 0666, f.temp_path);
                if (f.fd >= 0) {
                    std::memcpy(f.handler_name.get(), f.temp_path.c_str(), f.temp_path.size() + 1);
                    f.slot = note_temporary(f.handler_name.get());
                    f.noted = true;
                } else {
                    f.temp_path.clear();  // the name tried, not created
                }
            }
            if (f.fd < 0) {
                const std::string why = std::strerror(errno ? errno : EIO);
                discard_outputs(outputs);
                return "cannot create output file '" + paths[i] + "': " + why;
            }
            // the replaced file's permissions carry over
            if (r.kind == output_kind::replace && r.exists) fchmod(f.fd, r.mode);
        }
    } catch (...) {
        discard_outputs(outputs);
        throw;
    }
    return {};
}

bool write_output(output_set &outputs, size_t i, std::string_view text) {
    output_file &f = outputs.files[i];
    if (f.write_errno != 0) return false;
    // Flushes end between two texts, so that what reaches a shared descriptor
    // (standard output) is never cut inside a record.
    if (f.used + text.size() > f.capacity) flush_file(f);
    if (text.size() >= f.capacity) {
        write_all(f, text.data(), text.size());
        return f.write_errno == 0;
    }
    if (f.write_errno != 0) return false;
    std::memcpy(f.buffer.get() + f.used, text.data(), text.size());
    f.used += text.size();
    return true;
}

void flush_outputs(output_set &outputs) {
    for (output_file &f : outputs.files) flush_file(f);
}

std::string commit_outputs(output_set &outputs) {
    std::vector<std::string> failed;  // one line tells them all
    std::string first_why, rename_error;
    for (output_file &f : outputs.files) {
        flush_file(f);
        close_file(f);
        if (f.write_errno != 0) {
            if (failed.empty()) first_why = std::strerror(f.write_errno);
            failed.push_back(f.path);
        }
        // The records written before an error stay available under the final
        // name; the exit status tells the failure.
        if (!f.temp_path.empty() && rename(f.temp_path.c_str(), f.target.c_str()) != 0 &&
            rename_error.empty())
            rename_error = "cannot rename '" + f.temp_path + "' to '" + f.target + "': " + std::strerror(errno);
        forget_temporary(f);
    }
    outputs.files.clear();
    if (!failed.empty()) {
        std::string e = "cannot write output file '" + failed[0] + "'";
        if (failed.size() > 1) e += " and " + std::to_string(failed.size() - 1) + " more";
        return e + ": " + first_why;
    }
    return rename_error;
}

output_set::output_set(output_set &&other) noexcept : files(std::move(other.files)) { other.files.clear(); }

output_set &output_set::operator=(output_set &&other) noexcept {
    if (this != &other) {
        discard_outputs(*this);
        files = std::move(other.files);
        other.files.clear();
    }
    return *this;
}

output_set::~output_set() { discard_outputs(*this); }

void discard_outputs(output_set &outputs) {
    for (output_file &f : outputs.files) {
        close_file(f);
        if (!f.temp_path.empty()) unlink(f.temp_path.c_str());
        forget_temporary(f);
    }
    outputs.files.clear();
}

std::string remove_stale_files(const std::string &dir, const std::function<bool(const std::string &name)> &stale,
                               const std::vector<input_file> &keep, size_t &removed) {
    removed = 0;
    std::vector<std::pair<dev_t, ino_t>> kept;
    for (const input_file &in : keep) {
        struct stat st {};
        if (in.path.empty()) continue;
        if (lstat(in.path.c_str(), &st) == 0) kept.emplace_back(st.st_dev, st.st_ino);
        if (stat(in.path.c_str(), &st) == 0) kept.emplace_back(st.st_dev, st.st_ino);
    }
    const auto is_kept = [&](const struct stat &st) {
        return std::find(kept.begin(), kept.end(), std::make_pair(st.st_dev, st.st_ino)) != kept.end();
    };
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return "cannot read directory '" + dir + "': " + std::strerror(errno);
    const int dfd = dirfd(d);
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (!stale(name)) continue;
        // relative to the open directory, and never through a link
        struct stat st {};
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        if (is_kept(st)) continue;
        if (S_ISLNK(st.st_mode) && fstatat(dfd, name.c_str(), &st, 0) == 0 && is_kept(st)) continue;
        names.push_back(name);
    }
    std::string error;
    for (const std::string &name : names) {
        if (unlinkat(dfd, name.c_str(), 0) == 0)
            ++removed;
        else if (errno != ENOENT && error.empty())
            error = "cannot remove '" + dir + "/" + name + "': " + std::strerror(errno);
    }
    closedir(d);
    return error;
}

/*
 * Starts child programs with posix_spawn, captures what they write and reduces their wait status
 * to one number; the rest are file and text helpers for the tests. A captured run builds the file
 * actions for descriptors 0 to 2, passes them to spawn, closes the parent's write ends, drains
 * both streams at the same time and then reaps the child. start_program returns straight after the
 * spawn, so its caller has to reap the process, which wait_or_kill does. Directories from
 * make_temp_dir go into one shared list whose destructor deletes them when the test process exits.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <zlib.h>

extern char **environ;

namespace {
// Takes over fd: it is closed here once the data has ended. On a pipe the end comes when the last
// write end is closed, so callers close their own copy before they read.
std::string slurp_fd(int fd) {
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        data.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    return data;
}
// Starts program with args and the given file actions; returns its process id.
pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            posix_spawn_file_actions_t &actions) {
    // The pointers borrow the strings of program and args, which outlive the call. The path itself
    // serves as argv[0], and a null pointer ends the array.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The program starts with the default action for every signal, whatever
    // the test runner ignores (a background job ignores SIGINT).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without this flag the signal set stored above would have no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    // Both objects are released before rc is looked at, so the throwing path frees them too. The
    // caller must not use actions again.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

}  // namespace

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, const std::string &stdin_path) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added. Standard input is opened before
    // the change of directory, so a relative stdin_path counts from the parent's directory.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const pid_t pid = spawn(program, args, actions);
    // While the parent held these write ends, slurp_fd would wait for ever for the end of the
    // data.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result r;
    // Draining one pipe after the other could deadlock: a child blocked on a full error pipe would
    // not get to close its output.
    std::thread err_reader([&] { r.err = slurp_fd(err_pipe[0]); });
    r.out = slurp_fd(out_pipe[0]);
    err_reader.join();
    int wstatus = 0;
    struct rusage usage {};
    // Reaping comes after draining, since a child stuck on a full pipe would not exit. wait4 also
    // gives the resource usage of this one child.
    wait4(pid, &wstatus, 0, &usage);
    r.max_rss_kb = usage.ru_maxrss;
    // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

run_result run_program_on_terminal(const std::string &program, const std::vector<std::string> &args) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string slave_name = ptsname(master);
    int out_pipe[2];
    if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // The child opens the terminal side itself, so the parent holds no copy that would keep the
    // terminal open after the child ends.
    posix_spawn_file_actions_addopen(&actions, 2, slave_name.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, master);
    const pid_t pid = spawn(program, args, actions);
    close(out_pipe[1]);
    run_result r;
    std::thread out_reader([&] { r.out = slurp_fd(out_pipe[0]); });
    // The terminal reports an error instead of the end once the program has
    // closed its side; slurp_fd stops at either.
    r.err = slurp_fd(master);
    out_reader.join();
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

int start_program(const std::string &program, const std::vector<std::string> &args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    return spawn(program, args, actions);
}

// Polls every 10 ms on a clock that adjustments of the system time do not move. A failed waitpid
// also returns false, without a kill; with seconds at 0 the process is killed without a poll.
bool wait_or_kill(int pid, int seconds, int &wstatus) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t got = waitpid(pid, &wstatus, WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    return false;
}

std::string kelvane_bin() { return std::string(KELVANE_BIN_DIR) + "/kelvane"; }
std::string kelvane_nomulti_bin() { return std::string(KELVANE_BIN_DIR) + "/kelvane-nomultistrobes"; }
std::string kelvane_serial_bin() { return std::string(KELVANE_BIN_DIR) + "/kelvane-serial"; }

namespace {
// The directories of this test process, removed when it ends, so that runs
// of the suite do not pile up in /tmp. KELVANE_KEEP_TEST_DIRS keeps them for
// a look after a failure.
struct temp_dirs {
    std::vector<std::string> paths;
    ~temp_dirs() {
        if (std::getenv("KELVANE_KEEP_TEST_DIRS")) return;
        for (const std::string &p : paths) {
            std::error_code ec;
            // The error_code form reports a failed removal without throwing, as an exception
            // leaving a destructor would end the process.
            std::filesystem::remove_all(p, ec);
        }
    }
};
temp_dirs made_dirs;
}  // namespace

std::string make_temp_dir() {
    const char *base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so the template has to be a writable string. An empty
    // TMPDIR counts as unset.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/kelvane-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    made_dirs.paths.push_back(templ);
    return templ;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

void write_gzip_file(const std::string &path, const std::string &content) {
    gzFile f = gzopen(path.c_str(), "wb");
    gzwrite(f, content.data(), static_cast<unsigned>(content.size()));
    gzclose(f);
}

// An empty field at the start or in the middle is kept, one after a final separator is not:
// "a,,b," split at ',' gives "a", "", "b".
std::vector<std::string> split_fields(const std::string &line, char sep) {
    std::vector<std::string> f;
    std::string cur;
    std::istringstream in(line);
    while (std::getline(in, cur, sep)) f.push_back(cur);
    return f;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string cur;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Keeps a last line that has no line end; a text that ends in '\n' gets no extra empty line.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::string without_times(const std::string &text) {
    std::string out;
    for (const std::string &line : split_lines(text)) {
        const size_t colon = line.rfind(": ");
        // rfind with position 0 tests for a prefix. "Total time x: 1.25 s" becomes "Total time x:
        // T s", cut at the last ": ".
        const bool timing = line.rfind("Total time", 0) == 0 && colon != std::string::npos;
        out += (timing ? line.substr(0, colon) + ": T s" : line) + "\n";
    }
    return out;
}

// The clean-up of temporary output files on signals.
#include "io/cleanup_signals.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// ---------------------------------------------------------------------------
// The temporary names the signal handler removes. The handler may only read
// them, so they live in blocks that are never freed or moved; a name is owned
// by its output_file and freed only once no handler can be reading it.

constexpr size_t block_slots = 256;

struct name_block {
    std::atomic<const char *> names[block_slots] = {};
    std::atomic<name_block *> next{nullptr};
};

name_block first_block;
std::atomic<bool> handler_running{false};
size_t registered = 0;  // names in the blocks; changed on the main thread only

// SIGABRT: a failed check or an exception left in a thread ends the process
// through abort(), which must not leave the files either.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGABRT};
constexpr size_t n_cleanup_signals = sizeof cleanup_signals / sizeof cleanup_signals[0];
struct sigaction previous_actions[n_cleanup_signals];
bool handlers_installed = false;

std::atomic<const char *> &slot_at(size_t slot) {
    name_block *b = &first_block;
    for (size_t i = slot / block_slots; i > 0; --i) b = b->next.load();
    return b->names[slot % block_slots];
}

extern "C" void remove_temporaries_and_reraise(int sig) {
    handler_running.store(true);
    for (name_block *b = &first_block; b != nullptr; b = b->next.load())
        for (auto &name : b->names)
            if (const char *p = name.load(); p != nullptr) unlink(p);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns: the signal's own status
}

void install_handlers() {
    if (handlers_installed) return;
    for (size_t i = 0; i < n_cleanup_signals; ++i) {
        sigaction(cleanup_signals[i], nullptr, &previous_actions[i]);
        // A signal ignored by whoever started the run (nohup, trap '') stays ignored.
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = remove_temporaries_and_reraise;
        sigemptyset(&sa.sa_mask);
        for (const int other : cleanup_signals) sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESTART;
        sigaction(cleanup_signals[i], &sa, nullptr);
    }
    handlers_installed = true;
}

void restore_handlers() {
    if (!handlers_installed) return;
    for (size_t i = 0; i < n_cleanup_signals; ++i)
        if (previous_actions[i].sa_handler != SIG_IGN)
            sigaction(cleanup_signals[i], &previous_actions[i], nullptr);
    handlers_installed = false;
}

}  // namespace

cleanup_signals_blocked::cleanup_signals_blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : cleanup_signals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old);
}

cleanup_signals_blocked::~cleanup_signals_blocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

size_t note_temporary(const char *name) {
    install_handlers();
    size_t slot = 0;
    for (name_block *b = &first_block;; b = b->next.load()) {
        for (auto &entry : b->names) {
            if (entry.load() == nullptr) {
                entry.store(name);
                ++registered;
                return slot;
            }
            ++slot;
        }
        if (b->next.load() == nullptr) b->next.store(new name_block);  // never freed: the handler reads it
    }
}

bool forget_temporary_name(size_t slot) {
    slot_at(slot).store(nullptr);
    if (--registered == 0) restore_handlers();
    // A handler that started before the store may still hold the name; the
    // process ends with that handler, so the name is simply kept.
    return !handler_running.load();
}

namespace {
int lease_break_thread = 0;

extern "C" void pass_lease_break_on(int) {
    const int saved = errno;
    syscall(SYS_tgkill, getpid(), lease_break_thread, SIGIO);
    errno = saved;
}
}  // namespace

int take_lease_breaks_here() {
    struct sigaction before {};
    if (sigaction(SIGIO, nullptr, &before) != 0) return 0;
    // SIGIO handled by someone else already: theirs
    if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) return 0;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGIO);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return 0;
    lease_break_thread = static_cast<int>(gettid());
    struct sigaction sa {};
    sa.sa_handler = pass_lease_break_on;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGIO, &sa, nullptr) != 0) return 0;
    return lease_break_thread;
}

bool wait_lease_break() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGIO);
    for (;;) {
        const int sig = sigwaitinfo(&set, nullptr);
        if (sig == SIGIO) return true;
        if (sig < 0 && errno != EINTR) return false;
    }
}

void remove_noted_temporaries() {
    for (name_block *b = &first_block; b != nullptr; b = b->next.load())
        for (auto &name : b->names)
            if (const char *p = name.load(); p != nullptr) unlink(p);
}

// The clean-up of temporary output files on signals: while a temporary file
// is noted, SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ and SIGABRT remove every noted
// file and end the process with the signal's own status. The programs link
// cleanup_signals.cpp; the library of the Python module links
// cleanup_signals_none.cpp, which installs no handler and blocks nothing, so
// that the interpreter keeps its own.
#pragma once

#include <signal.h>

#include <cstddef>

// Notes the temporary file name (kept readable by the caller until
// forgotten) and installs the handlers with the first name; returns its slot.
size_t note_temporary(const char *name);

// Forgets the name of slot, restoring the handlers with the last; returns
// whether the caller may free the name now.
bool forget_temporary_name(size_t slot);

// The cleanup signals blocked on this thread while it lives, so that no
// signal comes between creating a temporary file and noting its name.
struct cleanup_signals_blocked {
    sigset_t old;
    cleanup_signals_blocked();
    ~cleanup_signals_blocked();
    cleanup_signals_blocked(const cleanup_signals_blocked &) = delete;
    cleanup_signals_blocked &operator=(const cleanup_signals_blocked &) = delete;
};

// Makes the calling thread the one that takes SIGIO, the signal of a broken
// file lease: the signal is blocked there, to be waited for with
// wait_lease_break, and one sent to the process is passed on to it. Returns
// the thread's id, to direct the leases' signal to (F_SETOWN_EX); 0 when
// another handler has SIGIO, and in the library that leaves signals to its
// host.
int take_lease_breaks_here();
// Waits, on that thread, for the next SIGIO; false should the wait fail.
bool wait_lease_break();

// Removes every noted temporary file, for a process about to end at once.
void remove_noted_temporaries();

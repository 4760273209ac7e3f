// Temporary output files without any clean-up on signals, for the library
// that runs inside another program (the Python module): it leaves the
// signal handlers and masks to its host.
#include "io/cleanup_signals.hpp"

size_t note_temporary(const char *) { return 0; }

bool forget_temporary_name(size_t) { return true; }

cleanup_signals_blocked::cleanup_signals_blocked() : old{} {}

cleanup_signals_blocked::~cleanup_signals_blocked() = default;

int take_lease_breaks_here() { return 0; }

bool wait_lease_break() { return false; }

void remove_noted_temporaries() {}

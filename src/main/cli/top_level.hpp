// The end of a run on an exception that reached the top: one line on
// standard error (the caller discards the outputs, and exits with status 1).
#pragma once

#include <exception>
#include <string>

// The line for the exception e, without its line end: for std::bad_alloc
// "kelvane: error: out of memory while <phase>", for anything else
// "kelvane: error: internal error: <what it says>".
std::string top_level_error(const std::exception_ptr &e, const char *phase);

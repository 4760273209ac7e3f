// The end of a run on an exception that reached the top.
#include "cli/top_level.hpp"

#include <new>

std::string top_level_error(const std::exception_ptr &e, const char *phase) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc &) {
        return std::string("kelvane: error: out of memory while ") + phase;
    } catch (const std::exception &x) {
        const std::string what = x.what();
        return "kelvane: error: internal error: " + (what.empty() ? std::string("an exception without a message") : what);
    } catch (...) {
        return "kelvane: error: internal error: an exception of an unknown type";
    }
}

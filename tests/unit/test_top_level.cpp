// The line a run ends with when an exception reaches the top.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "cli/top_level.hpp"

#ifdef KELVANE_MULTISTROBES
#include "index.hpp"
#endif

namespace {

// The tests compare the whole line that top_level_error returns for an exception and a phase. E is
// deduced from the argument, so make_exception_ptr stores the concrete type; a plain
// std::exception parameter would slice it and lose the message.
template <class E>
std::string line_of(const E &e, const char *phase = "mapping the queries") {
    return top_level_error(std::make_exception_ptr(e), phase);
}

TEST(TopLevelError, OutOfMemoryNamesThePhaseAnythingElseIsAnInternalError) {
    // Only this expected line contains the phase; the default phase passed below must not show up
    // in the internal errors.
    EXPECT_EQ(line_of(std::bad_alloc(), "building the index"), "kelvane: error: out of memory while building the index");
    EXPECT_EQ(line_of(std::logic_error("part 3 built twice")), "kelvane: error: internal error: part 3 built twice");
    EXPECT_EQ(line_of(std::out_of_range("vector::_M_range_check")),
              "kelvane: error: internal error: vector::_M_range_check");
    EXPECT_EQ(line_of(std::runtime_error("")), "kelvane: error: internal error: an exception without a message");
    // An int has no what() to quote, so fixed wording stands in.
    EXPECT_EQ(line_of(42), "kelvane: error: internal error: an exception of an unknown type");
}

#ifdef KELVANE_MULTISTROBES
// What the seeding library reports instead of ending the process.
TEST(TopLevelError, SeedingLibraryRefusalBecomesOneLine) {
    std::string seq = "ACGTACGTACGT";
    std::exception_ptr e;
    try {
        seq_to_multistrobes(4, 20, 5, 21, 70, seq, 0);
    } catch (...) {
        // Holds the exception past the end of the handler, whatever its type; e stays null if
        // nothing is thrown.
        e = std::current_exception();
    }
    // The library's message is matched letter for letter, spelling included.
    EXPECT_EQ(top_level_error(e, "building the index"),
              "kelvane: error: internal error: Multistrobes are just implemeted for order 2.");
}
#endif

}  // namespace

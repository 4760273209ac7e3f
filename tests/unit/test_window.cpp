// The sliding minimum window: fill, moves, ties and the sentinel rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "index.hpp"

namespace {
constexpr uint64_t S = window_sentinel;

// Copies the slots into a vector because gtest's EXPECT_EQ needs both sides comparable, and a
// deque has no equality with a vector.
std::vector<uint64_t> as_vector(const std::deque<uint64_t> &d) { return {d.begin(), d.end()}; }
}  // namespace

// The fill covers indices s up to but not including e, as seen from anchor 0. With s=1 and e=5
// over {9, 4, 7, 4, 4}, the 9 is left out and the first of the three 4s gives min_pos 1, an index
// into the list rather than into the slots.
TEST(MinimumWindow, Fill) {
    struct row {
        const char *what;
        std::vector<uint64_t> hashes;
        int s, e;
        std::vector<uint64_t> slots;
        uint64_t min_val;
        int64_t min_pos;
    };
    const row rows[] = {
        {"leftmost of equal minima", {9, 4, 7, 4, 4}, 1, 5, {4, 7, 4, 4}, 4, 1},
        {"sentinel past the end", {5, 3}, 1, 4, {3, S, S}, 3, 1},
        {"only sentinels leave -1", {5, 3}, 2, 5, {S, S, S}, S, -1},
        {"minimum at the back", {8, 7, 6, 5}, 0, 4, {8, 7, 6, 5}, 5, 3},
    };
    for (const row &r : rows) {
        min_window w;
        w.min_val = 0;  // must be reset by the fill
        w.min_pos = 77;
        fill_window(w, r.hashes, r.s, r.e);
        EXPECT_EQ(as_vector(w.slots), r.slots) << r.what;
        EXPECT_EQ(w.min_val, r.min_val) << r.what;
        EXPECT_EQ(w.min_pos, r.min_pos) << r.what;
    }
}

// Each row is one move from anchor i to i + 1: the front slot, index i + s, drops out and new_val
// enters at index i + e. When nothing but sentinels remain, the expected position is min(i + s, N
// - 1): with i=5, s=4, N=10 that is 9, and with i=0, s=20, N=10 it is capped at 9.
TEST(MinimumWindow, Update) {
    struct row {
        const char *what;
        std::deque<uint64_t> slots;
        uint64_t min_val;
        int64_t min_pos;
        uint64_t new_val;
        int s, e, i, N;
        std::vector<uint64_t> want_slots;
        uint64_t want_val;
        int want_pos;
    };
    // Slot j of a window at anchor i stands for index i + s + j.
    const row rows[] = {
        {"larger new value keeps the minimum", {5, 2, 7}, 2, 11, 9, 10, 13, 0, 100, {2, 7, 9}, 2, 11},
        {"equal new value does not move it", {5, 2, 7}, 2, 11, 2, 10, 13, 0, 100, {2, 7, 2}, 2, 11},
        {"smaller new value takes over at i + e", {5, 2, 7}, 2, 11, 1, 10, 13, 0, 100, {2, 7, 1}, 1, 13},
        {"popped minimum: rescan finds the leftmost tie", {2, 4, 3, 3}, 2, 10, 3, 10, 14, 0, 100, {4, 3, 3, 3}, 3, 12},
        {"popped minimum: rescan may pick the new value", {2, 4, 5}, 2, 15, 1, 10, 13, 5, 100, {4, 5, 1}, 1, 18},
        {"all-sentinel rescan inside the list", {S, S, S}, S, 3, S, 3, 6, 0, 100, {S, S, S}, S, 3},
        {"all-sentinel rescan at the end", {4, S, S}, 4, 9, S, 4, 7, 5, 10, {S, S, S}, S, 9},
        {"all-sentinel rescan after the fill's -1", {S, S}, S, -1, S, 20, 22, 0, 10, {S, S}, S, 9},
    };
    for (const row &r : rows) {
        // Working copies, since the rows are const and update_window changes the slots, value and
        // position in place.
        std::deque<uint64_t> slots = r.slots;
        uint64_t val = r.min_val;
        int64_t pos = r.min_pos;
        update_window(slots, val, pos, r.new_val, r.s, r.e, r.i, r.N);
        EXPECT_EQ(as_vector(slots), r.want_slots) << r.what;
        EXPECT_EQ(val, r.want_val) << r.what;
        EXPECT_EQ(pos, r.want_pos) << r.what;
    }
}

// Walks windows over lists full of ties and sentinels and checks every step
// against a direct scan of the covered indices.
TEST(MinimumWindow, WalkMatchesDirectScan) {
    // The fixed seed makes a failing walk repeatable.
    std::mt19937_64 rng(12345);
    struct shape { int s, e, N; };
    // The shapes include width 1, and windows that run past the list from the start, such as e=40
    // with N=35.
    const shape shapes[] = {{0, 1, 30}, {0, 5, 40}, {3, 9, 50}, {7, 8, 20}, {10, 40, 35}, {2, 6, 4}};
    for (const shape &sh : shapes) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<uint64_t> H(static_cast<size_t>(sh.N));
            for (auto &h : H) h = rng() % 8 == 0 ? S : rng() % 4;  // many ties, some sentinel values
            min_window w;
            fill_window(w, H, sh.s, sh.e);
            for (int a = 0; a < sh.N; ++a) {
                uint64_t want_val = S;
                // Position expected if the scan finds no real value: -1 straight after the fill,
                // later the index dropped by the last move, which had anchor a - 1, capped at the
                // last list index.
                int want_pos = a == 0 ? -1 : std::min(a - 1 + sh.s, sh.N - 1);
                for (int j = a + sh.s; j < a + sh.e; ++j) {
                    const uint64_t v = j < sh.N ? H[static_cast<size_t>(j)] : S;
                    // Strict comparison keeps the leftmost tie and never lets a sentinel replace
                    // the default position.
                    if (v < want_val) {
                        want_val = v;
                        want_pos = j;
                    }
                }
                // ASSERT stops at the first mismatch, because every later step builds on this same
                // window.
                ASSERT_EQ(w.slots.size(), static_cast<size_t>(sh.e - sh.s));
                ASSERT_EQ(w.min_val, want_val) << "anchor " << a << " s " << sh.s << " e " << sh.e;
                ASSERT_EQ(w.min_pos, want_pos) << "anchor " << a << " s " << sh.s << " e " << sh.e;
                // Index entering as the anchor moves from a to a + 1; beyond the list the sentinel
                // is fed in, so the width stays e - s.
                const int next = a + sh.e;
                update_window(w.slots, w.min_val, w.min_pos, next < sh.N ? H[static_cast<size_t>(next)] : S,
                              sh.s, sh.e, a, sh.N);
            }
        }
    }
}

// The sliding minimum window shared by minstrobes and hybridstrobes.
#include "index.hpp"

#include <algorithm>

void fill_window(min_window &w, const std::vector<uint64_t> &hashes, int s, int e) {
    w.slots.clear();
    w.min_val = window_sentinel;
    w.min_pos = -1;
    const int64_t N = static_cast<int64_t>(hashes.size());
    for (int64_t j = s; j < e; ++j) {
        const uint64_t v = (j >= 0 && j < N) ? hashes[static_cast<size_t>(j)] : window_sentinel;
        w.slots.push_back(v);
        // strict: the leftmost equal value stays the minimum
        if (v < w.min_val) {
            w.min_val = v;
            w.min_pos = j;
        }
    }
}

void update_window(std::deque<uint64_t> &slots, uint64_t &min_val, int64_t &min_pos, uint64_t new_val,
                   int s, int e, int64_t i, int64_t N) {
    const uint64_t popped = slots.front();
    slots.pop_front();
    slots.push_back(new_val);
    if (popped != min_val) {
        if (new_val < min_val) {
            min_val = new_val;
            min_pos = i + e;
        }
        return;
    }
    // The minimum left the window: scan it again from the front.
    const int64_t first = i + s;
    min_val = window_sentinel;
    min_pos = std::min<int64_t>(first, N - 1);
    int64_t j = 0;
    for (const uint64_t v : slots) {
        if (v < min_val) {
            min_val = v;
            min_pos = first + 1 + j;
        }
        ++j;
    }
}

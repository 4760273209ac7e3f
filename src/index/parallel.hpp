// A small fork-join helper on standard threads (the index module links no
// threading runtime of its own).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Runs fn(t) for t = 0 .. n_threads - 1, t = 0 on the calling thread, and
// waits for all of them. An exception (out of memory) would end the process
// if it left a thread, so the first one is thrown again after the join.
template <class F>
void run_on_threads(int n_threads, F fn) {
    std::mutex m;
    std::exception_ptr failure;
    const auto guarded = [&](int t) {
        try {
            fn(t);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    try {
        for (int t = 1; t < n_threads; ++t) workers.emplace_back(guarded, t);
    } catch (...) {
        // a thread that cannot be started: those running finish first
        for (auto &w : workers) w.join();
        throw;
    }
    guarded(0);
    for (auto &w : workers) w.join();
    if (failure) std::rethrow_exception(failure);
}

// Runs fn(i) for every i in [0, count) on up to n_threads threads, handing
// out the indices one by one.
template <class F>
void parallel_for_each(int n_threads, size_t count, F fn) {
    std::atomic<size_t> next{0};
    const int used = static_cast<int>(std::min<size_t>(static_cast<size_t>(n_threads < 1 ? 1 : n_threads), count ? count : 1));
    run_on_threads(used, [&](int) {
        for (size_t i = next++; i < count; i = next++) fn(i);
    });
}

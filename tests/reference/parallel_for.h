// Independent checks of many colours spread over every core: each thread
// takes the next block of indices as it finishes the last.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

template <class Fn>
void ParallelFor(size_t count, size_t block, const Fn& fn) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t first; (first = next.fetch_add(block)) < count;)
            for (size_t i = first; i < std::min(count, first + block); ++i) fn(i);
    };
    std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (std::thread& t : threads) t = std::thread(work);
    work();
    for (std::thread& t : threads) t.join();
}

#include "work_threads.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define DITHER_NO_THREADS 1
#else
#include <sched.h>

#include <thread>
#endif

namespace {

// Threads at work in calls that take the default, callers included.
std::atomic<unsigned> sharing_default{0};

// The threads of one call: taken from the shared default when the caller
// asked for it, and given back.
struct Team {
    unsigned size;
    bool from_default;

    Team(unsigned threads, uint64_t useful) : from_default(threads == 0) {
        const unsigned most = static_cast<unsigned>(std::min<uint64_t>(useful, kMaxThreads));
        if (!from_default) {
            size = std::max(1u, std::min(threads, most));
            return;
        }
        const unsigned cores = UsableCores();
        unsigned busy = sharing_default.load();
        do {
            size = std::max(1u, std::min(most, busy < cores ? cores - busy : 0));
        } while (!sharing_default.compare_exchange_weak(busy, busy + size));
    }
    ~Team() {
        if (from_default) sharing_default -= size;
    }
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;
};

}  // namespace

void ForEachPiece(uint64_t count, uint64_t grain, unsigned threads,
                  const std::function<void(uint64_t first, uint64_t end)>& fn) {
    if (count == 0) return;
    grain = std::max<uint64_t>(grain, 1);
    const uint64_t pieces = (count - 1) / grain + 1;
    const Team team(threads, pieces);
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        try {
            for (uint64_t piece; !failed.load(std::memory_order_relaxed) &&
                                 (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;)
                fn(piece * grain, std::min(count, (piece + 1) * grain));
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_lock);
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };
#ifndef DITHER_NO_THREADS
    std::vector<std::thread> started;
    try {
        started.reserve(team.size - 1);
        for (unsigned i = 1; i < team.size; ++i) started.emplace_back(work);
    } catch (...) {
        // A thread the system will not start leaves its share to the others.
    }
    work();
    for (std::thread& thread : started) thread.join();
#else
    work();
#endif
    if (failure) std::rethrow_exception(failure);
}

unsigned UsableCores() {
#ifdef DITHER_NO_THREADS
    return 1;
#else
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
#endif
}

unsigned ThreadsFromEnvironment() {
    const char* value = std::getenv("OMP_NUM_THREADS");
    if (!value) return 0;
    while (std::isspace(static_cast<unsigned char>(*value))) ++value;
    unsigned long n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*value)) && n <= kMaxThreads; ++value) n = n * 10 + (*value - '0');
    return static_cast<unsigned>(std::min<unsigned long>(n, kMaxThreads));
}

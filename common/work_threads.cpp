#include "work_threads.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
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
        // One piece needs no count of cores (nor the files read for it).
        const unsigned cores = most <= 1 ? 1 : UsableCores();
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
                  const std::function<void(uint64_t first, uint64_t end)>& fn, Progress* progress, uint64_t units) {
    if (count == 0) return;
    grain = std::max<uint64_t>(grain, 1);
    const uint64_t pieces = (count - 1) / grain + 1;
    const Team team(threads, pieces);
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> finished{0};  // items, counted only for progress
    std::atomic<bool> failed{false};
    bool stopped = false;
    std::exception_ptr failure;
    std::mutex failure_lock;
    if (progress && !progress->tell) progress = nullptr;
    // Tells the caller how far the step has come; false once it said stop.
    const auto tell = [&] {
        const uint64_t done = progress->done + static_cast<uint64_t>(static_cast<double>(units) *
                                                                    static_cast<double>(finished.load()) / count);
        if (progress->tell(progress->data, std::min(done, progress->done + units), progress->total) == 0) return true;
        stopped = true;
        failed = true;
        return false;
    };
    auto work = [&](bool caller) {
        try {
            for (uint64_t piece; !failed.load(std::memory_order_relaxed) &&
                                 (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
                const uint64_t first = piece * grain, end = std::min(count, (piece + 1) * grain);
                fn(first, end);
                if (!progress) continue;
                finished += end - first;
                if (caller && !tell()) break;
            }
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
        for (unsigned i = 1; i < team.size; ++i) started.emplace_back(work, false);
    } catch (...) {
        // A thread the system will not start leaves its share to the others.
    }
    work(true);
    for (std::thread& thread : started) thread.join();
#else
    work(true);
#endif
    if (failure) std::rethrow_exception(failure);
    // The last pieces may have ended on other threads: the step's end is told too.
    if (progress && !stopped) tell();
    if (stopped) throw StoppedByCaller{};
    if (progress) progress->done += units;
}

namespace {

// The CPUs a quota of `quota` per `period` keeps busy, rounded up: 1.5 CPUs
// keep two threads busy three quarters of the time. 0 for no quota.
unsigned QuotaCpus(const std::string& quota, const std::string& period) {
    if (quota.empty() || quota == "max" || quota[0] == '-' || period.empty()) return 0;
    const unsigned long long q = std::strtoull(quota.c_str(), nullptr, 10);
    const unsigned long long p = std::strtoull(period.c_str(), nullptr, 10);
    if (q == 0 || p == 0) return 0;
    return static_cast<unsigned>(std::min<unsigned long long>((q + p - 1) / p, kMaxThreads));
}

std::string FirstWord(const std::string& path, size_t skip = 0) {
    std::ifstream file(path);
    std::string word;
    for (size_t i = 0; i <= skip && file >> word;) ++i;
    return file ? word : std::string();
}

bool HasItem(const std::string& list, const std::string& item) {
    std::istringstream items(list);
    for (std::string one; std::getline(items, one, ',');)
        if (one == item) return true;
    return false;
}

// The folders of a cgroup and of each group above it, as mounted: the
// path relative to the mount's root, under prefix + mount point.
std::vector<std::string> GroupFolders(const std::string& prefix, const std::string& point,
                                      const std::string& root, std::string path) {
    if (root != "/" && path.compare(0, root.size(), root) == 0) path.erase(0, root.size());
    else if (root != "/") path.clear();  // another namespace's group: the mount's own is ours
    std::vector<std::string> folders;
    for (;;) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        folders.push_back(prefix + point + path);
        if (path.empty()) break;
        path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    }
    return folders;
}

}  // namespace

unsigned CgroupCpuLimit(const std::string& cgroup_file, const std::string& mountinfo_file, const std::string& prefix) {
    // The process's groups: the unified one ("0::PATH") and the v1 group of
    // the cpu controller ("N:cpu,cpuacct:PATH").
    std::string unified, v1;
    bool has_unified = false, has_v1 = false;
    {
        std::ifstream file(cgroup_file);
        for (std::string line; std::getline(file, line);) {
            const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos) continue;
            const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
            if (line.compare(0, a, "0") == 0 && controllers.empty()) {
                unified = path;
                has_unified = true;
            } else if (HasItem(controllers, "cpu")) {
                v1 = path;
                has_v1 = true;
            }
        }
    }
    unsigned limit = 0;
    const auto take = [&](unsigned cpus) {
        if (cpus > 0 && (limit == 0 || cpus < limit)) limit = cpus;
    };
    // Mount lines: "ID PARENT MAJ:MIN ROOT POINT OPTIONS... - TYPE SOURCE SUPER".
    std::ifstream mounts(mountinfo_file);
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word, type, source, super;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        while (fields >> word && word != "-") {
        }
        if (!(fields >> type >> source >> super)) continue;
        if (type == "cgroup2" && has_unified) {
            for (const std::string& folder : GroupFolders(prefix, point, root, unified))
                take(QuotaCpus(FirstWord(folder + "/cpu.max"), FirstWord(folder + "/cpu.max", 1)));
        } else if (type == "cgroup" && has_v1 && HasItem(super, "cpu")) {
            for (const std::string& folder : GroupFolders(prefix, point, root, v1))
                take(QuotaCpus(FirstWord(folder + "/cpu.cfs_quota_us"), FirstWord(folder + "/cpu.cfs_period_us")));
        }
    }
    return limit;
}

unsigned UsableCores() {
#ifdef DITHER_NO_THREADS
    return 1;
#else
    // Read again at most once a second: a quota may change while a server
    // runs, and the files cost more than a call on a small block.
    static std::atomic<int64_t> read_at{INT64_MIN};
    static std::atomic<unsigned> quota{0};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = read_at.load(std::memory_order_relaxed);
    // Never read yet (INT64_MIN) is due at once; now - INT64_MIN would overflow.
    if ((last == INT64_MIN || now - last >= 1000) &&
        read_at.compare_exchange_strong(last, now, std::memory_order_relaxed))
        quota.store(CgroupCpuLimit("/proc/self/cgroup", "/proc/self/mountinfo", ""), std::memory_order_relaxed);
    unsigned cores;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = std::max(1, CPU_COUNT(&set));
    else
        cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned cpus = quota.load(std::memory_order_relaxed);
    return cpus > 0 ? std::min(cores, cpus) : cores;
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

// The threads the engine works on: started for a call and joined before it
// returns, so that nothing idles or spins between calls and a fork after
// any call is safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The most threads one call runs on.
constexpr unsigned kMaxThreads = 1024;

// fn(first, end) over [0, count) in pieces of `grain` (the last may be
// shorter), taken in turn by up to `threads` threads, the caller's among
// them, so that each takes more as it finishes. threads 0 takes the shared
// default: the usable cores, shared by every call in the process that asks
// for it, so that the threads the engine starts for such calls number at
// most the usable cores less one, however many callers (each call works on
// its caller's thread too). The first exception a piece throws stops the
// others and is rethrown here once all are joined.
//
// With progress, the caller's thread tells it after each piece it takes,
// and once at the end, how far the step has come: progress->done plus the
// step's `units` in proportion to the items finished by every thread. When
// tell returns non-zero the others stop, and StoppedByCaller is thrown once
// all are joined; else the step's units join progress->done.
struct Progress {
    int (*tell)(void* data, uint64_t done, uint64_t total) = nullptr;
    void* data = nullptr;
    uint64_t done = 0;   // the units of the steps finished
    uint64_t total = 0;  // the units of every step known so far
};
struct StoppedByCaller {};

void ForEachPiece(uint64_t count, uint64_t grain, unsigned threads,
                  const std::function<void(uint64_t first, uint64_t end)>& fn, Progress* progress = nullptr,
                  uint64_t units = 0);

// The CPUs this process may use: its affinity, and no more than a CPU
// quota of its control groups allows (cgroup v2's cpu.max, v1's
// cpu.cfs_quota_us), at any level up from its own group, rounded up.
unsigned UsableCores();

// That quota in CPUs, 0 for none: the groups named in cgroup_file (as
// /proc/self/cgroup), found through the mounts of mountinfo_file (as
// /proc/self/mountinfo) under prefix (empty for the system's own).
unsigned CgroupCpuLimit(const std::string& cgroup_file, const std::string& mountinfo_file, const std::string& prefix);

// The threads the programs run on: OMP_NUM_THREADS when it starts with a
// positive number (a list such as "4,2" gives its first; above kMaxThreads,
// kMaxThreads), else 0.
unsigned ThreadsFromEnvironment();

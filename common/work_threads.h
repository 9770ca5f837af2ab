// The threads the engine works on: started for a call and joined before it
// returns, so that nothing idles or spins between calls and a fork after
// any call is safe.
#pragma once

#include <cstdint>
#include <functional>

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
void ForEachPiece(uint64_t count, uint64_t grain, unsigned threads,
                  const std::function<void(uint64_t first, uint64_t end)>& fn);

unsigned UsableCores();

// The threads the programs run on: OMP_NUM_THREADS when it starts with a
// positive number (a list such as "4,2" gives its first; above kMaxThreads,
// kMaxThreads), else 0.
unsigned ThreadsFromEnvironment();

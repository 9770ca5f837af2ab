// How the row loop divides an image between its workers.
#pragma once

#include <cstdint>

struct RowBlock {
    uint32_t first;
    uint32_t count;
};

// One contiguous block per worker, in worker order, covering every row once;
// the first height % workers workers take one row more. Fixed before the loop
// so that no worker waits on another.
constexpr RowBlock RowBlockFor(uint32_t height, uint32_t workers, uint32_t worker) {
    uint32_t q = height / workers;
    uint32_t r = height % workers;
    if (worker < r) return {worker * (q + 1), q + 1};
    return {worker * q + r, q};
}

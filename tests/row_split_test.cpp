#include <vector>

#include <gtest/gtest.h>

#include "row_split.h"

namespace {

TEST(RowSplit, TenRowsOnFourWorkers) {
    const RowBlock expected[] = {{0, 3}, {3, 3}, {6, 2}, {8, 2}};
    for (uint32_t t = 0; t < 4; ++t) {
        RowBlock block = RowBlockFor(10, 4, t);
        EXPECT_EQ(block.first, expected[t].first) << "worker " << t;
        EXPECT_EQ(block.count, expected[t].count) << "worker " << t;
    }
}

// Every row exactly once, blocks in worker order, the first height % T one
// row longer; surplus workers (fewer rows than workers) get empty blocks.
TEST(RowSplit, BlocksCoverEveryRowOnceInWorkerOrder) {
    for (uint32_t height = 0; height <= 40; ++height) {
        for (uint32_t workers = 1; workers <= 17; ++workers) {
            uint32_t next = 0;
            for (uint32_t t = 0; t < workers; ++t) {
                RowBlock block = RowBlockFor(height, workers, t);
                EXPECT_EQ(block.first, next);
                EXPECT_EQ(block.count, height / workers + (t < height % workers ? 1u : 0u));
                next = block.first + block.count;
            }
            EXPECT_EQ(next, height) << height << " rows on " << workers;
        }
    }
}

}  // namespace

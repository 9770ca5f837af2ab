// The strategies read tables that the driver fills before its row loop; the
// unit tests fill them the same way once, before any test runs.
#include <gtest/gtest.h>

#include "gamma_palette.h"

int main(int argc, char** argv) {
    // The gamma-linear programs' setup step: luma, then pal_g.
    for (unsigned i = 0; i < 16; ++i) SetupLinearPalette(i);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

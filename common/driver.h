// The command line every converter shares; the work itself is in
// image_file.h, row_loop.h and write_file.h.
#pragma once

#include "image_file.h"
#include "row_loop.h"
#include "strategy.h"
#include "strategy_registry.h"
#include "write_file.h"

// The whole program of the registry's row `info`: `PROGRAM [-p PALETTE]
// INPUT.png OUTPUT.png`, and -h/--help and --version. Returns the exit status.
int RunDriver(int argc, char** argv, const StrategyInfo& info, const Strategy& strategy);

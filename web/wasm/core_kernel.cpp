// Which search kernel this build of the core runs, for the page's test: the
// SIMD core must run the SIMD kernels, not only be compiled with SIMD.
#include "wide_kernels.h"

extern "C" const char* od_core_kernel(void) { return KernelName(WidestKernel()); }

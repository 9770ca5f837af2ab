#include "wide_kernels.h"

Kernel WidestKernel() {
#ifdef DITHER_WIDE_KERNELS
    static const Kernel widest = __builtin_cpu_supports("avx512f") &&
                                         __builtin_cpu_supports("avx512dq") &&
                                         __builtin_cpu_supports("avx512vl")
                                     ? Kernel::kAvx512
                                     : Kernel::kPortable;
    return widest;
#else
    return Kernel::kPortable;
#endif
}

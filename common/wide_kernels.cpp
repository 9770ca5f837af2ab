#include "wide_kernels.h"

Kernel WidestKernel() {
#if defined(DITHER_WIDE_KERNELS)
    static const Kernel widest = __builtin_cpu_supports("avx512f") &&
                                         __builtin_cpu_supports("avx512dq") &&
                                         __builtin_cpu_supports("avx512vl")
                                     ? Kernel::kAvx512
                                     : Kernel::kPortable;
    return widest;
#elif defined(DITHER_SIMD128)
    return Kernel::kSimd128;
#else
    return Kernel::kPortable;
#endif
}

const char* KernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::kAvx512: return "avx512";
        case Kernel::kSimd128: return "simd128";
        default: return "portable";
    }
}

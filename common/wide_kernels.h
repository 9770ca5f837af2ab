// The forms of the strategies' inner trial loops: a portable one, one that
// scores eight trials at once with AVX-512 (in the *_avx512.cpp files, on
// the helpers of wide_kernels_avx512.h), and one that scores two at once
// with WebAssembly's 128-bit SIMD (*_simd128.cpp, wide_kernels_simd128.h).
// Each lane performs the portable loop's IEEE operations in the same order,
// so every form gives the same doubles. AVX-512 is chosen at run time where
// the CPU has it, so the build runs on any x86-64 machine; the SIMD form is
// compiled into the page's SIMD core alone, which the page loads where the
// browser has SIMD.
#pragma once

#include <cstdint>

// -DDITHER_PORTABLE_ONLY builds the portable form alone, as on other CPUs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(DITHER_PORTABLE_ONLY)
#define DITHER_WIDE_KERNELS 1
#define DITHER_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2")))
#endif
#if defined(__wasm_simd128__) && !defined(DITHER_PORTABLE_ONLY)
#define DITHER_SIMD128 1
#endif

enum class Kernel { kPortable, kAvx512, kSimd128 };

// kAvx512 where this CPU has AVX-512 F, DQ and VL, kSimd128 in a WebAssembly
// build with SIMD, kPortable elsewhere.
Kernel WidestKernel();

// The name of a kernel, as reports print it.
const char* KernelName(Kernel kernel);

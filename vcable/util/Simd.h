/*
 * Wider vector code chosen when the program runs: the build targets every
 * x86-64, and the loops that gain from AVX2 (the remote_bitbang characters
 * of long shifts, on both ends) take it where the processor has it.
 */
#ifndef ZEL_UTIL_SIMD_H
#define ZEL_UTIL_SIMD_H

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZEL_AVX2_TARGET 1
#include <immintrin.h>
#endif

namespace zel {

/* True when AVX2 code may run here. */
inline bool cpuHasAvx2() {
#if defined(ZEL_AVX2_TARGET)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

} // namespace zel

#endif

// Which instructions the per-frame work may use. Where the compiler can build
// a function for AVX2 beside the rest (GCC and Clang on x86), the scalings of
// a capture and L2 Norm's sum take AVX2 on processors that have it; the
// build's baseline gives the same bytes, and the tests run both.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VANTREL_AVX2 1
#endif

enum class Instructions {
    Widest,    // AVX2 where the processor has it
    Baseline,  // the build's baseline only
};

// Whether `instructions` let the work take AVX2 on this processor.
inline bool avx2_allowed(Instructions instructions)
{
#ifdef VANTREL_AVX2
    static const bool present = __builtin_cpu_supports("avx2");
    return instructions == Instructions::Widest && present;
#else
    (void)instructions;
    return false;
#endif
}

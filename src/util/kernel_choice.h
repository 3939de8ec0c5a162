// How the stages choose their kernels. Every SIMD kernel dispatches on each
// call, through Highway, to the best target it compiled that the CPU
// supports (or to the one a test pins). The stages that keep a complete
// scalar reference path beside their SIMD kernels (the responses and the
// matcher) hold both as tables of the same shape and read this one
// process-wide switch to choose between them.
#ifndef ORV_UTIL_KERNEL_CHOICE_H
#define ORV_UTIL_KERNEL_CHOICE_H

namespace orv {

// Puts the responses and the matcher on their scalar references (true) or
// back on the SIMD kernels (false), for comparisons and benchmarks. Safe to
// call from any thread; calls already running finish on the kernels they
// started with.
void useReferenceKernels(bool reference) noexcept;

// Whether the scalar references were asked for.
bool referenceKernelsRequested() noexcept;

}  // namespace orv

#endif  // ORV_UTIL_KERNEL_CHOICE_H

// The instruction floor of the response stage and of the preprocessing: how
// many multiply instructions and vector µops the AVX2 kernels execute for
// one image, and what they cost at this CPU's measured throughput; and the
// encoder's and the magnitudes' divides and square roots.
#ifndef ORV_BENCH_MULTIPLY_FLOOR_H
#define ORV_BENCH_MULTIPLY_FLOOR_H

#include <cstdint>
#include <functional>
#include <string>

#include "orv.h"

namespace orv::bench {

// Vector instructions of 8 lanes: 16-bit multiply-adds (vpmaddwd) in the
// horizontal sums, 32-bit multiplies (vpmulld) in the vertical pass, and
// every vector µop of each pass's inner loop that executes on the vector
// ALUs (multiplies, adds, shifts, permutes; loads and stores, which have
// ports of their own, are left out).
struct ResponseMultiplies {
  double multiplyAdds = 0.0;
  double wideMultiplies = 0.0;
  double horizontalUops = 0.0;
  double verticalUops = 0.0;
};

// Counted from the loop structure of the AVX2 or the AVX3_DL kernels and the
// bank's factors and traits, for one width x height image of the context's
// geometry. On AVX3_DL the multiply-adds are fused dot products (vpdpwssd)
// and most vectors have 16 lanes.
enum class ResponseTarget { kAvx2, kAvx3Dl };
ResponseMultiplies countResponseMultiplies(const ExtractorContext& context, ResponseTarget target);

// The same for the preprocessing passes of one image with the context's
// settings (contrast stretch, then the local normalisation): per pass the
// vector ALU µops the AVX2 kernels execute and the 8-lane divides and
// square roots, which go to a unit of their own. The histogram of the
// stretch is a scalar loop of memory increments and not counted.
struct PreprocessPass {
  const char* name;
  double uops = 0.0;
  double divides = 0.0;
  double roots = 0.0;
};
struct PreprocessUops {
  PreprocessPass map{"level map"};
  PreprocessPass columns{"column sums"};
  PreprocessPass rows{"row sums"};
  PreprocessPass moments{"moments"};
  PreprocessPass variances{"variances"};
  PreprocessPass spreads{"spreads"};
  PreprocessPass gains{"gains"};
  PreprocessPass output{"output"};
};
PreprocessUops countPreprocessUops(const ExtractorContext& context);

// Nanoseconds per instruction at full throughput, timed here on
// independent chains; 0 where the CPU or the build has no AVX2.
double nanosecondsPerMultiplyAdd();
double nanosecondsPerWideMultiply();
// The same for a 32-bit add (vpaddd): the CPU's vector ALU issue rate.
double nanosecondsPerVectorAdd();
// The same for 8-lane single-precision divides (vdivps) and square roots
// (vsqrtps), which the normalisation's gains take.
double nanosecondsPerDivide();
double nanosecondsPerSquareRoot();
// The same for 4-lane double-precision divides (vdivpd) and square roots
// (vsqrtpd), which the encoder and the magnitudes take.
double nanosecondsPerDoubleDivide();
double nanosecondsPerDoubleSquareRoot();

// The work of the AVX2 encoder and magnitude kernels on the divide and
// square root unit for one image of the context's geometry, in 4-lane
// instructions: the relative magnitudes' and the similarities' divides, and
// the magnitudes' roots (the points left over by the 4-lane groups take
// scalar ones, not counted).
struct DividerWork {
  double encodeDivides = 0.0;
  double magnitudeRoots = 0.0;
};
DividerWork countDividerWork(const ExtractorContext& context);

// The same for the 512-bit instructions of the AVX3_DL kernels: the fused
// 16-bit dot product (vpdpwssd), the 32-bit multiply and add; 0 where the
// CPU or the build has no AVX-512 with VNNI.
double nanosecondsPerDotProduct512();
double nanosecondsPerMultiply512();
double nanosecondsPerAdd512();

// Prints the counts, their time and the share of the measured response
// stage and preprocessing at both geometries, from the run's times by benchmark name, when
// the AVX2 kernels ran (on an AVX-512 CPU, --simd_target=AVX2 runs them),
// and those of the response stage when the AVX3_DL kernels ran.
void printMultiplyFloor(const std::function<double(const std::string&)>& nanoseconds);

}  // namespace orv::bench

#endif  // ORV_BENCH_MULTIPLY_FLOOR_H

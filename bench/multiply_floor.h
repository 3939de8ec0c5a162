// The multiplier-time floor of the response stage: how many multiply
// instructions the AVX2 response kernels execute for one image, and what
// they cost at this CPU's measured throughput.
#ifndef ORV_BENCH_MULTIPLY_FLOOR_H
#define ORV_BENCH_MULTIPLY_FLOOR_H

#include <cstdint>
#include <functional>
#include <string>

#include "orv.h"

namespace orv::bench {

// Vector multiply instructions of 8 lanes: 16-bit multiply-adds
// (vpmaddwd) in the horizontal sums, 32-bit multiplies (vpmulld) in the
// vertical pass.
struct ResponseMultiplies {
  double multiplyAdds = 0.0;
  double wideMultiplies = 0.0;
};

// Counted from the loop structure of the AVX2 kernels and the bank's factors
// and traits, for one width x height image of the context's geometry.
ResponseMultiplies countResponseMultiplies(const ExtractorContext& context);

// Nanoseconds per instruction at full throughput, timed here on
// independent chains; 0 where the CPU or the build has no AVX2.
double nanosecondsPerMultiplyAdd();
double nanosecondsPerWideMultiply();

// Prints the counts, their time and the share of the measured response
// stage at both geometries, from the run's times by benchmark name.
void printMultiplyFloor(const std::function<double(const std::string&)>& nanoseconds);

}  // namespace orv::bench

#endif  // ORV_BENCH_MULTIPLY_FLOOR_H

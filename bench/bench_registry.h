// Registration of the benchmark families, in the order they run.
#ifndef ORV_BENCH_BENCH_REGISTRY_H
#define ORV_BENCH_BENCH_REGISTRY_H

#include <functional>
#include <string>

namespace orv::bench {

// "family/variant", the name of one registered benchmark.
inline std::string benchmarkName(const char* family, const std::string& variant) {
  std::string name(family);
  name += '/';
  name += variant;
  return name;
}

void registerExtractBenchmarks();
void registerStageBenchmarks();
void registerMatchBenchmarks();
void registerGalleryBenchmarks();
// OpenCV's dense filtering with the same kernels; built only with OpenCV
// (ORV_BENCH_OPENCV).
void registerOpenCvBenchmarks();
// Adds galleries of 10^5 and 10^6 templates to the 10^4 of a default run.
void enableFullGallerySizes();
// The gallery searches as shares of the streaming read, from the run's times.
void printGalleryShares(const std::function<double(const std::string&)>& nanoseconds);

}  // namespace orv::bench

#endif  // ORV_BENCH_BENCH_REGISTRY_H

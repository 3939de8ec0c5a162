// Registration of the benchmark families, in the order they run.
#ifndef ORV_BENCH_BENCH_REGISTRY_H
#define ORV_BENCH_BENCH_REGISTRY_H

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

}  // namespace orv::bench

#endif  // ORV_BENCH_BENCH_REGISTRY_H

// Registration of the benchmark families, in the order they run.
#ifndef ORV_BENCH_BENCH_REGISTRY_H
#define ORV_BENCH_BENCH_REGISTRY_H

namespace orv::bench {

void registerExtractBenchmarks();
void registerStageBenchmarks();
void registerMatchBenchmarks();

}  // namespace orv::bench

#endif  // ORV_BENCH_BENCH_REGISTRY_H

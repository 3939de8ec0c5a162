// orv_bench: Google Benchmark runs followed by the ratios between them, all
// measured in this one run. --check_targets makes a missed target fail.
#include <benchmark/benchmark.h>
#include <hwy/targets.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "match/match_kernels.h"
#include "multiply_floor.h"

namespace orv::bench {
namespace {

// The console output, plus the real time per iteration of every run, in
// nanoseconds, by benchmark name (medians when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      nanoseconds_[run.run_name.str()] = run.GetAdjustedRealTime() * nanosecondsPer(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // 0 when the run is missing.
  double nanoseconds(const std::string& name) const {
    const auto it = nanoseconds_.find(name);
    return it == nanoseconds_.end() ? 0.0 : it->second;
  }

 private:
  static double nanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1.0;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kSecond:
        return 1e9;
    }
    return 1.0;
  }

  std::map<std::string, double> nanoseconds_;
};

// speed-up = time(baseline) / time(subject). A target of 0 is for
// information only; a negative target -t means "subject at most t times
// slower", that is speed-up >= 1 / t.
struct Ratio {
  const char* what;
  const char* baseline;
  const char* subject;
  double target;
};

constexpr Ratio kRatios[] = {
    {"OrvExtract 128x128 vs direct 2-D responses", "DirectResponses/128", "OrvExtract/128", 100.0},
    {"OrvExtract 256x256 vs direct 2-D responses", "DirectResponses/256", "OrvExtract/256", 0.0},
    {"OrvExtract 128x128 vs OpenCV filter2D", "OpenCvFilter2D/128", "OrvExtract/128", 0.0},
    {"OrvExtract 256x256 vs OpenCV filter2D", "OpenCvFilter2D/256", "OrvExtract/256", 0.0},
    {"OrvExtract 128x128 vs OpenCV sepFilter2D", "OpenCvSepFilter2D/128", "OrvExtract/128", 0.0},
    {"OrvExtract 256x256 vs OpenCV sepFilter2D", "OpenCvSepFilter2D/256", "OrvExtract/256", 0.0},
    {"response stage 128x128, fastest vs scalar", "ResponsesScalar/128", "Responses/128", 3.0},
    {"response stage 256x256, fastest vs scalar", "ResponsesScalar/256", "Responses/256", 0.0},
    {"OrvExtract 128x128, fastest vs scalar", "OrvExtractScalar/128", "OrvExtract/128", 10.0},
    {"OrvExtract 256x256, fastest vs scalar", "OrvExtractScalar/256", "OrvExtract/256", 0.0},
    {"preprocessing 128x128, fastest vs scalar", "PreprocessScalar/128", "Preprocess/128", 3.0},
    {"preprocessing 256x256, fastest vs scalar", "PreprocessScalar/256", "Preprocess/256", 0.0},
    {"OrvMatch aligned vs table lookup", "TableLookup/aligned", "OrvMatch/aligned", 10.0},
    {"OrvMatch unaligned vs table lookup", "TableLookup/unaligned", "OrvMatch/unaligned", 10.0},
    {"OrvMatch aligned vs plain XOR+popcount", "PlainPopcount/aligned", "OrvMatch/aligned", -1.5},
    {"OrvMatch unaligned vs plain XOR+popcount", "PlainPopcount/unaligned", "OrvMatch/unaligned",
     -1.5},
    {"OrvMatch aligned, fastest vs scalar", "OrvMatchScalar/aligned", "OrvMatch/aligned", 0.0},
    {"unweighted AVX2 popcount vs table lookup", "TableLookup/aligned", "UnweightedAvx2/aligned",
     0.0},
};

// Prints the table; returns the number of missed targets.
int printRatios(const RatioReporter& reporter) {
  std::printf("\nRatios from this run (real time per call):\n");
  // Highway dispatches to the best target it compiled that the CPU has.
  const std::int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
  std::printf("  SIMD target: %s; matcher: %s\n", hwy::TargetName(targets & -targets),
              agreementSumsTarget());
  int missed = 0;
  for (const Ratio& ratio : kRatios) {
    const double base = reporter.nanoseconds(ratio.baseline);
    const double subject = reporter.nanoseconds(ratio.subject);
    if (base <= 0.0 || subject <= 0.0) continue;
    const double speedUp = base / subject;
    std::printf("  %-46s %8.2fx faster", ratio.what, speedUp);
    if (ratio.target > 0.0) {
      const bool met = speedUp >= ratio.target;
      std::printf("   target >= %.0fx: %s", ratio.target, met ? "met" : "MISSED");
      missed += met ? 0 : 1;
    } else if (ratio.target < 0.0) {
      const double slowDown = subject / base;
      const bool met = slowDown <= -ratio.target;
      std::printf("   (%.2fx the time; target <= %.1fx: %s)", slowDown, -ratio.target,
                  met ? "met" : "MISSED");
      missed += met ? 0 : 1;
    }
    std::printf("\n");
  }
  return missed;
}

// Each stage's time as a share of one OrvExtract call of the same size.
void printStageShares(const RatioReporter& reporter) {
  for (const char* size : {"128", "256"}) {
    const double total = reporter.nanoseconds(std::string("OrvExtract/") + size);
    if (total <= 0.0) continue;
    std::printf("\nStages of OrvExtract %sx%s (%.0f us):\n", size, size, total / 1e3);
    double stages = 0.0;
    for (const char* stage : {"Preprocess", "Responses", "Magnitudes", "Encode"}) {
      const double ns = reporter.nanoseconds(std::string(stage) + "/" + size);
      stages += ns > 0.0 ? ns : 0.0;
      if (ns > 0.0)
        std::printf("  %-12s %8.1f us  %5.1f %%\n", stage, ns / 1e3, 100.0 * ns / total);
    }
    // Each stage is timed on its own, with warm caches: the sum can differ
    // from the whole call, which also allocates and passes between stages.
    if (stages > 0.0)
      std::printf("  %-12s %8.1f us  %5.1f %%\n", "together", stages / 1e3, 100.0 * stages / total);
  }
}

}  // namespace
}  // namespace orv::bench

int main(int argc, char** argv) {
  bool checkTargets = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check_targets") == 0) {
      checkTargets = true;
    } else if (std::strcmp(argv[i], "--gallery_full") == 0) {
      orv::bench::enableFullGallerySizes();
    } else if (std::strncmp(argv[i], "--simd_target=", 14) == 0) {
      // Runs every kernel on the named target (one this build compiled and
      // the CPU has), e.g. AVX2 on an AVX-512 CPU.
      const char* wanted = argv[i] + 14;
      bool found = false;
      for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        if (std::strcmp(hwy::TargetName(target), wanted) != 0) continue;
        hwy::SetSupportedTargetsForTest(target);
        found = true;
      }
      if (!found) {
        std::fprintf(stderr, "unknown or unsupported SIMD target: %s\n", wanted);
        return 1;
      }
    } else if (std::strcmp(argv[i], "--keep_heap") == 0) {
      // glibc then keeps freed memory instead of returning it to the system
      // after every call, so that the next call does not fault its pages in
      // again.
      mallopt(M_MMAP_THRESHOLD, 64 << 20);
      mallopt(M_TRIM_THRESHOLD, 128 << 20);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  orv::bench::registerExtractBenchmarks();
#ifdef ORV_BENCH_OPENCV
  orv::bench::registerOpenCvBenchmarks();
#endif
  orv::bench::registerStageBenchmarks();
  orv::bench::registerMatchBenchmarks();
  orv::bench::registerGalleryBenchmarks();
  orv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const int missed = orv::bench::printRatios(reporter);
  orv::bench::printStageShares(reporter);
  orv::bench::printMultiplyFloor(
      [&reporter](const std::string& name) { return reporter.nanoseconds(name); });
  orv::bench::printGalleryShares(
      [&reporter](const std::string& name) { return reporter.nanoseconds(name); });
  benchmark::Shutdown();
  if (checkTargets && missed > 0) {
    std::printf("%d target(s) missed\n", missed);
    return 1;
  }
  return 0;
}

// Oracle: OpenCV's dense filtering of the preprocessed image with the same
// complex Gabor kernels at the same sizes, on one thread. cv::filter2D
// correlates with each kernel's 2-D arrays (OpenCV picks direct or DFT
// filtering by kernel size); cv::sepFilter2D takes the four products of the
// 1-D factors, the dense form of the separable scheme the library samples.
// Built only where CMake finds OpenCV; this source is compiled
// -O3 -march=native, OpenCV itself is the distribution's build with its own
// run-time dispatch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "api/context.h"
#include "bench_images.h"
#include "bench_registry.h"
#include "gabor/filter_bank.h"
#include "orv.h"
#include "preprocess/preprocess_chain.h"

namespace orv::bench {
namespace {

// One kernel's 2-D arrays and 1-D factors as real values (Q22 / 2^22).
struct FloatKernel {
  cv::Mat real;
  cv::Mat imag;
  cv::Mat horizReal;
  cv::Mat horizImag;
  cv::Mat vertReal;
  cv::Mat vertImag;
};

cv::Mat realValues(const std::int32_t* q22, int rows, int cols) {
  cv::Mat m(rows, cols, CV_32F);
  for (int i = 0; i < rows * cols; ++i) m.at<float>(i) = static_cast<float>(q22[i] / kQ22Scale);
  return m;
}

// The inputs of both oracles: the preprocessed sample image in single
// precision and every kernel of a bank straight from createFilterBank, whose
// kernels still hold their 2-D arrays.
struct OpenCvInput {
  ExtractorContext* context = nullptr;
  ImageBuffer preprocessed;
  cv::Mat image;
  std::vector<FloatKernel> kernels;
  std::string error;

  explicit OpenCvInput(const Geometry& g) : context(createContext(g)) {
    const std::vector<std::uint8_t> raw = loadImage(g.size);
    preprocessed = preprocessImage(context->preprocess, {g.size, g.size, raw.data()});
    cv::Mat(g.size, g.size, CV_8U, preprocessed.pixels.get()).convertTo(image, CV_32F);
    Owned<FilterBank> planes;
    if (createFilterBank(context->firstScale, context->scaleStep, context->scaleCount,
                         context->orientationCount, &planes) != 0) {
      error = "no memory for the 2-D kernels";
      return;
    }
    const std::size_t filters =
        static_cast<std::size_t>(planes->scaleCount) * planes->orientationCount;
    for (std::size_t f = 0; f < filters; ++f) {
      const GaborKernel& k = *planes->kernels[f];
      const int side = k.kernelWidth;
      kernels.push_back(
          {realValues(k.kernelReal.get(), side, side), realValues(k.kernelImag.get(), side, side),
           realValues(k.horizReal.get(), 1, side), realValues(k.horizImag.get(), 1, side),
           realValues(k.vertReal.get(), side, 1), realValues(k.vertImag.get(), side, 1)});
    }
  }
  ~OpenCvInput() { OrvFinal(context); }
  OpenCvInput(const OpenCvInput&) = delete;
  OpenCvInput& operator=(const OpenCvInput&) = delete;
};

// Correlation with zeros outside the image, the kernel centred on the pixel:
// the clipped windows of the direct correlation.
constexpr int kBorder = cv::BORDER_CONSTANT;

void filterAll(const OpenCvInput& in, std::vector<cv::Mat>& real, std::vector<cv::Mat>& imag) {
  for (std::size_t f = 0; f < in.kernels.size(); ++f) {
    cv::filter2D(in.image, real[f], CV_32F, in.kernels[f].real, cv::Point(-1, -1), 0.0, kBorder);
    cv::filter2D(in.image, imag[f], CV_32F, in.kernels[f].imag, cv::Point(-1, -1), 0.0, kBorder);
  }
}

// real = (hR, vR) - (hI, vI) and imag = (hI, vR) + (hR, vI), each pair one
// horizontal and one vertical pass.
void separableAll(const OpenCvInput& in, std::vector<cv::Mat>& real, std::vector<cv::Mat>& imag,
                  cv::Mat& scratch) {
  for (std::size_t f = 0; f < in.kernels.size(); ++f) {
    const FloatKernel& k = in.kernels[f];
    const cv::Point centre(-1, -1);
    cv::sepFilter2D(in.image, real[f], CV_32F, k.horizReal, k.vertReal, centre, 0.0, kBorder);
    cv::sepFilter2D(in.image, scratch, CV_32F, k.horizImag, k.vertImag, centre, 0.0, kBorder);
    real[f] -= scratch;
    cv::sepFilter2D(in.image, imag[f], CV_32F, k.horizImag, k.vertReal, centre, 0.0, kBorder);
    cv::sepFilter2D(in.image, scratch, CV_32F, k.horizReal, k.vertImag, centre, 0.0, kBorder);
    imag[f] += scratch;
  }
}

// Whether the outputs at every sampling point agree with a double-precision
// correlation over the clipped window, within single-precision error (1e-4
// of the largest possible sum, 255 times the kernel's absolute sum).
bool agreesAtSamplingPoints(const OpenCvInput& in, const std::vector<cv::Mat>& real,
                            const std::vector<cv::Mat>& imag) {
  const FilterBank& bank = *in.context->bank;
  const int size = in.image.rows;
  for (std::size_t f = 0; f < in.kernels.size(); ++f) {
    const FloatKernel& k = in.kernels[f];
    const int half = k.real.rows / 2;
    const double bound = 1e-4 * 255.0 * (cv::norm(k.real, cv::NORM_L1) + 1.0);
    for (std::int32_t r = 0; r < bank.rowCount; ++r) {
      for (std::int32_t c = 0; c < bank.columnCount; ++c) {
        const int y = bank.rowY[static_cast<std::size_t>(r)];
        const int x = bank.columnX[static_cast<std::size_t>(c)];
        double sumReal = 0.0;
        double sumImag = 0.0;
        for (int dy = -half; dy <= half; ++dy) {
          if (y + dy < 0 || y + dy >= size) continue;
          for (int dx = -half; dx <= half; ++dx) {
            if (x + dx < 0 || x + dx >= size) continue;
            const double p = in.image.at<float>(y + dy, x + dx);
            sumReal += p * k.real.at<float>(half + dy, half + dx);
            sumImag += p * k.imag.at<float>(half + dy, half + dx);
          }
        }
        if (std::fabs(real[f].at<float>(y, x) - sumReal) > bound ||
            std::fabs(imag[f].at<float>(y, x) - sumImag) > bound)
          return false;
      }
    }
  }
  return true;
}

// Every kernel over the whole image, by filter2D or by sepFilter2D; the
// outputs are checked at the sampling points once before the timing.
void OpenCvBench(benchmark::State& state, Geometry geometry, bool separable) {
  cv::setNumThreads(0);  // OpenCV's own threads off: one core, as OrvExtract
  const OpenCvInput in(geometry);
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  std::vector<cv::Mat> real(in.kernels.size());
  std::vector<cv::Mat> imag(in.kernels.size());
  cv::Mat scratch;
  const auto run = [&] {
    if (separable) {
      separableAll(in, real, imag, scratch);
    } else {
      filterAll(in, real, imag);
    }
  };
  run();
  if (!agreesAtSamplingPoints(in, real, imag)) {
    state.SkipWithError("OpenCV's responses differ from the direct correlation");
    return;
  }
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = cv::getNumThreads();
}

}  // namespace

void registerOpenCvBenchmarks() {
  for (const Geometry& g : {kReference, kLarge}) {
    const std::string size = std::to_string(g.size);
    benchmark::RegisterBenchmark(benchmarkName("OpenCvFilter2D", size).c_str(), OpenCvBench, g,
                                 false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("OpenCvSepFilter2D", size).c_str(), OpenCvBench, g,
                                 true)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace orv::bench

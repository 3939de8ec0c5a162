/*
 * Builds extraction contexts with OrvInit and checks their fields, the arguments that are refused,
 * their memory use and their behaviour when an allocation fails. Accepted contexts are inspected
 * through OrvInfo and also directly through their internal fields, so a change to that layout
 * reaches these tests. Expected values are written out by hand or recomputed here from the
 * arguments, which keeps them independent of the library's own arithmetic. OrvFinal ends each
 * context, either through the smart pointer or by an explicit call where null is a normal result.
 * The allocation test shares a per-thread countdown with the allocator and has to disarm it again
 * after every attempt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "api/context.h"
#include "api/working_memory.h"
#include "orv.h"
#include "util/memory.h"

namespace {

// The library draws its memory from allocateBytes, so a context must go back through OrvFinal; the
// default delete would not match.
struct ContextDeleter {
  void operator()(ExtractorContext* c) const { OrvFinal(c); }
};
using Context = std::unique_ptr<ExtractorContext, ContextDeleter>;

// 8 scales and 16 orientations on a 128 x 128 image, with margins of 8 and steps of 13 both ways.
Context reference() { return Context(OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13)); }

TEST(Lifecycle, ReferenceConfiguration) {
  Context ctx = reference();
  ASSERT_TRUE(ctx);
  // 81 points times 128 filters is 10368 bits, or 1296 bytes.
  EXPECT_EQ(*OrvInfo(ctx.get(), ORV_INFO_TEMPLATE_SIZE), 1296);
  EXPECT_EQ(*OrvInfo(ctx.get(), ORV_INFO_GRID_COLUMNS), 9);
  EXPECT_EQ(*OrvInfo(ctx.get(), ORV_INFO_GRID_ROWS), 9);
  EXPECT_EQ(ctx->pointCount, 81);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(ctx->bank->columnX[i], 8 + 13 * i);
    EXPECT_EQ(ctx->bank->rowY[i], 8 + 13 * i);
  }
  EXPECT_EQ(ctx->preprocess.flattenEnabled, 0);
  EXPECT_EQ(ctx->preprocess.flattenRadius, 4);
  EXPECT_EQ(ctx->preprocess.averageOutputs, 1);
  EXPECT_EQ(ctx->preprocess.normalizeEnabled, 1);
  EXPECT_EQ(ctx->preprocess.normalizeRadius, 4);
  const orv::FilterBank& bank = *ctx->bank;
  EXPECT_EQ(bank.columnCount, 9);
  EXPECT_EQ(bank.rowCount, 9);
  // One kernel for each pair of scale and orientation: 8 * 16.
  EXPECT_EQ(bank.kernels.size(), 128u);
  EXPECT_EQ(bank.columnX[8], 112);
}

// One axis of a grid: the arguments, then the expected number of points and the coordinate of the
// last one.
struct GridCase {
  std::int32_t size, margin, step, count, last;
};

// The margin is kept free at both ends, so coordinates stop at size - margin - 1. With size 128,
// margin 8 and step 13 that limit is 119: (128 - 16 - 1) / 13 + 1 = 9 points, the last at 8 + 8 *
// 13 = 112. The next, 125, would lie inside the image but within the margin. Size 97 with step 10
// lands exactly on its limit, 88.
TEST(Lifecycle, GridCoordinates) {
  const GridCase cases[] = {
      {97, 8, 10, 9, 88}, {128, 8, 14, 8, 106}, {128, 8, 13, 9, 112},
      {1, 0, 1, 1, 0},    {5, 2, 7, 1, 2},
  };
  for (const GridCase& g : cases) {
    // Only the columns vary; height 40 with step 40 and no margin leaves a single row at 0.
    Context ctx(OrvInit(0, 0.5f, 1, 8, g.size, 40, g.margin, 0, g.step, 40));
    ASSERT_TRUE(ctx) << g.size;
    EXPECT_EQ(*OrvInfo(ctx.get(), ORV_INFO_GRID_COLUMNS), g.count) << g.size;
    EXPECT_EQ(ctx->bank->columnX[g.count - 1], g.last) << g.size;
    EXPECT_EQ(*OrvInfo(ctx.get(), ORV_INFO_GRID_ROWS), 1);
  }
}

TEST(Lifecycle, TemplateSizeNotWholeBytes) {
  // 1 scale x 3 orientations x 3 points = 9 bits.
  Context ctx(OrvInit(0, 0.5f, 1, 3, 3, 1, 0, 0, 1, 1));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->pointCount, 3);
  // Such a context is still created and can be queried; -1 marks that it has no template size, and
  // extraction then fails without touching the first byte of the caller's buffer.
  EXPECT_EQ(*OrvInfo(ctx.get(), ORV_INFO_TEMPLATE_SIZE), -1);
  const std::uint8_t pixels[3] = {1, 2, 3};
  std::uint8_t buffer[4] = {7, 7, 7, 7};
  EXPECT_EQ(OrvExtract(ctx.get(), pixels, buffer), -1);
  EXPECT_EQ(buffer[0], 7);
}

TEST(Lifecycle, InfoCodes) {
  Context ctx(OrvInit(-1, 0.25f, 2, 4, 60, 50, 3, 4, 5, 6));
  ASSERT_TRUE(ctx);
  // The grid follows from the arguments: (60 - 6 - 1) / 5 + 1 = 11 columns and (50 - 8 - 1) / 6 +
  // 1 = 7 rows. Each point gives 2 * 4 = 8 bits, hence 77 bytes.
  const struct {
    std::uint32_t code;
    const std::int32_t* field;
    std::int32_t value;
  } cases[] = {
      {ORV_INFO_TEMPLATE_SIZE, &ctx->templateBytes, 11 * 7 * 8 / 8},
      {ORV_INFO_GRID_COLUMNS, &ctx->bank->columnCount, 11},
      {ORV_INFO_GRID_ROWS, &ctx->bank->rowCount, 7},
      {ORV_INFO_IMAGE_WIDTH, &ctx->imageWidth, 60},
      {ORV_INFO_IMAGE_HEIGHT, &ctx->imageHeight, 50},
      {ORV_INFO_ORIENTATIONS, &ctx->orientationCount, 4},
      {ORV_INFO_FIRST_SCALE, &ctx->firstScale, -1},
      {ORV_INFO_SCALES, &ctx->scaleCount, 2},
  };
  for (const auto& c : cases) {
    // Compares addresses, not just values: OrvInfo hands out a pointer into the context itself, so
    // the pointer must not outlive the context.
    EXPECT_EQ(OrvInfo(ctx.get(), c.code), c.field) << c.code;
    EXPECT_EQ(*OrvInfo(ctx.get(), c.code), c.value) << c.code;
  }
  EXPECT_EQ(OrvInfo(ctx.get(), 0x10000u), nullptr);
  EXPECT_EQ(OrvInfo(ctx.get(), 0x10009u), nullptr);
  EXPECT_EQ(OrvInfo(ctx.get(), 0u), nullptr);
  EXPECT_EQ(OrvInfo(nullptr, ORV_INFO_SCALES), nullptr);
  OrvFinal(nullptr);  // does nothing
}

// The arguments of OrvInit in call order, preceded by a label for failure messages. The tables
// fill it by position, so reordering fields changes their meaning.
struct InitArgs {
  const char* what;
  std::int32_t firstScale;
  float scaleStep;
  std::int32_t scales, orientations, width, height, marginX, marginY, stepX, stepY;
};

TEST(Lifecycle, RefusesConfigurationsOutsideTheSupportedRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Several rows aim at 32-bit overflow: 65536 * 32768 is 2^31, a margin of 0x40000000 doubles to
  // 2^31, and 0x10000 * 0x10000 filters would wrap to 0. By contrast, 46340 * 46341 pixels still
  // fit in a signed 32-bit integer, so that row has to fail on the size of the call.
  const InitArgs cases[] = {
      {"zero width", 0, 0.5f, 8, 16, 0, 128, 0, 8, 13, 13},
      {"negative height", 0, 0.5f, 8, 16, 128, -5, 8, 8, 13, 13},
      {"2^31 pixels", 0, 0.5f, 1, 1, 65536, 32768, 8, 8, 13, 13},
      {"no scale", 0, 0.5f, 0, 16, 128, 128, 8, 8, 13, 13},
      {"no orientation", 0, 0.5f, 8, 0, 128, 128, 8, 8, 13, 13},
      {"negative scale step", 0, -0.5f, 8, 16, 128, 128, 8, 8, 13, 13},
      {"NaN scale step", 0, nan, 8, 16, 128, 128, 8, 8, 13, 13},
      {"infinite scale step", 0, inf, 8, 16, 128, 128, 8, 8, 13, 13},
      {"zero stepX", 0, 0.5f, 8, 16, 128, 128, 8, 8, 0, 13},
      {"negative stepY", 0, 0.5f, 8, 16, 128, 128, 8, 8, 13, -1},
      {"negative marginX", 0, 0.5f, 8, 16, 128, 128, -1, 8, 13, 13},
      {"negative marginY", 0, 0.5f, 8, 16, 128, 128, 8, -1, 13, 13},
      {"marginX covers width", 0, 0.5f, 8, 16, 128, 128, 64, 8, 13, 13},
      {"marginY covers height", 0, 0.5f, 8, 16, 128, 128, 8, 64, 13, 13},
      {"huge margin", 0, 0.5f, 1, 1, 128, 128, 0x40000000, 8, 13, 13},
      {"101 columns", 0, 0.5f, 1, 1, 101, 10, 0, 0, 1, 10},
      {"101 rows", 0, 0.5f, 1, 1, 10, 101, 0, 0, 10, 1},
      {"beyond the profiles", 0, 0.5f, 8, 16, 128, 128, 8, 8, 12, 12},
      {"filter count overflow", 0, 0.5f, 0x10000, 0x10000, 128, 128, 8, 8, 200, 200},
      {"kernels of terabytes", 0, 4.0f, 8, 16, 128, 128, 8, 8, 13, 13},
      {"Q22 values overflow", -8, 1.0f, 1, 1, 32, 32, 0, 0, 40, 40},
      {"scale index overflow", 0x7FFFFFFF, 0.0f, 2, 1, 32, 32, 0, 0, 40, 40},
      {"call above ORV_MAX_CALL_BYTES", 0, 0.5f, 8, 16, 46340, 46341, 8, 8, 5792, 5792},
      {"100 columns of pairs", 0, 0.5f, 8, 1, 23000, 23000, 0, 0, 230, 23000},
  };
  for (const InitArgs& a : cases) {
    const auto start = std::chrono::steady_clock::now();
    ExtractorContext* ctx = OrvInit(a.firstScale, a.scaleStep, a.scales, a.orientations, a.width,
                                    a.height, a.marginX, a.marginY, a.stepX, a.stepY);
    EXPECT_EQ(ctx, nullptr) << a.what;
    OrvFinal(ctx);
    // A refusal has to come from checking the arguments, before any costly kernel or table is
    // built; the time limit catches a check that runs too late.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << a.what;
  }
}

TEST(Lifecycle, AcceptsTheEdgesOfTheSupportedRange) {
  // Counterparts of the refused rows: 100 columns pass where 101 do not, and step 13 gives 81
  // points where step 12 would give 100. A scale step of 0 is valid and makes all scales equal.
  const InitArgs cases[] = {
      {"81 points", 0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13},
      {"100 x 1 grid", 0, 0.0f, 1, 1, 100, 1, 0, 0, 1, 1},
      {"1 x 1 image", 0, 0.5f, 1, 1, 1, 1, 0, 0, 1, 1},
      {"scale step 0", 3, 0.0f, 4, 2, 16, 16, 0, 0, 16, 16},
      {"negative first scale", -2, 1.0f, 3, 3, 20, 20, 0, 0, 8, 8},
      {"4096 x 4096 image", 0, 0.5f, 8, 16, 4096, 4096, 8, 8, 510, 510},
  };
  for (const InitArgs& a : cases) {
    Context ctx(OrvInit(a.firstScale, a.scaleStep, a.scales, a.orientations, a.width, a.height,
                        a.marginX, a.marginY, a.stepX, a.stepY));
    EXPECT_TRUE(ctx) << a.what;
  }
}

// The formulas of orv.h, written out here as the header states them,
// against the library's; the reference values are the heap use that the
// benchmark measures (orv_bench's contextBytes and workingBytes).
TEST(Lifecycle, MemoryFormulasOfTheHeader) {
  const struct {
    InitArgs args;
    std::uint64_t contextBytes, workingBytes;  // 0: not measured
  } cases[] = {
      {{"reference", 0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13}, 540408, 1235560},
      {{"256 x 256", 0, 0.5f, 8, 16, 256, 256, 8, 8, 29, 29}, 540408, 2215528},
      {{"wide, few rows", 1, 0.25f, 3, 5, 300, 40, 4, 7, 30, 13}, 0, 0},
      {{"tall", 0, 1.0f, 2, 8, 17, 900, 0, 0, 4, 100}, 0, 0},
      {{"4096 x 4096", 0, 0.5f, 8, 16, 4096, 4096, 8, 8, 510, 510}, 0, 0},
  };
  for (const auto& c : cases) {
    const InitArgs& a = c.args;
    Context ctx(OrvInit(a.firstScale, a.scaleStep, a.scales, a.orientations, a.width, a.height,
                        a.marginX, a.marginY, a.stepX, a.stepY));
    ASSERT_TRUE(ctx) << a.what;
    const std::uint64_t W = a.width, H = a.height, C = ctx->bank->columnCount,
                        R = ctx->bank->rowCount;
    const std::uint64_t P = C * R, S = a.scales, O = a.orientations, F = S * O;
    std::uint64_t widthSum = 0, half = 0;
    for (std::uint64_t s = 0; s < S; ++s) {
      // The scale exponent is rounded to float before it widens to double. Keeping the casts
      // matters because h is rounded up, and a tiny difference in omega could move it by one.
      const double omega = 3.141592653589793 *
                           std::pow(2.0, -static_cast<double>(static_cast<float>(
                                             static_cast<float>(a.firstScale + s) * a.scaleStep)) -
                                             1.0);
      // For the reference, scale 0 has omega = pi / 2 and h = 8, while scale 7 has h = 91, from
      // 90.5 rounded up. The eight widths 2h + 1 add up to 592.
      const auto h = static_cast<std::uint64_t>(std::ceil(12.566370614359172 / omega));
      widthSum += 2 * h + 1;
      half = std::max(half, h);
    }
    const std::uint64_t T = half + 1;
    // Image width and height do not appear, which is why the 128 x 128 and 256 x 256 rows, both
    // with 9 x 9 grids, expect the same 540408 bytes.
    const std::uint64_t context =
        152 + 133 * F + 20 * O * widthSum + 4 * (C + R) + 8 * F * P + 24 * (F + 1) * P;
    // The peak is the largest of three sums. For the reference they are 35328, 1235560 and 104584,
    // so the middle one decides; its inner maximum takes 1050048 over 66564.
    const std::uint64_t working = std::max(
        {2 * W * H + 20 * W,
         W * H + 16 * F * P + 8 * P + 4 * S * P +
             std::max(4 * (W + 1) * (H + 1), 8 * C * H * T + 8 * (O / 2 + 1) * (H + 2 * T) * C),
         W * H + 8 * (F + 1) * P + 36 * F});
    EXPECT_EQ(orv::contextBytesOf(*ctx), context) << a.what;
    EXPECT_EQ(orv::extractionWorkingBytes(orv::memoryShapeOf(*ctx)), working) << a.what;
    if (c.contextBytes != 0) {
      // Ties the formula to a measured figure, so that the header and the library cannot drift
      // together unnoticed.
      EXPECT_EQ(context, c.contextBytes) << a.what;
    }
    if (c.workingBytes != 0) {
      EXPECT_EQ(working, c.workingBytes) << a.what;
    }
  }
}

TEST(Lifecycle, EveryAllocationFailureGivesNullWithoutLeak) {
  // Also resets the allocation counter, so it must come before the probe is built for the count to
  // cover exactly one OrvInit.
  orv::armAllocationFailure(0);
  Context probe = reference();
  ASSERT_TRUE(probe);
  const std::int64_t allocations = orv::allocationCount();
  // Guards against a count near zero, with which the loop below would pass while testing almost
  // nothing.
  EXPECT_GT(allocations, 128 * 6);
  for (std::int64_t k = 1; k <= allocations; ++k) {
    orv::armAllocationFailure(k);
    // These must remain the arguments of reference(), since the range of k was counted with them.
    // A null result for every k means that no allocation in OrvInit is optional.
    ExtractorContext* ctx = OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
    // Disarms at once, so that a countdown that has not run out cannot hit a later allocation.
    orv::armAllocationFailure(0);
    EXPECT_EQ(ctx, nullptr) << k;
    OrvFinal(ctx);
  }
}

// Random arguments, biased toward the edges: never a crash or a leak (the
// sanitizer build checks), and every accepted context is consistent.
TEST(Lifecycle, RandomArgumentsNeverCrash) {
  std::mt19937 rng(20261222);
  auto pick = [&](std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
  };
  const float steps[] = {0.0f, 0.25f, 0.5f, 1.0f, 2.5f, -0.1f, 1e30f};
  for (int round = 0; round < 3000; ++round) {
    const std::int32_t width = pick(-2, 70), height = pick(-2, 70);
    const std::int32_t scales = pick(-1, 4), orientations = pick(-1, 9);
    // The order in which the pick calls in this argument list run is unspecified, so the same seed
    // may give other arguments under another compiler. Values needed by the checks below are drawn
    // beforehand.
    ExtractorContext* ctx = OrvInit(pick(-4, 4), steps[pick(0, 6)], scales, orientations, width,
                                    height, pick(-1, 36), pick(-1, 36), pick(-1, 30), pick(-1, 30));
    // Null is a valid outcome here, as many of the drawn arguments are out of range.
    if (ctx != nullptr) {
      const orv::FilterBank& bank = *ctx->bank;
      EXPECT_EQ(bank.columnCount * bank.rowCount, ctx->pointCount);
      EXPECT_LE(bank.columnX[bank.columnCount - 1], width - 1);
      EXPECT_LE(bank.rowY[bank.rowCount - 1], height - 1);
      const std::int64_t bits = std::int64_t{ctx->pointCount} * scales * orientations;
      // Whole bytes are required per point, not just in total: 3 bits at each of 8 points make 24
      // bits, yet the expected size is -1.
      EXPECT_EQ(*OrvInfo(ctx, ORV_INFO_TEMPLATE_SIZE), scales * orientations % 8 ? -1 : bits / 8);
    }
    OrvFinal(ctx);
  }
}

}  // namespace

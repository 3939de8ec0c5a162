// The extractor context: the whole state of one camera geometry.
#ifndef ORV_API_CONTEXT_H
#define ORV_API_CONTEXT_H

#include <cstdint>

#include "gabor/filter_bank.h"
#include "orv.h"
#include "util/memory.h"

// Declared opaque in orv.h, hence in the global namespace.
struct ExtractorContext {
  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
  // Preprocessing settings; OrvInit always sets the values below.
  std::int32_t flattenEnabled = 0;
  std::int32_t flattenRadius = 0;
  std::int32_t averageOutputs = 0;
  std::int32_t normalizeEnabled = 0;
  std::int32_t normalizeRadius = 0;
  std::int32_t pointCount = 0;
  std::int32_t firstScale = 0;
  float scaleStep = 0.0f;
  std::int32_t scaleCount = 0;
  std::int32_t orientationCount = 0;
  std::int32_t gridColumns = 0;
  std::int32_t gridRows = 0;
  std::int32_t columnX[MAX_GRID_AXIS] = {};
  std::int32_t rowY[MAX_GRID_AXIS] = {};
  orv::Owned<orv::FilterBank> bank;
  std::int32_t templateBytes = 0;
  // The reference profiles' rows of this grid, transposed for the encoder
  // (orv::buildProfileTable).
  orv::Buffer<double> profileTable;
};

namespace orv {

constexpr std::int32_t kDefaultFlattenEnabled = 0;
constexpr std::int32_t kDefaultFlattenRadius = 4;
constexpr std::int32_t kDefaultAverageOutputs = 1;
constexpr std::int32_t kDefaultNormalizeEnabled = 1;
constexpr std::int32_t kDefaultNormalizeRadius = 4;

}  // namespace orv

#endif  // ORV_API_CONTEXT_H

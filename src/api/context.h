// The extractor context: the whole state of one camera geometry.
#ifndef ORV_API_CONTEXT_H
#define ORV_API_CONTEXT_H

#include <cstdint>

#include "gabor/filter_bank.h"
#include "orv.h"
#include "preprocess/preprocess_settings.h"
#include "util/memory.h"

// Declared opaque in orv.h, hence in the global namespace.
struct ExtractorContext {
  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
  // OrvInit sets kDefaultPreprocessSettings.
  orv::PreprocessSettings preprocess;
  std::int32_t pointCount = 0;
  std::int32_t firstScale = 0;
  float scaleStep = 0.0f;
  std::int32_t scaleCount = 0;
  std::int32_t orientationCount = 0;
  // With the sampling grid.
  orv::Owned<orv::FilterBank> bank;
  std::int32_t templateBytes = 0;
  // The reference profiles' rows of this grid, transposed for the encoder
  // (orv::buildProfileTable).
  orv::Buffer<float> profileTable;
};

#endif  // ORV_API_CONTEXT_H

// The five preprocessing settings of a context; the chain reads only these.
#ifndef ORV_PREPROCESS_PREPROCESS_SETTINGS_H
#define ORV_PREPROCESS_PREPROCESS_SETTINGS_H

#include <cstdint>

namespace orv {

// A flag is on when nonzero.
struct PreprocessSettings {
  std::int32_t flattenEnabled = 0;
  std::int32_t flattenRadius = 0;
  std::int32_t averageOutputs = 0;
  std::int32_t normalizeEnabled = 0;
  std::int32_t normalizeRadius = 0;
};

// What OrvInit sets.
constexpr PreprocessSettings kDefaultPreprocessSettings{
    /*flattenEnabled=*/0, /*flattenRadius=*/4, /*averageOutputs=*/1, /*normalizeEnabled=*/1,
    /*normalizeRadius=*/4};

}  // namespace orv

#endif  // ORV_PREPROCESS_PREPROCESS_SETTINGS_H

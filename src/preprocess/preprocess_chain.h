// The preprocessing chain: contrast stretch, then illumination flattening
// and/or local normalisation as the five settings say.
#ifndef ORV_PREPROCESS_PREPROCESS_CHAIN_H
#define ORV_PREPROCESS_PREPROCESS_CHAIN_H

#include "preprocess/preprocess_settings.h"
#include "util/gray_image.h"

namespace orv {

// The input is stretched;
// then with averageOutputs off the enabled stages run one after the other
// (flattening first), and with it on each runs on the stretched image and
// two outputs f, g are averaged as (f + g + 1) / 2.
//
// Returns a new image of the input's size, owned by the caller, never sharing
// the input's buffer, which is only read. Returns the empty image when
// averaging is on with no stage enabled, when the input is empty, or when
// working memory cannot be obtained (all of it then released).
ImageBuffer preprocessImage(const PreprocessSettings& settings, const GrayImage& input) noexcept;

}  // namespace orv

#endif  // ORV_PREPROCESS_PREPROCESS_CHAIN_H

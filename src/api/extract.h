// The extraction driver: one image in, one template out.
#ifndef ORV_API_EXTRACT_H
#define ORV_API_EXTRACT_H

#include <cstdint>

#include "api/context.h"
#include "util/gray_image.h"

namespace orv {

// Preprocesses the image, computes the magnitude vectors at the sampling
// points and encodes them into templateBuffer. Returns the context's
// templateBytes, or -1 when the template size is -1, the preprocessed image
// is empty or working memory cannot be obtained; templateBuffer is then
// unchanged. The context is only read.
std::int32_t extractTemplate(const ExtractorContext& context, const GrayImage& input,
                             std::uint8_t* templateBuffer) noexcept;

}  // namespace orv

#endif  // ORV_API_EXTRACT_H

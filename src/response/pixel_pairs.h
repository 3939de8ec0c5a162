// Pixel pairs around a sampling column, which the horizontal pass reads.
#ifndef ORV_RESPONSE_PIXEL_PAIRS_H
#define ORV_RESPONSE_PIXEL_PAIRS_H

#include <cstddef>
#include <cstdint>

namespace orv {

// Pixel pairs of the sampling column x, one row of tapStride entries per
// image row: tap 0 holds I(x, y) in both arrays, tap h >= 1 holds
// I(x - h, y) + I(x + h, y) in sums and I(x + h, y) - I(x - h, y) in diffs,
// pixels outside the image counting 0. Taps at which both pixels lie
// outside the image are not written: they count 0, and a caller that reads
// them passes zeroed arrays.
// Requires 0 <= x < width and tapCount <= tapStride.
void buildPixelPairs(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                     std::int32_t x, std::size_t tapCount, std::size_t tapStride,
                     std::int32_t* sums, std::int32_t* diffs);

}  // namespace orv

#endif  // ORV_RESPONSE_PIXEL_PAIRS_H

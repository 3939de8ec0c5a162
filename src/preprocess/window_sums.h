// Sums over the columns of a square window: the per-pixel row pass of the
// sliding window sums, the column sums of the rows in the window given.
#ifndef ORV_PREPROCESS_WINDOW_SUMS_H
#define ORV_PREPROCESS_WINDOW_SUMS_H

#include <cstddef>
#include <cstdint>

namespace orv {

// For every x < width: sums[x] and squares[x] are the sums, wrapping modulo
// 2^32, of sum1 and sum2 over the columns max(0, x - radius) ..
// min(width - 1, x + radius), and counts[x] the number of those columns
// times rows (also modulo 2^32). prefix is scratch room for 2 * (width + 1)
// entries. Radius 0 gives each column alone. On the best SIMD target
// (window_sums.cc).
void windowRowSums(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                   std::size_t radius, std::int64_t rows, std::uint32_t* prefix, std::int32_t* sums,
                   std::int32_t* squares, std::int32_t* counts) noexcept;

// The same by one running sum per row: the scalar reference. Needs no
// scratch room.
void windowRowSumsScalar(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                         std::size_t radius, std::int64_t rows, std::int32_t* sums,
                         std::int32_t* squares, std::int32_t* counts) noexcept;

}  // namespace orv

#endif  // ORV_PREPROCESS_WINDOW_SUMS_H

// The memory a context holds and the working memory of one extraction, as
// functions of the configuration (the formulas of orv.h).
#ifndef ORV_API_WORKING_MEMORY_H
#define ORV_API_WORKING_MEMORY_H

#include <cstdint>

#include "api/context.h"

namespace orv {

// The sizes the two formulas depend on. largestHalfSize: the largest
// kernel half size of the bank, ceil(4 pi / omega) of its lowest frequency.
struct MemoryShape {
  std::uint64_t width;
  std::uint64_t height;
  std::uint64_t columns;
  std::uint64_t rows;
  std::uint64_t scales;
  std::uint64_t orientations;
  std::uint64_t largestHalfSize;
};

// Bytes of the largest set of blocks one OrvExtract call holds at once,
// for the preprocessing settings OrvInit sets (normalisation of the
// stretched image). Exact for the library's allocations.
std::uint64_t extractionWorkingBytes(const MemoryShape& shape) noexcept;

// Bytes a live context holds: the record, the bank with its kernels' 1-D
// factors, the grid copy, the two mean tables and the encoder's profile
// table. kernelWidthSum: the sum
// of 2 * halfSize + 1 over the scales.
std::uint64_t contextBytes(const MemoryShape& shape, std::uint64_t kernelWidthSum) noexcept;

// Both from a built context.
MemoryShape memoryShapeOf(const ExtractorContext& context) noexcept;
std::uint64_t contextBytesOf(const ExtractorContext& context) noexcept;

}  // namespace orv

#endif  // ORV_API_WORKING_MEMORY_H

// Template files: a fixed 52-byte header, then the template bytes.
//
// All integers are little-endian:
//   0  magic "ORVT"
//   4  format version (uint32, 1)
//   8  firstScale, scaleStep (IEEE-754 single bits), scaleCount,
//      orientationCount, imageWidth, imageHeight, marginX, marginY, stepX,
//      stepY (int32 each, the arguments of OrvInit in their order)
//  48  template length in bytes (int32)
//  52  the template bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orv_client/extractor.h"

namespace orvcli {

inline constexpr char kTemplateMagic[4] = {'O', 'R', 'V', 'T'};
inline constexpr std::uint32_t kTemplateFormatVersion = 1;
inline constexpr std::size_t kTemplateHeaderBytes = 52;

bool hasTemplateMagic(std::span<const std::uint8_t> file);

std::vector<std::uint8_t> encodeTemplateFile(const Configuration& config,
                                             std::span<const std::uint8_t> templateBytes);

// Checks `file` against the expected configuration and template length and
// copies the template into `out`. Returns an empty string on success, else
// the reason for refusing the file.
std::string decodeTemplateFile(std::span<const std::uint8_t> file, const Configuration& expected,
                               std::size_t expectedBytes, std::vector<std::uint8_t>& out);

}  // namespace orvcli

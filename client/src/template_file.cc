/*
 * Writes a template with the configuration that made it to a byte string, and reads it back only
 * if it fits the configuration expected now. The header is the magic, a format version, ten
 * configuration fields and the template length, stored as little-endian words, with the template
 * bytes after it. The encoder's field order and the decoder's fixed offsets describe the same
 * layout, so a change to one needs the same change in the other. Decoding reports the first
 * mismatch as text and returns an empty string on success.
 */
#include "orv_client/template_file.h"

#include <cstring>

namespace orvcli {

namespace {

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void putWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Does no bounds check; the caller must know that at + 4 bytes exist. The casts come before the
// shifts because a byte of 0x80 or more, promoted to int, would be shifted into the sign bit.
std::uint32_t getWord(std::span<const std::uint8_t> file, std::size_t at) {
  return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
         static_cast<std::uint32_t>(file[at + 2]) << 16 |
         static_cast<std::uint32_t>(file[at + 3]) << 24;
}

std::int32_t getInt(std::span<const std::uint8_t> file, std::size_t at) {
  return static_cast<std::int32_t>(getWord(file, at));
}

}  // namespace

bool hasTemplateMagic(std::span<const std::uint8_t> file) {
  return file.size() >= 4 && std::memcmp(file.data(), kTemplateMagic, 4) == 0;
}

std::vector<std::uint8_t> encodeTemplateFile(const Configuration& c,
                                             std::span<const std::uint8_t> templateBytes) {
  std::vector<std::uint8_t> out(kTemplateMagic, kTemplateMagic + 4);
  out.reserve(kTemplateHeaderBytes + templateBytes.size());
  putWord(out, kTemplateFormatVersion);
  std::uint32_t stepBits;
  // The float travels as its bit pattern, so it comes back exactly: 0.5 is 0x3F000000.
  std::memcpy(&stepBits, &c.scaleStep, 4);
  // List order is file order: the first value lands at offset 8 and the length at 48, which makes
  // a header of 4 + 4 + 11 x 4 = 52 bytes.
  for (std::int32_t value : {c.firstScale, static_cast<std::int32_t>(stepBits), c.scaleCount,
                             c.orientationCount, c.imageWidth, c.imageHeight, c.marginX, c.marginY,
                             c.stepX, c.stepY, static_cast<std::int32_t>(templateBytes.size())}) {
    putWord(out, static_cast<std::uint32_t>(value));
  }
  out.insert(out.end(), templateBytes.begin(), templateBytes.end());
  return out;
}

// out is assigned only after the last check, so a rejected file leaves it as it was.
std::string decodeTemplateFile(std::span<const std::uint8_t> file, const Configuration& expected,
                               std::size_t expectedBytes, std::vector<std::uint8_t>& out) {
  if (!hasTemplateMagic(file)) {
    return "not a template file (wrong magic)";
  }
  std::string shortHeader = "truncated template file (" + std::to_string(file.size()) +
                            " bytes, shorter than its " + std::to_string(kTemplateHeaderBytes) +
                            "-byte header)";
  // The version is read as soon as 8 bytes exist and judged before the full header size, so a file
  // of another version is reported as such even if its header is shorter.
  if (file.size() < 8) {
    return shortHeader;
  }
  const std::uint32_t version = getWord(file, 4);
  if (version != kTemplateFormatVersion) {
    return "template format version " + std::to_string(version) +
           " is not supported (this orv reads version " + std::to_string(kTemplateFormatVersion) +
           ")";
  }
  if (file.size() < kTemplateHeaderBytes) {
    return shortHeader;
  }
  Configuration found;
  found.firstScale = getInt(file, 8);
  const std::uint32_t stepBits = getWord(file, 12);
  std::memcpy(&found.scaleStep, &stepBits, 4);
  found.scaleCount = getInt(file, 16);
  found.orientationCount = getInt(file, 20);
  found.imageWidth = getInt(file, 24);
  found.imageHeight = getInt(file, 28);
  found.marginX = getInt(file, 32);
  found.marginY = getInt(file, 36);
  found.stepX = getInt(file, 40);
  found.stepY = getInt(file, 44);
  const std::string differences = listDifferences(found, expected);
  if (!differences.empty()) {
    return "template of another configuration: " + differences;
  }
  const std::int32_t length = getInt(file, 48);
  // The sign is tested first, as a negative length cast to size_t would become a huge number.
  if (length < 0 || static_cast<std::size_t>(length) != expectedBytes) {
    return "template length " + std::to_string(length) +
           " in the header, this configuration gives " + std::to_string(expectedBytes);
  }
  const std::size_t total = kTemplateHeaderBytes + expectedBytes;
  if (file.size() < total) {
    return "truncated template file (" + std::to_string(file.size()) + " bytes, expected " +
           std::to_string(total) + ")";
  }
  // The size must match exactly; bytes left over are an error and are not dropped silently.
  if (file.size() > total) {
    const std::size_t extra = file.size() - total;
    return std::to_string(extra) + (extra == 1 ? " byte" : " bytes") +
           " after the template (a template file of this configuration has " +
           std::to_string(total) + " bytes)";
  }
  out.assign(file.begin() + kTemplateHeaderBytes, file.end());
  return {};
}

}  // namespace orvcli

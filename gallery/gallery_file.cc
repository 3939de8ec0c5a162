// Saving and opening gallery files.
#include "gallery/gallery_file.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "gallery/checksum.h"
#include "gallery/gallery.h"
#include "orv_client/safe_write.h"

namespace orv::gallery {

namespace {

// The file's integers and floats are little-endian on every host.
template <class T>
T swapOnBigEndian(T value) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof(T) == 4) {
      return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(value)));
    } else {
      return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(value)));
    }
  }
  return value;
}

template <class T>
void put(std::vector<std::uint8_t>& out, std::size_t offset, T value) {
  value = swapOnBigEndian(value);
  std::memcpy(out.data() + offset, &value, sizeof value);
}

template <class T>
T get(const std::uint8_t* in, std::size_t offset) {
  T value;
  std::memcpy(&value, in + offset, sizeof value);
  return swapOnBigEndian(value);
}

void putConfig(std::vector<std::uint8_t>& out, std::size_t offset, const OrvGalleryConfig& c) {
  put<std::int32_t>(out, offset, c.firstScale);
  put<float>(out, offset + 4, c.scaleStep);
  const std::int32_t fields[] = {c.scaleCount, c.orientationCount, c.imageWidth, c.imageHeight,
                                 c.marginX,    c.marginY,          c.stepX,      c.stepY};
  for (std::size_t k = 0; k < 8; ++k) put<std::int32_t>(out, offset + 8 + 4 * k, fields[k]);
}

OrvGalleryConfig getConfig(const std::uint8_t* in, std::size_t offset) {
  OrvGalleryConfig c{};
  c.firstScale = get<std::int32_t>(in, offset);
  c.scaleStep = get<float>(in, offset + 4);
  c.scaleCount = get<std::int32_t>(in, offset + 8);
  c.orientationCount = get<std::int32_t>(in, offset + 12);
  c.imageWidth = get<std::int32_t>(in, offset + 16);
  c.imageHeight = get<std::int32_t>(in, offset + 20);
  c.marginX = get<std::int32_t>(in, offset + 24);
  c.marginY = get<std::int32_t>(in, offset + 28);
  c.stepX = get<std::int32_t>(in, offset + 32);
  c.stepY = get<std::int32_t>(in, offset + 36);
  return c;
}

}  // namespace

struct GalleryFile {
  static std::int32_t save(const Gallery& g, const char* path);
  static std::int32_t open(const char* path, const OrvGalleryConfig* expected,
                           std::unique_ptr<Gallery>* out);
};

std::int32_t GalleryFile::save(const Gallery& g, const char* path) {
  const auto lock = g.readLock();
  const auto words = static_cast<std::size_t>(g.templateBytes_ / 4);
  std::vector<std::uint8_t> records;
  for (const Record& r : g.records_) {
    const std::size_t start = records.size();
    const std::size_t idSpace = (r.id.size() + 3) / 4 * 4;
    const std::size_t weightBytes = r.weights.empty() ? 0 : 4 * words;
    records.resize(start + 12 + idSpace + weightBytes);
    put<std::uint32_t>(records, start, static_cast<std::uint32_t>(r.id.size()));
    put<std::uint32_t>(records, start + 4, r.templateCount);
    put<std::uint32_t>(records, start + 8, r.weights.empty() ? 0 : kRecordHasWeights);
    std::memcpy(records.data() + start + 12, r.id.data(), r.id.size());
    for (std::size_t k = 0; k < r.weights.size(); ++k) {
      put<std::int32_t>(records, start + 12 + idSpace + 4 * k, r.weights[k]);
    }
  }
  const std::size_t templateSectionBytes = g.slotTotal_ * g.stride_;
  const std::uint64_t recordsOffset = kHeaderBytes + templateSectionBytes;
  std::vector<std::uint8_t> header(kHeaderBytes, 0);
  std::memcpy(header.data(), kFileMagic, 8);
  put<std::uint32_t>(header, 8, kFileVersion);
  put<std::uint32_t>(header, 12, kHeaderBytes);
  putConfig(header, 16, g.config_);
  put<std::uint32_t>(header, 56, static_cast<std::uint32_t>(g.templateBytes_));
  put<std::uint32_t>(header, 60, static_cast<std::uint32_t>(g.stride_));
  put<std::uint64_t>(header, 64, g.fingerprint_);
  put<std::uint64_t>(header, 72, g.records_.size());
  put<std::uint64_t>(header, 80, g.slotTotal_);
  put<std::uint64_t>(header, 88, kHeaderBytes);
  put<std::uint64_t>(header, 96, recordsOffset);
  put<std::uint64_t>(header, 104, records.size());
  put<std::uint64_t>(header, 112, recordsOffset + records.size());
  Checksum sum;
  sum.update(header.data(), kChecksumOffset);
  sum.update(g.slots(), templateSectionBytes);
  sum.update(records.data(), records.size());
  put<std::uint64_t>(header, kChecksumOffset, sum.value());

  const std::span<const std::uint8_t> pieces[] = {
      header, {g.slots(), templateSectionBytes}, records};
  files::WriteRules rules;
  rules.signature.assign(kFileMagic, sizeof kFileMagic);
  rules.kind = "gallery file";
  const files::WriteResult written = files::writeFileSafely(path, pieces, rules);
  switch (written.error) {
    case files::WriteResult::kNone:
      return ORV_GALLERY_OK;
    case files::WriteResult::kNotRegular:
      return ORV_GALLERY_E_NOT_FILE;
    case files::WriteResult::kRefused:
      return ORV_GALLERY_E_REFUSED;
    case files::WriteResult::kSystem:
      break;
  }
  errno = written.errorNumber;
  return ORV_GALLERY_E_IO;
}

std::int32_t GalleryFile::open(const char* path, const OrvGalleryConfig* expected,
                               std::unique_ptr<Gallery>* out) {
  // Cheapest first: the header, then the checksum over the file's bytes,
  // then the configuration's template size, and only then the extraction
  // that gives the extractor's fingerprint.
  LoadedFile file;
  switch (file.open(path)) {
    case LoadedFile::kOk:
      break;
    case LoadedFile::kNotRegular:
      return ORV_GALLERY_E_NOT_FILE;
    case LoadedFile::kSystem:
      return ORV_GALLERY_E_IO;
  }
  const std::size_t size = file.fileSize();
  if (!file.read(kHeaderBytes)) return ORV_GALLERY_E_IO;
  const std::uint8_t* data = file.data();
  const std::size_t head = file.size();
  if (head < 8 || std::memcmp(data, kFileMagic, 8) != 0) return ORV_GALLERY_E_FORMAT;
  if (head < 16) return ORV_GALLERY_E_TRUNCATED;
  if (get<std::uint32_t>(data, 8) != kFileVersion) return ORV_GALLERY_E_VERSION;
  if (head < kHeaderBytes) return ORV_GALLERY_E_TRUNCATED;
  if (get<std::uint32_t>(data, 12) != kHeaderBytes) return ORV_GALLERY_E_CORRUPT;
  const auto fileBytes = get<std::uint64_t>(data, 112);
  if (fileBytes > size) return ORV_GALLERY_E_TRUNCATED;
  if (fileBytes != size) return ORV_GALLERY_E_CORRUPT;
  if (!file.read(size)) return ORV_GALLERY_E_IO;
  // A file cut short while it was read.
  if (file.size() != size) return ORV_GALLERY_E_TRUNCATED;
  data = file.data();
  Checksum sum;
  sum.update(data, kChecksumOffset);
  sum.update(data + kHeaderBytes, size - kHeaderBytes);
  if (sum.value() != get<std::uint64_t>(data, kChecksumOffset)) return ORV_GALLERY_E_CORRUPT;

  const OrvGalleryConfig config = getConfig(data, 16);
  const auto templateBytes = get<std::uint32_t>(data, 56);
  const auto stride = get<std::uint32_t>(data, 60);
  const auto recordCount = get<std::uint64_t>(data, 72);
  const auto templateCount = get<std::uint64_t>(data, 80);
  const auto templatesOffset = get<std::uint64_t>(data, 88);
  const auto recordsOffset = get<std::uint64_t>(data, 96);
  const auto recordsBytes = get<std::uint64_t>(data, 104);
  if (templateBytes < 4 || templateBytes > (1u << 20) || stride != (templateBytes + 15) / 16 * 16 ||
      templatesOffset != kHeaderBytes || templateCount > (size - kHeaderBytes) / stride ||
      recordsOffset != kHeaderBytes + templateCount * stride ||
      recordsBytes != size - recordsOffset || recordCount > templateCount) {
    return ORV_GALLERY_E_CORRUPT;
  }
  if (expected != nullptr && !sameConfig(*expected, config)) return ORV_GALLERY_E_MISMATCH;
  std::int32_t bytes = 0;
  std::uint64_t fingerprint = 0;
  const std::int32_t status =
      describeExtractor(config, &bytes, &fingerprint, static_cast<std::int32_t>(templateBytes));
  if (status == ORV_GALLERY_E_MEMORY || status == ORV_GALLERY_E_CONFIGURATION) return status;
  if (status != ORV_GALLERY_OK || static_cast<std::uint32_t>(bytes) != templateBytes ||
      fingerprint != get<std::uint64_t>(data, 64)) {
    return ORV_GALLERY_E_EXTRACTOR;
  }

  std::unique_ptr<Gallery> g(new Gallery(config, bytes, fingerprint));
  const std::size_t words = templateBytes / 4;
  g->records_.reserve(recordCount);
  g->starts_.reserve(recordCount);
  g->serials_.reserve(recordCount);
  std::size_t at = recordsOffset;
  std::size_t slot = 0;
  for (std::uint64_t i = 0; i < recordCount; ++i) {
    if (size - at < 12) return ORV_GALLERY_E_CORRUPT;
    const auto idBytes = get<std::uint32_t>(data, at);
    const auto count = get<std::uint32_t>(data, at + 4);
    const auto flags = get<std::uint32_t>(data, at + 8);
    const std::size_t idSpace = (static_cast<std::size_t>(idBytes) + 3) / 4 * 4;
    const std::size_t weightBytes = (flags & kRecordHasWeights) != 0 ? 4 * words : 0;
    if ((flags & ~kRecordHasWeights) != 0 || idBytes > ORV_GALLERY_MAX_ID_BYTES || count == 0 ||
        count > templateCount - slot || size - at - 12 < idSpace + weightBytes) {
      return ORV_GALLERY_E_CORRUPT;
    }
    Record r{std::string(reinterpret_cast<const char*>(data + at + 12), idBytes), i, count, {}};
    if (!validId(r.id) || g->serials_.count(r.id) != 0) return ORV_GALLERY_E_CORRUPT;
    // Padding is zero, as written: every file accepted is the one a save of
    // it writes.
    for (std::size_t p = idBytes; p < idSpace; ++p) {
      if (data[at + 12 + p] != 0) return ORV_GALLERY_E_CORRUPT;
    }
    if (weightBytes > 0) {
      r.weights.resize(words);
      for (std::size_t k = 0; k < words; ++k) {
        r.weights[k] = get<std::int32_t>(data, at + 12 + idSpace + 4 * k);
      }
    }
    at += 12 + idSpace + weightBytes;
    g->serials_.emplace(r.id, i);
    g->pushRecord(std::move(r), slot);
    slot += count;
  }
  if (at != size || slot != templateCount) return ORV_GALLERY_E_CORRUPT;
  for (std::size_t t = 0; t < templateCount && stride > templateBytes; ++t) {
    const std::uint8_t* padding = data + templatesOffset + t * stride + templateBytes;
    for (std::size_t p = 0; p < stride - templateBytes; ++p) {
      if (padding[p] != 0) return ORV_GALLERY_E_CORRUPT;
    }
  }
  g->nextSerial_ = recordCount;
  g->slotTotal_ = templateCount;
  g->mappedSlots_ = data + templatesOffset;
  g->mapped_ = std::move(file);
  *out = std::move(g);
  return ORV_GALLERY_OK;
}

std::int32_t Gallery::save(const char* path) const { return GalleryFile::save(*this, path); }

std::int32_t Gallery::open(const char* path, const OrvGalleryConfig* expected,
                           std::unique_ptr<Gallery>* out) {
  return GalleryFile::open(path, expected, out);
}

}  // namespace orv::gallery

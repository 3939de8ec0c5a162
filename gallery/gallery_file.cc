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
  // The swap works on the bit pattern, so a float keeps its exact bits, and since swapping twice
  // restores the value, put and get share this one function.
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
  // Copying bytes puts no alignment demand on offset. Nothing is checked here: out must already be
  // at least offset + sizeof value long.
  std::memcpy(out.data() + offset, &value, sizeof value);
}

// Reads without a bounds check, so open compares the bytes left with what it needs before each
// group of reads.
template <class T>
T get(const std::uint8_t* in, std::size_t offset) {
  T value;
  std::memcpy(&value, in + offset, sizeof value);
  return swapOnBigEndian(value);
}

// A field of the header or of a record that starts at base; a field read
// or written with the wrong width does not compile.
template <class T, const FileField& kField>
void putField(std::vector<std::uint8_t>& out, std::size_t base, T value) {
  static_assert(sizeof(T) == kField.size);
  put<T>(out, base + kField.offset, value);
}

template <class T, const FileField& kField>
T getField(const std::uint8_t* in, std::size_t base) {
  static_assert(sizeof(T) == kField.size);
  return get<T>(in, base + kField.offset);
}

// The configuration's fields within its 40 bytes, in OrvInit's order: the
// first scale, the scale step (a float's bit pattern), then eight integers.
constexpr std::int32_t OrvGalleryConfig::*kConfigIntegers[] = {
    &OrvGalleryConfig::scaleCount, &OrvGalleryConfig::orientationCount,
    &OrvGalleryConfig::imageWidth, &OrvGalleryConfig::imageHeight,
    &OrvGalleryConfig::marginX,    &OrvGalleryConfig::marginY,
    &OrvGalleryConfig::stepX,      &OrvGalleryConfig::stepY};
// 8 bytes for the first scale and the step plus 4 for each of the 8 integers make 40. An integer
// added to the table without widening the header field stops the build.
static_assert(8 + 4 * std::size(kConfigIntegers) == fileHeader::kConfig.size);

// Written member by member, so that neither padding nor the host's byte order reaches the file.
// The order of kConfigIntegers is part of the format: getConfig walks the same table, and
// reordering it would misread existing files.
void putConfig(std::vector<std::uint8_t>& out, const OrvGalleryConfig& c) {
  const std::size_t at = fileHeader::kConfig.offset;
  put<std::int32_t>(out, at, c.firstScale);
  put<float>(out, at + 4, c.scaleStep);
  for (std::size_t k = 0; k < std::size(kConfigIntegers); ++k) {
    put<std::int32_t>(out, at + 8 + 4 * k, c.*kConfigIntegers[k]);
  }
}

OrvGalleryConfig getConfig(const std::uint8_t* in) {
  const std::size_t at = fileHeader::kConfig.offset;
  OrvGalleryConfig c{};
  c.firstScale = get<std::int32_t>(in, at);
  c.scaleStep = get<float>(in, at + 4);
  for (std::size_t k = 0; k < std::size(kConfigIntegers); ++k) {
    c.*kConfigIntegers[k] = get<std::int32_t>(in, at + 8 + 4 * k);
  }
  return c;
}

}  // namespace

// A friend of Gallery, so that the file format can reach its private members and constructor; it
// has no state of its own.
struct GalleryFile {
  static std::int32_t save(const Gallery& g, const char* path);
  static std::int32_t open(const char* path, const OrvGalleryConfig* expected, bool map,
                           std::unique_ptr<Gallery>* out);
};

std::int32_t GalleryFile::save(const Gallery& g, const char* path) {
  // Held until the file is written, as the pieces below point into the gallery's own memory. A
  // change that comes meanwhile waits with gate_ taken, so new searches wait behind it too.
  const auto lock = g.readLock();
  const auto words = static_cast<std::size_t>(g.templateBytes_ / 4);
  std::vector<std::uint8_t> records;
  for (const Record& r : g.records_) {
    const std::size_t start = records.size();
    const std::size_t idSpace = (r.id.size() + 3) / 4 * 4;
    // A record's weights are either absent or exactly one per 32-bit word of a template. The loop
    // below writes as many as the record has, so any other number would not fit this room.
    const std::size_t weightBytes = r.weights.empty() ? 0 : 4 * words;
    // An identifier of 5 bytes takes 8, which keeps the weights and the next record at multiples
    // of 4 from the start if the fixed part is one too. resize fills the new bytes with zeros, and
    // open refuses padding that is not zero.
    records.resize(start + fileRecord::kFixedBytes + idSpace + weightBytes);
    putField<std::uint32_t, fileRecord::kIdBytes>(records, start,
                                                  static_cast<std::uint32_t>(r.id.size()));
    putField<std::uint32_t, fileRecord::kTemplateCount>(records, start, r.templateCount);
    putField<std::uint32_t, fileRecord::kFlags>(records, start,
                                                r.weights.empty() ? 0 : kRecordHasWeights);
    std::memcpy(records.data() + start + fileRecord::kFixedBytes, r.id.data(), r.id.size());
    for (std::size_t k = 0; k < r.weights.size(); ++k) {
      put<std::int32_t>(records, start + fileRecord::kFixedBytes + idSpace + 4 * k, r.weights[k]);
    }
  }
  const std::size_t templateSectionBytes = g.slotTotal_ * g.stride_;
  const std::uint64_t recordsOffset = kHeaderBytes + templateSectionBytes;
  std::vector<std::uint8_t> header(kHeaderBytes, 0);
  std::memcpy(header.data() + fileHeader::kMagic.offset, kFileMagic, fileHeader::kMagic.size);
  putField<std::uint32_t, fileHeader::kVersion>(header, 0, kFileVersion);
  putField<std::uint32_t, fileHeader::kHeaderSize>(header, 0, kHeaderBytes);
  putConfig(header, g.config_);
  putField<std::uint32_t, fileHeader::kTemplateBytes>(header, 0,
                                                      static_cast<std::uint32_t>(g.templateBytes_));
  putField<std::uint32_t, fileHeader::kStride>(header, 0, static_cast<std::uint32_t>(g.stride_));
  putField<std::uint64_t, fileHeader::kFingerprint>(header, 0, g.fingerprint_);
  putField<std::uint64_t, fileHeader::kRecordCount>(header, 0, g.records_.size());
  putField<std::uint64_t, fileHeader::kTemplateCount>(header, 0, g.slotTotal_);
  putField<std::uint64_t, fileHeader::kTemplatesOffset>(header, 0, kHeaderBytes);
  putField<std::uint64_t, fileHeader::kRecordsOffset>(header, 0, recordsOffset);
  putField<std::uint64_t, fileHeader::kRecordsBytes>(header, 0, records.size());
  putField<std::uint64_t, fileHeader::kFileBytes>(header, 0, recordsOffset + records.size());
  // Summed once the other header fields are in place, as they are covered too. Open sums the
  // templates and records in a single call, so the value must not depend on how the bytes are
  // split between updates.
  Checksum sum;
  sum.update(header.data(), fileHeader::kChecksum.offset);
  sum.update(g.slots(), templateSectionBytes);
  sum.update(records.data(), records.size());
  putField<std::uint64_t, fileHeader::kChecksum>(header, 0, sum.value());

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
  // Only kSystem gets here, the other results having returned from the switch. The caller finds
  // the cause of the failed write in errno.
  errno = written.errorNumber;
  return ORV_GALLERY_E_IO;
}

// Sets *out only at the very end: on every failure it keeps what it held, and the half-built
// gallery and the loaded file are released on return.
std::int32_t GalleryFile::open(const char* path, const OrvGalleryConfig* expected, bool map,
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
  // A mapping holds the whole file from the start; a read, the header first.
  if (!(map ? file.map() : file.read(kHeaderBytes))) return ORV_GALLERY_E_IO;
  const std::uint8_t* data = file.data();
  const std::size_t head = file.size();
  static_assert(fileHeader::kMagic.offset == 0 && fileHeader::kMagic.size == sizeof kFileMagic);
  // Too short to show the magic counts as another format, not as a truncated gallery file.
  if (head < 8 || std::memcmp(data, kFileMagic, 8) != 0) return ORV_GALLERY_E_FORMAT;
  if (head < 16) return ORV_GALLERY_E_TRUNCATED;
  // Judged before the full header length is required, so a 20-byte file with the magic and another
  // version reports its version rather than truncation.
  if (getField<std::uint32_t, fileHeader::kVersion>(data, 0) != kFileVersion)
    return ORV_GALLERY_E_VERSION;
  if (head < kHeaderBytes) return ORV_GALLERY_E_TRUNCATED;
  if (getField<std::uint32_t, fileHeader::kHeaderSize>(data, 0) != kHeaderBytes) {
    return ORV_GALLERY_E_CORRUPT;
  }
  const auto fileBytes = getField<std::uint64_t, fileHeader::kFileBytes>(data, 0);
  // With 1000 bytes recorded, a file of 900 is truncated and one of 1100, having bytes after its
  // end, is corrupt.
  if (fileBytes > size) return ORV_GALLERY_E_TRUNCATED;
  if (fileBytes != size) return ORV_GALLERY_E_CORRUPT;
  if (!map && !file.read(size)) return ORV_GALLERY_E_IO;
  // A file cut short while it was read.  (One cut short while it is mapped
  // faults when the cut pages are read, here or in a search.)
  if (file.size() != size) return ORV_GALLERY_E_TRUNCATED;
  // Fetched again, since the pointer taken for the header need not survive the second read.
  data = file.data();
  Checksum sum;
  sum.update(data, fileHeader::kChecksum.offset);
  sum.update(data + kHeaderBytes, size - kHeaderBytes);
  if (sum.value() != getField<std::uint64_t, fileHeader::kChecksum>(data, 0))
    return ORV_GALLERY_E_CORRUPT;

  const OrvGalleryConfig config = getConfig(data);
  const auto templateBytes = getField<std::uint32_t, fileHeader::kTemplateBytes>(data, 0);
  const auto stride = getField<std::uint32_t, fileHeader::kStride>(data, 0);
  const auto recordCount = getField<std::uint64_t, fileHeader::kRecordCount>(data, 0);
  const auto templateCount = getField<std::uint64_t, fileHeader::kTemplateCount>(data, 0);
  const auto templatesOffset = getField<std::uint64_t, fileHeader::kTemplatesOffset>(data, 0);
  const auto recordsOffset = getField<std::uint64_t, fileHeader::kRecordsOffset>(data, 0);
  const auto recordsBytes = getField<std::uint64_t, fileHeader::kRecordsBytes>(data, 0);
  // The order matters. Bounding templateBytes first keeps the stride from being 0 or wrapping (100
  // bytes give 112). Dividing to bound templateCount then keeps templateCount * stride within the
  // file, so recordsOffset cannot pass size and the subtraction cannot wrap. Each record has at
  // least one template, hence no more records than templates.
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
  // These two say more than a mismatch and are passed on; other failures mean that the templates
  // do not belong to this extractor.
  if (status == ORV_GALLERY_E_MEMORY || status == ORV_GALLERY_E_CONFIGURATION) return status;
  if (status != ORV_GALLERY_OK || static_cast<std::uint32_t>(bytes) != templateBytes ||
      fingerprint != getField<std::uint64_t, fileHeader::kFingerprint>(data, 0)) {
    return ORV_GALLERY_E_EXTRACTOR;
  }

  // The constructor is private, out of reach of std::make_unique. No lock is needed while nobody
  // else can see the gallery.
  std::unique_ptr<Gallery> g(new Gallery(config, bytes, fingerprint));
  const std::size_t words = templateBytes / 4;
  // recordCount is at most templateCount, which the file's size bounds, so a damaged count cannot
  // ask for unlimited memory.
  g->records_.reserve(recordCount);
  g->starts_.reserve(recordCount);
  g->serials_.reserve(recordCount);
  std::size_t at = recordsOffset;
  std::size_t slot = 0;
  for (std::uint64_t i = 0; i < recordCount; ++i) {
    // On each pass at <= size and slot <= templateCount, so the subtractions here and below cannot
    // wrap.
    if (size - at < fileRecord::kFixedBytes) return ORV_GALLERY_E_CORRUPT;
    const auto idBytes = getField<std::uint32_t, fileRecord::kIdBytes>(data, at);
    const auto count = getField<std::uint32_t, fileRecord::kTemplateCount>(data, at);
    const auto flags = getField<std::uint32_t, fileRecord::kFlags>(data, at);
    // Widened before adding, as idBytes is not checked yet: in 32 bits, 4294967295 + 3 would wrap
    // to 2.
    const std::size_t idSpace = (static_cast<std::size_t>(idBytes) + 3) / 4 * 4;
    const std::size_t weightBytes = (flags & kRecordHasWeights) != 0 ? 4 * words : 0;
    if ((flags & ~kRecordHasWeights) != 0 || idBytes > ORV_GALLERY_MAX_ID_BYTES || count == 0 ||
        count > templateCount - slot ||
        size - at - fileRecord::kFixedBytes < idSpace + weightBytes) {
      return ORV_GALLERY_E_CORRUPT;
    }
    Record r{
        std::string(reinterpret_cast<const char*>(data + at + fileRecord::kFixedBytes), idBytes),
        i,
        count,
        {}};
    // One lookup both refuses a repeated identifier and enters a new one.
    if (!validId(r.id) || !g->serials_.emplace(r.id, i).second) return ORV_GALLERY_E_CORRUPT;
    // Padding is zero, as written: every file accepted is the one a save of
    // it writes.
    for (std::size_t p = idBytes; p < idSpace; ++p) {
      if (data[at + fileRecord::kFixedBytes + p] != 0) return ORV_GALLERY_E_CORRUPT;
    }
    // templateBytes is at least 4, so a flagged record has at least one weight and never ends up
    // with the empty vector that stands for the search's weights.
    if (weightBytes > 0) {
      r.weights.resize(words);
      for (std::size_t k = 0; k < words; ++k) {
        r.weights[k] = get<std::int32_t>(data, at + fileRecord::kFixedBytes + idSpace + 4 * k);
      }
    }
    at += fileRecord::kFixedBytes + idSpace + weightBytes;
    // Records of 2, 3 and 1 templates start at slots 0, 2 and 5. r is moved from here, so the next
    // line uses the local count.
    g->pushRecord(std::move(r), slot);
    slot += count;
  }
  // Both must come out even: no bytes after the last record and no template without a record.
  if (at != size || slot != templateCount) return ORV_GALLERY_E_CORRUPT;
  // Templates are padded to the stride, 12 bytes for one of 100; when the size is a multiple of 16
  // the loop ends at once.
  for (std::size_t t = 0; t < templateCount && stride > templateBytes; ++t) {
    const std::uint8_t* padding = data + templatesOffset + t * stride + templateBytes;
    for (std::size_t p = 0; p < stride - templateBytes; ++p) {
      if (padding[p] != 0) return ORV_GALLERY_E_CORRUPT;
    }
  }
  // The records took serials 0 to recordCount - 1, so later ones sort after them.
  g->nextSerial_ = recordCount;
  // endSlot of the last record returns this, so it must be set before anyone searches.
  g->slotTotal_ = templateCount;
  g->mappedSlots_ = data + templatesOffset;
  // Kept for a file that was read as well as for a mapped one: slots() serves the templates from
  // these bytes until makeWritable moves them to the heap. mappedSlots_ was taken before this
  // move, which must leave the bytes where they are.
  g->mapped_ = std::move(file);
  *out = std::move(g);
  return ORV_GALLERY_OK;
}

// The lock is taken inside, so a caller must not hold gate_ already: it is not recursive.
std::int32_t Gallery::save(const char* path) const { return GalleryFile::save(*this, path); }

std::int32_t Gallery::open(const char* path, const OrvGalleryConfig* expected, bool map,
                           std::unique_ptr<Gallery>* out) {
  return GalleryFile::open(path, expected, map, out);
}

}  // namespace orv::gallery

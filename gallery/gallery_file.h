// Gallery files: layout constants.  The format is described in
// docs/gallery-file.md; files are written by orv::files::writeFileSafely.
#ifndef ORV_GALLERY_GALLERY_FILE_H
#define ORV_GALLERY_GALLERY_FILE_H

#include <cstdint>

namespace orv::gallery {

inline constexpr char kFileMagic[8] = {'O', 'R', 'V', 'G', 'A', 'L', 'R', 'Y'};
inline constexpr std::uint32_t kFileVersion = 1;
inline constexpr std::uint32_t kHeaderBytes = 128;
inline constexpr std::uint32_t kRecordHasWeights = 1;

// One field of the file: where it lies (from the start of the header, or of
// a record), how many bytes it takes and what it holds.  The writer and the
// reader both go through these; docs/gallery-file.md shows the same table.
struct FileField {
  std::uint32_t offset;
  std::uint32_t size;
  const char* meaning;
};

namespace fileHeader {
inline constexpr FileField kMagic{0, 8, "magic"};
inline constexpr FileField kVersion{8, 4, "format version"};
inline constexpr FileField kHeaderSize{12, 4, "header bytes"};
inline constexpr FileField kConfig{16, 40, "configuration"};
inline constexpr FileField kTemplateBytes{56, 4, "template bytes"};
inline constexpr FileField kStride{60, 4, "template stride"};
inline constexpr FileField kFingerprint{64, 8, "extractor fingerprint"};
inline constexpr FileField kRecordCount{72, 8, "record count"};
inline constexpr FileField kTemplateCount{80, 8, "template count"};
inline constexpr FileField kTemplatesOffset{88, 8, "templates offset"};
inline constexpr FileField kRecordsOffset{96, 8, "records offset"};
inline constexpr FileField kRecordsBytes{104, 8, "records bytes"};
inline constexpr FileField kFileBytes{112, 8, "file bytes"};
inline constexpr FileField kChecksum{120, 8, "checksum"};
// Every field in order; together they fill the header.
inline constexpr FileField kAll[] = {
    kMagic,         kVersion,      kHeaderSize,  kConfig,        kTemplateBytes,
    kStride,        kFingerprint,  kRecordCount, kTemplateCount, kTemplatesOffset,
    kRecordsOffset, kRecordsBytes, kFileBytes,   kChecksum};
}  // namespace fileHeader

// A record of the record section: these fields, then its identifier padded
// to a multiple of 4 bytes, then its word weights when it has its own.
namespace fileRecord {
inline constexpr FileField kIdBytes{0, 4, "identifier length"};
inline constexpr FileField kTemplateCount{4, 4, "template count"};
inline constexpr FileField kFlags{8, 4, "flags"};
inline constexpr std::uint32_t kFixedBytes = 12;
inline constexpr FileField kAll[] = {kIdBytes, kTemplateCount, kFlags};
}  // namespace fileRecord

}  // namespace orv::gallery

#endif  // ORV_GALLERY_GALLERY_FILE_H

// Gallery files: layout constants.  The format is described in
// docs/gallery-file.md; files are written by orv::files::writeFileSafely.
#ifndef ORV_GALLERY_GALLERY_FILE_H
#define ORV_GALLERY_GALLERY_FILE_H

#include <cstdint>

namespace orv::gallery {

inline constexpr char kFileMagic[8] = {'O', 'R', 'V', 'G', 'A', 'L', 'R', 'Y'};
inline constexpr std::uint32_t kFileVersion = 1;
inline constexpr std::uint32_t kHeaderBytes = 128;
inline constexpr std::uint32_t kChecksumOffset = 120;
inline constexpr std::uint32_t kRecordHasWeights = 1;

}  // namespace orv::gallery

#endif  // ORV_GALLERY_GALLERY_FILE_H

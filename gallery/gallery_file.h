// Gallery files: layout constants and the fault hook of the writer.  The
// format is described in docs/gallery-file.md.
#ifndef ORV_GALLERY_GALLERY_FILE_H
#define ORV_GALLERY_GALLERY_FILE_H

#include <cstdint>

namespace orv::gallery {

inline constexpr char kFileMagic[8] = {'O', 'R', 'V', 'G', 'A', 'L', 'R', 'Y'};
inline constexpr std::uint32_t kFileVersion = 1;
inline constexpr std::uint32_t kHeaderBytes = 128;
inline constexpr std::uint32_t kChecksumOffset = 120;
inline constexpr std::uint32_t kRecordHasWeights = 1;

// The system calls of a save, in order: create the temporary file, write
// (once per piece), flush it, close it, rename it, flush the folder.
enum class WriteStep { kCreate, kWrite, kSync, kClose, kRename, kSyncFolder };

// Test hook: called before every step of every save; when it returns true
// the step fails as the system would (a write with ENOSPC, as on a full
// disk).  nullptr (the default) removes it.  Set it while no save runs.
using WriteFaultHook = bool (*)(WriteStep step, void* context);
void setWriteFaultHook(WriteFaultHook hook, void* context);

}  // namespace orv::gallery

#endif  // ORV_GALLERY_GALLERY_FILE_H

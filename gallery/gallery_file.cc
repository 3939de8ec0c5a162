// Saving and opening gallery files.
#include "gallery/gallery_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "gallery/checksum.h"
#include "gallery/gallery.h"

namespace orv::gallery {

namespace {

// Hook and context are two separate atomics, so saves on several threads can read them without a
// lock; setWriteFaultHook fixes the order in which they change.
std::atomic<WriteFaultHook> faultHook{nullptr};
std::atomic<void*> faultContext{nullptr};

// Loads the hook once, so the pointer tested for null is the one called.
bool injectedFault(WriteStep step) {
  const WriteFaultHook hook = faultHook.load();
  return hook != nullptr && hook(step, faultContext.load());
}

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

// Copies with memcpy because an offset need not suit T's alignment. The buffer must already reach
// offset + sizeof(T); put never grows it.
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

// Fills 40 bytes: two 4-byte values, then eight integers at offset + 8 + 4k. imageWidth, at k = 2,
// lands at offset + 16, where getConfig reads it, so the two functions must change together. In
// the header the block starts at 16 and ends at 56, where the template size follows.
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

// Writes all bytes, in pieces of at most 16 MiB; false with errno set.
bool writeAll(int fd, const std::uint8_t* data, std::size_t bytes) {
  constexpr std::size_t kPiece = std::size_t{16} << 20;
  // With no bytes to write, as for a gallery without templates, the loop is skipped and data is
  // never touched.
  while (bytes > 0) {
    if (injectedFault(WriteStep::kWrite)) {
      errno = ENOSPC;
      return false;
    }
    // A write may take fewer bytes than asked for; the loop advances by what was taken and tries
    // the rest again.
    const ssize_t written = ::write(fd, data, bytes < kPiece ? bytes : kPiece);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of nothing counts as a full disk; otherwise the loop could spin forever.
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    data += written;
    bytes -= static_cast<std::size_t>(written);
  }
  return true;
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/", so the result can always be opened as a
// folder.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new, exclusively created file beside path; -1 when none can be made.
int createTemporary(const std::string& path, std::string* name) {
  // Shared by all saves of the process, so simultaneous saves to one path get different names; the
  // process id keeps other processes apart.
  static std::atomic<std::uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (injectedFault(WriteStep::kCreate)) {
      errno = EACCES;
      return -1;
    }
    // O_EXCL makes an existing name fail with EEXIST, the one error worth another number; any
    // other error ends the attempts. The file lies beside the target because rename cannot cross
    // file systems.
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

// Stores the context first, so a thread that sees the new hook also sees its context.
void setWriteFaultHook(WriteFaultHook hook, void* context) {
  faultContext.store(context);
  faultHook.store(hook);
}

// Gallery's friend, so it can read and fill the private members directly. save writes header,
// templates and records in that order; open maps such a file, checks it and rebuilds the records,
// but leaves the templates in the mapping.
struct GalleryFile {
  static std::int32_t save(const Gallery& g, const char* path);
  static std::int32_t open(const char* path, const OrvGalleryConfig* expected,
                           std::unique_ptr<Gallery>* out);
};

std::int32_t GalleryFile::save(const Gallery& g, const char* path) {
  // Held until the file is written: the templates go to disk straight from slots(), so a change
  // between checksum and write would spoil the file. Searches continue meanwhile, changes wait.
  const auto lock = g.readLock();
  const auto words = static_cast<std::size_t>(g.templateBytes_ / 4);
  // Built in memory first, because the header, written before it, holds its length and checksum.
  std::vector<std::uint8_t> records;
  for (const Record& r : g.records_) {
    const std::size_t start = records.size();
    // Rounds up to whole words to keep the next fields on 4-byte boundaries. A 5-byte identifier
    // takes 8 bytes, its record 12 + 8 = 20 without weights; resize zeroes the padding.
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
  // Covers every byte except the checksum itself, which fills bytes 120 to 127 of the header. open
  // feeds the same bytes in two updates instead of three, so the sum must not depend on how they
  // are divided.
  Checksum sum;
  sum.update(header.data(), kChecksumOffset);
  sum.update(g.slots(), templateSectionBytes);
  sum.update(records.data(), records.size());
  put<std::uint64_t>(header, kChecksumOffset, sum.value());

  const std::string target(path);
  std::string temporary;
  const int fd = createTemporary(target, &temporary);
  if (fd < 0) return ORV_GALLERY_E_IO;
  bool ok = writeAll(fd, header.data(), header.size()) &&
            writeAll(fd, g.slots(), templateSectionBytes) &&
            writeAll(fd, records.data(), records.size());
  // Flushed before the rename; otherwise a crash could leave the target's name on a file whose
  // contents never reached the disk.
  ok = ok && !injectedFault(WriteStep::kSync) && ::fsync(fd) == 0;
  // Asked before closing, but close runs whatever the answer and whatever failed earlier, so the
  // descriptor is not leaked.
  const bool closeFault = injectedFault(WriteStep::kClose);
  const bool closed = ::close(fd) == 0 && !closeFault;
  ok = ok && closed;
  // Replaces an existing target in one step; until here a failure leaves the old file as it was.
  ok = ok && !injectedFault(WriteStep::kRename) && std::rename(temporary.c_str(), path) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return ORV_GALLERY_E_IO;
  }
  // The rename is durable only once the folder is flushed.
  if (injectedFault(WriteStep::kSyncFolder)) return ORV_GALLERY_E_IO;
  // The new file already has its final name, so an error from here on means that it may not
  // survive a crash, not that the old file is still there.
  const int folder = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return ORV_GALLERY_E_IO;
  const bool synced = ::fsync(folder) == 0;
  ::close(folder);
  return synced ? ORV_GALLERY_OK : ORV_GALLERY_E_IO;
}

// Checks the file from the outside in and sets *out only on success; until then the gallery
// belongs to a local pointer that frees it on any early return.
std::int32_t GalleryFile::open(const char* path, const OrvGalleryConfig* expected,
                               std::unique_ptr<Gallery>* out) {
  MappedFile file;
  if (!file.open(path)) return ORV_GALLERY_E_IO;
  const std::uint8_t* data = file.data();
  const std::size_t size = file.size();
  // Each length check covers just the fields read next. The version is judged before the rest of
  // the header, since another version may lay that out differently.
  if (size < 8 || std::memcmp(data, kFileMagic, 8) != 0) return ORV_GALLERY_E_FORMAT;
  if (size < 16) return ORV_GALLERY_E_TRUNCATED;
  if (get<std::uint32_t>(data, 8) != kFileVersion) return ORV_GALLERY_E_VERSION;
  if (size < kHeaderBytes) return ORV_GALLERY_E_TRUNCATED;
  if (get<std::uint32_t>(data, 12) != kHeaderBytes) return ORV_GALLERY_E_CORRUPT;
  // If the header says 1000 bytes, a file of 900 is truncated and one of 1100 corrupt.
  const auto fileBytes = get<std::uint64_t>(data, 112);
  if (fileBytes > size) return ORV_GALLERY_E_TRUNCATED;
  if (fileBytes != size) return ORV_GALLERY_E_CORRUPT;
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
  // The order matters: a template size of at least 4 makes the stride at least 16 (100 gives 112),
  // so the division is defined, and its bound keeps templateCount * stride within the file, so
  // size - recordsOffset cannot wrap. Each record needs a template, which also bounds the
  // reservations below.
  if (templateBytes < 4 || templateBytes > (1u << 20) || stride != (templateBytes + 15) / 16 * 16 ||
      templatesOffset != kHeaderBytes || templateCount > (size - kHeaderBytes) / stride ||
      recordsOffset != kHeaderBytes + templateCount * stride ||
      recordsBytes != size - recordsOffset || recordCount > templateCount) {
    return ORV_GALLERY_E_CORRUPT;
  }
  if (expected != nullptr && !sameConfig(*expected, config)) return ORV_GALLERY_E_MISMATCH;
  std::int32_t bytes = 0;
  std::uint64_t fingerprint = 0;
  const std::int32_t status = describeExtractor(config, &bytes, &fingerprint);
  // Running out of memory says nothing about the file, so it is reported as itself and not as a
  // different extractor.
  if (status == ORV_GALLERY_E_MEMORY) return status;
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
    // at never passes size, because each record is checked to fit before at moves on; the
    // subtraction therefore cannot wrap.
    if (size - at < 12) return ORV_GALLERY_E_CORRUPT;
    const auto idBytes = get<std::uint32_t>(data, at);
    const auto count = get<std::uint32_t>(data, at + 4);
    const auto flags = get<std::uint32_t>(data, at + 8);
    const std::size_t idSpace = (static_cast<std::size_t>(idBytes) + 3) / 4 * 4;
    const std::size_t weightBytes = (flags & kRecordHasWeights) != 0 ? 4 * words : 0;
    // Compares with what remains instead of adding to slot: with 10 templates and slot at 7, a
    // count of 4 exceeds the remaining 3 and is refused.
    if ((flags & ~kRecordHasWeights) != 0 || idBytes > ORV_GALLERY_MAX_ID_BYTES || count == 0 ||
        count > templateCount - slot || size - at - 12 < idSpace + weightBytes) {
      return ORV_GALLERY_E_CORRUPT;
    }
    // Serials are not stored; numbering by position keeps the enrolment order and closes gaps left
    // by removals.
    Record r{std::string(reinterpret_cast<const char*>(data + at + 12), idBytes), i, count, {}};
    if (!validId(r.id) || g->serials_.count(r.id) != 0) return ORV_GALLERY_E_CORRUPT;
    if (weightBytes > 0) {
      r.weights.resize(words);
      for (std::size_t k = 0; k < words; ++k) {
        r.weights[k] = get<std::int32_t>(data, at + 12 + idSpace + 4 * k);
      }
    }
    at += 12 + idSpace + weightBytes;
    // Must precede pushRecord, which takes r by move, identifier included.
    g->serials_.emplace(r.id, i);
    g->pushRecord(std::move(r), slot);
    slot += count;
  }
  // The records must use up both the bytes and the templates exactly; leftovers of either mean
  // corruption.
  if (at != size || slot != templateCount) return ORV_GALLERY_E_CORRUPT;
  // Serials 0 to recordCount - 1 are taken, so the next enrolment sorts after them all.
  g->nextSerial_ = recordCount;
  g->slotTotal_ = templateCount;
  // Taken from the address before the move, so moving a MappedFile must leave its mapping in
  // place. The mapping holds at least the header, so slots() chooses it even for an empty gallery.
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

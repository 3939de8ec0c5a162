// Gallery files (liborv_gallery): open, search, save, remove.
//
// Input: one byte of flags, then a gallery file.  Flag bit 0 repairs the
// file first: its configuration becomes the small one below and its
// checksum is computed afresh, so that the layout and the records behind
// the checksum are explored too.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "gallery/checksum.h"
#include "orv_gallery.h"

namespace {

// 44 x 44 pixels, a 4 x 4 grid, 8 scales of 16 orientations: 256-byte templates.
constexpr OrvGalleryConfig kSmall = {0, 0.5f, 8, 16, 44, 44, 8, 8, 9, 9};

// Stores the value at file[at] to file[at + 3], lowest byte first whatever the host's byte order:
// 0x3F000000 becomes 00 00 00 3F. Nothing is bounds-checked here, so the caller must make sure
// those four bytes exist.
void putU32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> 8 * i);
}

void repair(std::vector<std::uint8_t>& file) {
  // A shorter file stays as it is: the writes below reach byte 127, and size() - 128 would wrap
  // around.
  if (file.size() < 128) return;
  const std::int32_t fields[] = {
      kSmall.scaleCount, kSmall.orientationCount, kSmall.imageWidth, kSmall.imageHeight,
      kSmall.marginX,    kSmall.marginY,          kSmall.stepX,      kSmall.stepY};
  putU32(file, 16, static_cast<std::uint32_t>(kSmall.firstScale));
  std::uint32_t step;
  // Copies the float's bits instead of converting its value: 0.5f is stored as 0x3F000000, not as
  // 0.
  std::memcpy(&step, &kSmall.scaleStep, 4);
  putU32(file, 20, step);
  for (std::size_t k = 0; k < 8; ++k)
    putU32(file, 24 + 4 * k, static_cast<std::uint32_t>(fields[k]));
  // Must come after the fields are written, since bytes 16 to 55 are part of the sum. The sum
  // skips only its own eight bytes, 120 to 127.
  orv::gallery::Checksum sum;
  sum.update(file.data(), 120);
  sum.update(file.data() + 128, file.size() - 128);
  const std::uint64_t value = sum.value();
  for (int i = 0; i < 8; ++i)
    file[120 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> 8 * i);
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators keep whitespace bytes. A file that cannot be opened reads as empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of this process for the saved copies, in memory where possible.
const std::string& folder() {
  // Made on the first call and kept for the process, so later inputs reuse one folder and parallel
  // processes do not overwrite each other's copy.
  static const std::string path = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string name = base + "/orv-fuzz-gallery-XXXXXX";
    // mkdtemp replaces the X characters in place, so name holds the real path afterwards.
    FUZZ_CHECK(mkdtemp(name.data()) != nullptr);
    return name;
  }();
  return path;
}

// The search's positions and scores, in rank order.
std::vector<std::int64_t> checkSearch(const OrvGallery* g, const std::uint8_t* probe,
                                      std::int64_t count) {
  OrvGallerySearchOptions options{};
  options.scoreScale = 4050;
  options.threadCount = 1;
  OrvGalleryMatch results[4];
  // Starts at an impossible count, so a search that reports success without setting it fails the
  // range check.
  std::int32_t found = -1;
  FUZZ_CHECK(OrvGallerySearch(g, probe, &options, 4, results, &found) == ORV_GALLERY_OK);
  FUZZ_CHECK(found >= 0 && found <= 4 && found <= count);
  std::vector<std::int64_t> ranked;
  for (std::int32_t i = 0; i < found; ++i) {
    FUZZ_CHECK(results[i].position >= 0 && results[i].position < count);
    // A record may appear only once in a ranking.
    for (std::int32_t j = 0; j < i; ++j) FUZZ_CHECK(results[j].position != results[i].position);
    // Position and score alternate, so comparing two returned vectors compares order, positions
    // and scores at once. An empty gallery gives an empty vector.
    ranked.push_back(results[i].position);
    ranked.push_back(results[i].score);
  }
  return ranked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::uint8_t> file(data + 1, data + size);
  if ((data[0] & 1) != 0) repair(file);
  const int fd = memfd_create("gallery", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()));
  // Opening this path gives a new file offset, so the write above need not be rewound. The path
  // works only while fd is open, hence the close after both opens.
  const std::string input = "/proc/self/fd/" + std::to_string(fd);
  // A non-null start value shows that a refused open really sets the pointer to null.
  OrvGallery* g = reinterpret_cast<OrvGallery*>(1);
  const std::int32_t status = OrvGalleryOpen(input.c_str(), nullptr, &g);
  // Mapped, the same file is refused or accepted alike, and searches alike.
  OrvGallery* mapped = reinterpret_cast<OrvGallery*>(1);
  FUZZ_CHECK(OrvGalleryOpenMapped(input.c_str(), nullptr, &mapped) == status);
  close(fd);
  if (status != ORV_GALLERY_OK) {
    FUZZ_CHECK(g == nullptr && mapped == nullptr && status < 0 && status >= ORV_GALLERY_E_BUSY);
    return 0;
  }
  FUZZ_CHECK(OrvGalleryCount(mapped) == OrvGalleryCount(g));
  OrvGalleryInfo info{};
  FUZZ_CHECK(OrvGalleryDescribe(g, &info) == ORV_GALLERY_OK);
  const std::int64_t count = OrvGalleryCount(g);
  // Each record holds at least one template, so records cannot outnumber templates; the loop below
  // checks both that and the exact total.
  FUZZ_CHECK(count == info.recordCount && count <= info.templateCount);
  std::int64_t templates = 0;
  char id[ORV_GALLERY_MAX_ID_BYTES + 1];
  std::string firstId;
  for (std::int64_t i = 0; i < count; ++i) {
    std::int32_t n = 0;
    FUZZ_CHECK(OrvGalleryRecord(g, i, id, &n, nullptr) == ORV_GALLERY_OK);
    FUZZ_CHECK(n >= 1 && std::strlen(id) >= 1);
    if (i == 0) firstId = id;
    templates += n;
  }
  FUZZ_CHECK(templates == info.templateCount);
  const auto bytes = static_cast<std::size_t>(info.templateBytes);
  std::vector<std::uint8_t> probe(bytes);
  // The probe starts with the file's own header and starts over when a template is longer than the
  // file.
  for (std::size_t i = 0; i < bytes; ++i) probe[i] = file[i % file.size()];
  FUZZ_CHECK(checkSearch(mapped, probe.data(), count) == checkSearch(g, probe.data(), count));
  OrvGalleryClose(mapped);

  // Saved again it is the same file, byte for byte.
  const std::string saved = folder() + "/g.orvg";
  FUZZ_CHECK(OrvGallerySave(g, saved.c_str()) == ORV_GALLERY_OK);
  // Has to run before the removal below, which changes what g would save.
  FUZZ_CHECK(readFile(saved) == file);
  if (count > 0) {
    FUZZ_CHECK(OrvGalleryRemove(g, firstId.c_str()) == ORV_GALLERY_OK);
    FUZZ_CHECK(OrvGalleryCount(g) == count - 1);
    // The ranking is dropped; the call matters for its own checks, now against the smaller count.
    checkSearch(g, probe.data(), count - 1);
    // Overwrites the first copy, which has already been compared.
    FUZZ_CHECK(OrvGallerySave(g, saved.c_str()) == ORV_GALLERY_OK);
    OrvGallery* again = nullptr;
    FUZZ_CHECK(OrvGalleryOpen(saved.c_str(), nullptr, &again) == ORV_GALLERY_OK);
    FUZZ_CHECK(OrvGalleryCount(again) == count - 1);
    OrvGalleryClose(again);
  }
  OrvGalleryClose(g);
  // Only the file goes; the folder stays for the next input.
  unlink(saved.c_str());
  return 0;
}

// Peak memory of a bulk enrolment against the size of the gallery it makes:
// N random one-template records added one by one (with the room made
// beforehand, or without), then saved.  Run in a process of its own, as
//   build/bench/orv_enrol_peak [N] [--no-reserve]
// The peak is the process's resident high-water mark (VmHWM) less what it
// held before the first record; the records' templates are made one at a
// time, so the gallery is all the enrolment holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "orv_gallery.h"

namespace {

// A line of /proc/self/status in kB, 0 when absent.
long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 1000000;
  bool reserve = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-reserve") == 0) {
      reserve = false;
    } else {
      count = std::strtol(argv[i], nullptr, 10);
    }
  }
  const OrvGalleryConfig config{0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13};
  OrvGallery* gallery = nullptr;
  if (OrvGalleryCreate(&config, &gallery) != ORV_GALLERY_OK) return 1;
  OrvGalleryInfo info{};
  OrvGalleryDescribe(gallery, &info);
  std::vector<std::uint8_t> templ(static_cast<std::size_t>(info.templateBytes));
  std::mt19937_64 rng(1);
  const long before = statusKilobytes("VmRSS:");
  if (reserve) OrvGalleryReserve(gallery, count, count);
  for (long r = 0; r < count; ++r) {
    for (std::size_t i = 0; i < templ.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(templ.data() + i, &v, 8);
    }
    const std::string id = "record-" + std::to_string(r);
    if (OrvGalleryAdd(gallery, id.c_str(), templ.data(), 1, nullptr) != ORV_GALLERY_OK) return 1;
  }
  const long added = statusKilobytes("VmHWM:");
  const std::string path = "enrol-peak-" + std::to_string(getpid()) + ".orvg";
  if (OrvGallerySave(gallery, path.c_str()) != ORV_GALLERY_OK) return 1;
  const long saved = statusKilobytes("VmHWM:");
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const double fileMb = static_cast<double>(file.tellg()) / 1e6;
  std::remove(path.c_str());
  OrvGalleryClose(gallery);
  std::printf(
      "%ld records%s: gallery file %.0f MB; peak %.0f MB while adding (%.2fx), %.0f MB "
      "with the save (%.2fx)\n",
      count, reserve ? ", room made beforehand" : "", fileMb,
      static_cast<double>(added - before) / 1e3, static_cast<double>(added - before) / 1e3 / fileMb,
      static_cast<double>(saved - before) / 1e3,
      static_cast<double>(saved - before) / 1e3 / fileMb);
  return 0;
}

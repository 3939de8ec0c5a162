// Gallery files on the command line: orv gallery, and the gallery files
// that orv identify searches beside loose templates.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orv_client/extractor.h"
#include "orv_client/scoring.h"

namespace orvcli {

// Whether the file begins with the gallery file magic.
bool isGalleryFile(const std::string& path);

struct GalleryHit {
  std::string id;
  std::int32_t score;
  std::int32_t templateIndex;
  // What the gallery ranked it by: agreement sum S over weight sum W.
  std::int32_t agreement;
  std::int32_t weightSum;
};

// The `top` best records of the gallery file for one probe, scored with
// `settings`; the gallery must have the extractor's configuration. `probe`
// may hold several variants of the probe back to back: each record then
// scores its best over them (OrvGallerySearchVariants). Returns
// an empty string on success, else the reason.
std::string searchGalleryFile(const std::string& path, const Extractor& extractor,
                              const ScoreSettings& settings, std::span<const std::uint8_t> probe,
                              int top, std::vector<GalleryHit>& hits);

}  // namespace orvcli

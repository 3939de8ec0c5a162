// orv info: the library version and everything the configuration gives.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "json.h"
#include "scoring.h"
#include "session.h"

namespace orvcli {

int runInfo(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, false);
  if (extractor == nullptr) {
    return kExitUsage;
  }
  const Extractor& e = *extractor;
  const Configuration& c = options.config;
  char step[32];
  std::snprintf(step, sizeof step, "%.9g", static_cast<double>(c.scaleStep));
  const std::int32_t bytes = e.templateBytes();
  const std::int32_t columns = e.info(ORV_INFO_GRID_COLUMNS);
  const std::int32_t rows = e.info(ORV_INFO_GRID_ROWS);
  // Name, value; the values read through OrvInfo where it reports them.
  const std::vector<std::pair<const char*, std::string>> fields = {
      {"version", ORV_VERSION_STRING},
      {"imageWidth", std::to_string(e.info(ORV_INFO_IMAGE_WIDTH))},
      {"imageHeight", std::to_string(e.info(ORV_INFO_IMAGE_HEIGHT))},
      {"marginX", std::to_string(c.marginX)},
      {"marginY", std::to_string(c.marginY)},
      {"stepX", std::to_string(c.stepX)},
      {"stepY", std::to_string(c.stepY)},
      {"gridColumns", std::to_string(columns)},
      {"gridRows", std::to_string(rows)},
      {"pointCount", std::to_string(std::int64_t{columns} * rows)},
      {"firstScale", std::to_string(e.info(ORV_INFO_FIRST_SCALE))},
      {"scaleStep", step},
      {"scaleCount", std::to_string(e.info(ORV_INFO_SCALES))},
      {"orientationCount", std::to_string(e.info(ORV_INFO_ORIENTATIONS))},
      {"templateBytes", std::to_string(bytes)},
      {"defaultScoreScale", bytes > 0 ? std::to_string(defaultScoreScale(bytes)) : "null"},
  };
  if (options.json) {
    std::printf("{\n");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const bool text = i == 0;
      std::printf("  \"%s\": %s%s\n", fields[i].first,
                  text ? jsonString(fields[i].second).c_str() : fields[i].second.c_str(),
                  i + 1 < fields.size() ? "," : "");
    }
    std::printf("}\n");
  } else {
    for (const auto& [name, value] : fields) {
      std::printf("%-18s %s\n", name, value == "null" ? "none" : value.c_str());
    }
  }
  return kExitOk;
}

}  // namespace orvcli

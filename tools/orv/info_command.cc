// orv info: the library version and everything the configuration gives.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "orv_client/file_io.h"
#include "orv_client/scoring.h"
#include "session.h"

namespace orvcli {

namespace {

void setup(CLI::App& command, Options& o) { addCommon(command, o); }

// Collects all values as text in one list and prints either form from it, so JSON and plain output
// carry the same fields in the same order.
int run(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, false);
  if (extractor == nullptr) {
    return kExitUsage;
  }
  const Extractor& e = *extractor;
  const Configuration& c = options.config;
  char step[32];
  // Nine significant digits tell any two 32-bit floats apart: 1.2f prints as 1.20000005. The text
  // is parsed as JSON below, so it has to stay a valid number.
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
      {"defaultScoreScale",
       bytes > 0 ? std::to_string(defaultScoreScale(bytes, bytes / 4)) : "null"},
  };
  if (options.json) {
    Json document = Json::object();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string& value = fields[i].second;
      // The version must remain the first field: it is the one value kept as a string, since text
      // such as 1.2.3 is not valid JSON and would make the parse throw.
      if (i == 0) {
        document[fields[i].first] = value;
      } else if (value == "null") {
        // The text "null" marks a score scale that cannot be given because there is no template
        // size; the plain listing shows it as "none".
        document[fields[i].first] = nullptr;
      } else {
        // Parsing makes the value a JSON number instead of a quoted string. A new field holding
        // free text would need a branch of its own.
        document[fields[i].first] = Json::parse(value);
      }
    }
    writeJson(document);
  } else {
    for (const auto& [name, value] : fields) {
      char line[128];
      // The longest name, defaultScoreScale, has 17 characters, so a width of 18 keeps the values
      // in one column.
      std::snprintf(line, sizeof line, "%-18s %s\n", name,
                    value == "null" ? "none" : value.c_str());
      writeStdout(line);
    }
  }
  return kExitOk;
}

}  // namespace

const Subcommand kInfoCommand = {"info", "Library version and the configuration the options give",
                                 setup, run};

}  // namespace orvcli

// orv identify PROBE GALLERY...: the gallery ranked by score with the probe.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "json.h"
#include "session.h"

namespace orvcli {

int runIdentify(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  ScoreSettings settings;
  Calibration calibration;
  const CalibrationRow* row = nullptr;
  if (extractor == nullptr ||
      !(options.fmr ? openCalibratedScoring(options, *extractor, settings, calibration, row)
                    : openScoring(options, *extractor, settings))) {
    return kExitUsage;
  }
  std::vector<std::string> listErrors;
  std::vector<std::string> files = expandGallery(options.gallery, listErrors);
  for (const std::string& error : listErrors) {
    reportError(error);
  }
  if (files.empty() && listErrors.empty()) {
    reportError("the gallery holds no files");
    return kExitFailed;
  }
  // The probe is loaded with the gallery, as the first input.
  files.insert(files.begin(), options.probe);
  const std::vector<LoadedInput> inputs = loadInputs(files, *extractor, options);
  const LoadedInput& probe = inputs[0];
  bool failed = !listErrors.empty();

  struct Entry {
    const LoadedInput* input;
    std::int32_t score;
  };
  std::vector<Entry> ranking;
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    if (!inputs[i].ok()) {
      failed = true;
    } else if (probe.ok()) {
      ranking.push_back({&inputs[i], scoreTemplates(probe.bytes, inputs[i].bytes, settings)});
    }
  }
  failed = failed || !probe.ok();
  // Equal scores keep the gallery order.
  std::stable_sort(ranking.begin(), ranking.end(),
                   [](const Entry& a, const Entry& b) { return a.score > b.score; });
  if (row != nullptr) {  // with --fmr only the candidates at or above its threshold
    ranking.erase(std::find_if(ranking.begin(), ranking.end(),
                               [&](const Entry& e) { return e.score < row->threshold; }),
                  ranking.end());
  }
  if (ranking.size() > static_cast<std::size_t>(options.top)) {
    ranking.resize(static_cast<std::size_t>(options.top));
  }

  if (options.json) {
    std::string list;
    for (std::size_t r = 0; r < ranking.size(); ++r) {
      list += r == 0 ? "\n    " : ",\n    ";
      list += "{\"rank\": " + std::to_string(r + 1) +
              ", \"score\": " + std::to_string(ranking[r].score) +
              ", \"template\": " + jsonString(ranking[r].input->path) + "}";
    }
    std::string calibrated;
    if (row != nullptr) {
      calibrated = "\n  \"threshold\": " + std::to_string(row->threshold) + ", " +
                   calibrationJson(calibration, *row);
      calibrated.pop_back();  // the trailing space: the line ends here
    }
    std::printf("{\n  \"probe\": %s,%s\n  \"ranking\": [%s%s],\n  \"failed\": %s\n}\n",
                jsonString(probe.path).c_str(), calibrated.c_str(), list.c_str(),
                list.empty() ? "" : "\n  ", failuresJson(inputs).c_str());
  } else if (row != nullptr) {
    std::printf("%s: %zu candidate%s\n", describeThreshold(calibration, *row).c_str(),
                ranking.size(), ranking.size() == 1 ? "" : "s");
    for (std::size_t r = 0; r < ranking.size(); ++r) {
      std::printf("%4zu  %5d  %s\n", r + 1, ranking[r].score, ranking[r].input->path.c_str());
    }
  } else if (!ranking.empty()) {
    std::printf("rank  score  template\n");
    for (std::size_t r = 0; r < ranking.size(); ++r) {
      std::printf("%4zu  %5d  %s\n", r + 1, ranking[r].score, ranking[r].input->path.c_str());
    }
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace orvcli

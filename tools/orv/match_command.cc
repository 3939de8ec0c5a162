// orv match A B...: scores of images or templates; orv verify: a decision.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "commands.h"
#include "json.h"
#include "session.h"

namespace orvcli {

namespace {

std::string scoreJson(std::int32_t score) {
  return score == ORV_SCORE_INVALID ? "null" : std::to_string(score);
}

// Column labels: file names without folder and extension, or the paths as
// given when two of those would be the same.
std::vector<std::string> labelsOf(const std::vector<const LoadedInput*>& rows) {
  std::vector<std::string> labels;
  std::set<std::string> seen;
  for (const LoadedInput* in : rows) {
    labels.push_back(std::filesystem::path(in->path).stem().string());
    if (!seen.insert(labels.back()).second) {
      labels.clear();
      for (const LoadedInput* again : rows) {
        labels.push_back(again->path);
      }
      break;
    }
  }
  return labels;
}

void printTable(const std::vector<const LoadedInput*>& rows,
                const std::vector<std::vector<std::int32_t>>& scores) {
  const std::vector<std::string> labels = labelsOf(rows);
  std::size_t labelWidth = 0;
  for (const std::string& label : labels) {
    labelWidth = std::max(labelWidth, label.size());
  }
  std::printf("%*s", static_cast<int>(labelWidth), "");
  for (const std::string& label : labels) {
    std::printf("  %*s", static_cast<int>(std::max<std::size_t>(label.size(), 3)), label.c_str());
  }
  std::printf("\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::printf("%-*s", static_cast<int>(labelWidth), labels[i].c_str());
    for (std::size_t j = 0; j < rows.size(); ++j) {
      std::printf("  %*d", static_cast<int>(std::max<std::size_t>(labels[j].size(), 3)),
                  scores[i][j]);
    }
    std::printf("\n");
  }
}

void printTableJson(const std::vector<const LoadedInput*>& rows,
                    const std::vector<std::vector<std::int32_t>>& scores,
                    const std::vector<LoadedInput>& inputs) {
  std::string files, table;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    files += (i == 0 ? "" : ", ") + jsonString(rows[i]->path);
    table += i == 0 ? "\n    [" : ",\n    [";
    for (std::size_t j = 0; j < rows.size(); ++j) {
      table += (j == 0 ? "" : ", ") + scoreJson(scores[i][j]);
    }
    table += "]";
  }
  std::printf("{\n  \"files\": [%s],\n  \"scores\": [%s%s],\n  \"failed\": %s\n}\n", files.c_str(),
              table.c_str(), rows.empty() ? "" : "\n  ", failuresJson(inputs).c_str());
}

}  // namespace

int runMatch(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  ScoreSettings settings;
  if (extractor == nullptr || !openScoring(options, *extractor, settings)) {
    return kExitUsage;
  }
  const std::vector<LoadedInput> inputs = loadInputs(options.files, *extractor, options);
  std::vector<const LoadedInput*> rows;
  for (const LoadedInput& in : inputs) {
    if (in.ok()) {
      rows.push_back(&in);
    }
  }
  const bool failed = rows.size() < inputs.size();

  if (inputs.size() == 2) {
    const std::int32_t score =
        failed ? ORV_SCORE_INVALID : scoreTemplates(inputs[0].bytes, inputs[1].bytes, settings);
    if (options.json) {
      std::printf("{\"a\": %s, \"b\": %s, \"score\": %s, \"failed\": %s}\n",
                  jsonString(inputs[0].path).c_str(), jsonString(inputs[1].path).c_str(),
                  scoreJson(score).c_str(), failuresJson(inputs).c_str());
    } else if (!failed) {
      std::printf("%d\n", score);
    }
    return failed ? kExitFailed : kExitOk;
  }

  std::vector<std::vector<std::int32_t>> scores(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows.size(); ++j) {
      scores[i].push_back(scoreTemplates(rows[i]->bytes, rows[j]->bytes, settings));
    }
  }
  if (options.json) {
    printTableJson(rows, scores, inputs);
  } else if (!rows.empty()) {
    printTable(rows, scores);
  }
  return failed ? kExitFailed : kExitOk;
}

int runVerify(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  ScoreSettings settings;
  Calibration calibration;
  const CalibrationRow* row = nullptr;
  if (extractor == nullptr ||
      !(options.fmr ? openCalibratedScoring(options, *extractor, settings, calibration, row)
                    : openScoring(options, *extractor, settings))) {
    return kExitUsage;
  }
  const std::int32_t threshold = row != nullptr ? row->threshold : options.threshold;
  const std::vector<LoadedInput> inputs = loadInputs(options.files, *extractor, options);
  const bool failed = !inputs[0].ok() || !inputs[1].ok();
  const std::int32_t score =
      failed ? ORV_SCORE_INVALID : scoreTemplates(inputs[0].bytes, inputs[1].bytes, settings);
  const bool accept = !failed && score >= threshold;
  const char* decision = accept ? "accept" : "reject";
  if (options.json) {
    const std::string calibrated = row != nullptr ? calibrationJson(calibration, *row) : "";
    std::printf(
        "{\"a\": %s, \"b\": %s, \"score\": %s, \"threshold\": %d, %s"
        "\"decision\": %s, \"failed\": %s}\n",
        jsonString(inputs[0].path).c_str(), jsonString(inputs[1].path).c_str(),
        scoreJson(score).c_str(), threshold, calibrated.c_str(),
        failed ? "null" : jsonString(decision).c_str(), failuresJson(inputs).c_str());
  } else if (!failed && row != nullptr) {
    std::printf("%d %s, %s\n", score, decision, describeThreshold(calibration, *row).c_str());
  } else if (!failed) {
    std::printf("%d %s\n", score, decision);
  }
  if (failed) {
    return kExitUsage;
  }
  return accept ? kExitOk : kExitReject;
}

}  // namespace orvcli

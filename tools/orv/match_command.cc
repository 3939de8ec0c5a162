// orv match A B...: scores of images or templates; orv verify: a decision.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>

#include "commands.h"
#include "orv_client/file_io.h"
#include "session.h"

namespace orvcli {

namespace {

// The invalid score is a marker and not a measurement, so JSON shows null, which no reader can
// mistake for a very low score.
Json scoreJson(std::int32_t score) {
  return score == ORV_SCORE_INVALID ? Json(nullptr) : Json(score);
}

// Column labels: file names without folder and extension, or the paths as
// given when two of those would be the same.
std::vector<std::string> labelsOf(const std::vector<const LoadedInput*>& rows) {
  std::vector<std::string> labels;
  std::set<std::string> seen;
  for (const LoadedInput* in : rows) {
    labels.push_back(std::filesystem::path(in->path).stem().string());
    // One repeated stem switches all labels to paths, not just the clashing pair: a/1.png and
    // b/1.png would both read "1".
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

// Expects a square table in which scores[i][j] belongs to rows[i] and rows[j]. Row labels are
// padded to the widest one, while each column is as wide as its own label, with a minimum of 3.
void printTable(const std::vector<const LoadedInput*>& rows,
                const std::vector<std::vector<std::int32_t>>& scores, const std::string& scale) {
  writeStdout(scale + "\n");
  const std::vector<std::string> labels = labelsOf(rows);
  std::size_t labelWidth = 0;
  for (const std::string& label : labels) {
    labelWidth = std::max(labelWidth, label.size());
  }
  // Text longer than the width is kept whole. The comparison comes first because the subtraction
  // is unsigned and would wrap around.
  auto padded = [](const std::string& text, std::size_t width, bool left) {
    const std::string pad(width > text.size() ? width - text.size() : 0, ' ');
    return left ? text + pad : pad + text;
  };
  std::string line(labelWidth, ' ');
  for (const std::string& label : labels) {
    line += "  " + padded(label, std::max<std::size_t>(label.size(), 3), false);
  }
  writeStdout(line + "\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    line = padded(labels[i], labelWidth, true);
    for (std::size_t j = 0; j < rows.size(); ++j) {
      // The width must be computed as in the heading line above, or the numbers would not stand
      // under their labels.
      line += "  " + padded(std::to_string(scores[i][j]),
                            std::max<std::size_t>(labels[j].size(), 3), false);
    }
    writeStdout(line + "\n");
  }
}

// Inputs that failed to load are listed too, with "loaded" false. The score table skips them, so
// its row numbers match this list only after those entries are left out.
Json inputsJson(const std::vector<LoadedInput>& inputs) {
  Json list = Json::array();
  for (const LoadedInput& in : inputs) {
    Json entry = fileObject(in.path);
    entry["loaded"] = in.ok();
    list.push_back(std::move(entry));
  }
  return list;
}

// No count is demanded beyond one, because a single folder can expand to many files; runMatch
// counts after the expansion.
void setupMatch(CLI::App& command, Options& o) {
  command
      .add_option("inputs", o.files,
                  "Images or template files, and folders of them ('-': standard input)")
      ->required();
  addInputOptions(command, o);
  addJobsOption(command, o);
  addScoreOptions(command, o);
  addCommon(command, o);
}

void setupVerify(CLI::App& command, Options& o) {
  CLI::Option* threshold = command.add_option(
      "--threshold", o.threshold,
      "Lowest score accepted, on the scale of the score options (by default agreeing bits, 0 ... "
      "10368 for 1296-byte templates; orv evaluate and orv calibrate print thresholds on it)");
  checkWholeNumber(command, "--threshold", INT32_MIN);
  command.add_option("inputs", o.files, "The two images or templates ('-': standard input)")
      ->required()
      ->expected(2);
  addInputOptions(command, o);
  addScoreOptions(command, o);
  addCalibrationOptions(command, o);
  addToleranceOptions(command, o.tolerance);
  // This refuses --threshold together with --fmr, and the callback below refuses the absence of
  // both, so exactly one of them sets the threshold.
  threshold->excludes("--fmr");
  command.callback([&command, &o] {
    if (!o.fmr && command.count("--threshold") == 0) {
      throw CLI::RequiredError("--threshold or --fmr");
    }
  });
  addCommon(command, o);
}

// Scores every loaded input against every loaded input. An input that cannot be loaded does not
// stop the run: the others are still scored, and the exit status reports the failure.
int runMatch(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  ScoreSettings settings;
  if (extractor == nullptr || !openScoring(options, *extractor, settings)) {
    return kExitUsage;
  }
  std::vector<std::string> files;
  bool failed = !expandArguments(options, options.files, InputKinds::kImagesAndTemplates, files);
  if (files.size() < 2) {
    // When the expansion has failed, the low count may be only its consequence, so the message is
    // left out; the exit status is the same either way.
    if (!failed) {
      reportError("match needs at least two inputs (" + std::to_string(files.size()) + " given)");
    }
    return kExitUsage;
  }
  const std::vector<LoadedInput> inputs = loadInputs(files, *extractor, options);
  // These pointers refer to elements of the vector above, which must therefore stay unchanged for
  // as long as the rows are used.
  std::vector<const LoadedInput*> rows;
  for (const LoadedInput& in : inputs) {
    if (in.ok()) {
      rows.push_back(&in);
    }
  }
  failed = failed || rows.size() < inputs.size();
  std::vector<std::vector<std::int32_t>> scores(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The whole square is computed, diagonal and both orders included, so 3 inputs take 9
    // scorings. Row i is always the first argument.
    for (std::size_t j = 0; j < rows.size(); ++j) {
      scores[i].push_back(scoreTemplates(rows[i]->bytes, rows[j]->bytes, settings));
    }
  }

  if (options.json) {
    // The same shape for two inputs as for many: the table of the loaded
    // ones, in the order of "inputs".
    Json document = Json::object();
    document["inputs"] = inputsJson(inputs);
    Json table = Json::array();
    for (const auto& row : scores) {
      table.push_back(row);
    }
    document["scores"] = std::move(table);
    putScale(document, *extractor, settings);
    document["failed"] = failuresJson(inputs);
    writeJson(document);
  } else if (inputs.size() == 2) {
    // After a failure there may be fewer than two rows, and scores[0][1] would not exist. Nothing
    // is printed then, and the status alone tells.
    if (!failed) {
      writeStdout(std::to_string(scores[0][1]) + " (" + scaleLine(*extractor, settings) + ")\n");
    }
  } else if (!rows.empty()) {
    printTable(rows, scores, scaleLine(*extractor, settings));
  }
  return failed ? kExitFailed : kExitOk;
}

// Compares two inputs and turns the score into a decision. The threshold comes from a calibration
// row with --fmr and from --threshold otherwise; a null row marks the second case all the way down
// to the output.
int runVerify(const Options& options) {
  std::unique_ptr<Extractor> extractor = openExtractor(options, true);
  ScoreSettings settings;
  Calibration calibration;
  const CalibrationRow* row = nullptr;
  // The order matters: the null test protects the dereferences after it, and the threshold check
  // needs the settings that openScoring has filled. That check is skipped when a calibration row
  // supplies the threshold.
  if (extractor == nullptr || !checkToleranceOptions(options, *extractor) ||
      !(options.fmr ? openCalibratedScoring(options, *extractor, settings, calibration, row,
                                            options.tolerance)
                    : openScoring(options, *extractor, settings)) ||
      (row == nullptr && !checkThresholdOption(*extractor, settings, options.threshold))) {
    return kExitUsage;
  }
  const std::int32_t threshold = row != nullptr ? row->threshold : options.threshold;
  // The second input is the probe: with tolerance its variants are scored
  // against the first, as orv evaluate scores the later capture of a pair.
  const std::vector<LoadedInput> inputs =
      loadInputs(options.files, *extractor, options, options.tolerance.resampled() ? 1 : SIZE_MAX);
  std::vector<std::uint8_t> variants;
  // Indexing 0 and 1 relies on the option setup, which demands exactly two inputs. Variants are
  // loaded only once both inputs are known to be good.
  const bool failed = !inputs[0].ok() || !inputs[1].ok() ||
                      !loadProbeVariants(inputs[1], *extractor, options, variants);
  const std::int32_t score =
      failed ? ORV_SCORE_INVALID : bestScore(inputs[0].bytes, variants, settings);
  // A score equal to the threshold is accepted: 300 against 300 passes. The failure test is needed
  // as well, because the invalid score is an ordinary integer and a low enough threshold could let
  // it through.
  const bool accept = !failed && score >= threshold;
  const char* decision = accept ? "accept" : "reject";
  if (options.json) {
    Json document = Json::object();
    document["inputs"] = inputsJson(inputs);
    document["score"] = scoreJson(score);
    document["threshold"] = threshold;
    if (options.tolerance.active()) document["variants"] = options.tolerance.count();
    if (row != nullptr) {
      putCalibration(document, calibration, *row);
    }
    putScale(document, *extractor, settings);
    // Null keeps "could not compare" apart from "reject" for anyone reading the JSON.
    document["decision"] = failed ? Json(nullptr) : Json(decision);
    document["failed"] = failuresJson(inputs);
    writeJson(document);
  } else if (!failed) {
    const std::string scale = scaleLine(*extractor, settings);
    writeStdout(std::to_string(score) + " " + decision + ", " +
                (row != nullptr ? describeThreshold(calibration, *row, scale)
                                : "threshold " + std::to_string(threshold) + " (" + scale + ")") +
                "\n");
  }
  // Unlike match, a failed load does not return kExitFailed here, and kExitReject is kept for
  // comparisons that really took place.
  if (failed) {
    return kExitUsage;
  }
  return accept ? kExitOk : kExitReject;
}

}  // namespace

const Subcommand kMatchCommand = {
    "match", "Score two images or templates; the score table of several", setupMatch, runMatch};
const Subcommand kVerifyCommand = {"verify", "Score two images or templates and accept or reject",
                                   setupVerify, runVerify, true};

}  // namespace orvcli

/*
 * Carries a command from parsed options to loaded templates and printed results. An extractor is
 * opened first, because the tolerance, scoring and threshold checks and the loading all measure
 * against it; arguments are then expanded to files and loaded as a batch. Setup steps report their
 * own failure on standard error and return false or null, so a caller only has to stop. Failures
 * of single inputs stay in their LoadedInput instead, letting the other inputs go on.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>

#include "orv_client/batch.h"
#include "orv_client/file_io.h"
#include "orv_client/progress.h"

namespace orvcli {

void reportError(const std::string& subject, const std::string& reason) {
  printLine(stderr, "orv: " + subject + ": " + reason);
}

void reportError(const std::string& message) { printLine(stderr, "orv: " + message); }

void reportNote(const Options& options, const std::string& message) {
  if (!options.quiet) {
    printLine(stderr, "orv: " + message);
  }
}

std::unique_ptr<Extractor> openExtractor(const Options& options, bool needTemplates) {
  auto extractor = std::make_unique<Extractor>(options.config);
  if (!extractor->valid()) {
    reportError("the library refuses this configuration (" + describe(options.config) + ")");
    return nullptr;
  }
  // A valid configuration can still yield zero template bytes; callers that do not need templates
  // pass needTemplates false and accept that.
  if (needTemplates && extractor->templateBytes() <= 0) {
    reportError("this configuration gives no template (" + describe(options.config) + ")");
    return nullptr;
  }
  return extractor;
}

bool checkToleranceOptions(const Options& options, const Extractor& extractor) {
  const std::string error = checkTolerance(options.tolerance, extractor);
  if (!error.empty()) reportError(error);
  return error.empty();
}

bool openScoring(const Options& options, const Extractor& extractor, ScoreSettings& settings) {
  const std::string error =
      prepareScoring(extractor.templateBytes(), options.weightsFile, options.scoreScale,
                     options.scoreOffset, settings, options.input.limits);
  if (!error.empty()) {
    reportError(error);
  }
  return error.empty();
}

bool openCalibratedScoring(const Options& options, const Extractor& extractor,
                           ScoreSettings& settings, Calibration& calibration,
                           const CalibrationRow*& row, const Tolerance& tolerance,
                           bool resampling) {
  // The plain options are validated into a separate object, so settings is written only by the
  // last step, once the calibration has been accepted.
  ScoreSettings given;
  if (!openScoring(options, extractor, given)) {
    return false;
  }
  std::string error = loadCalibration(options.calibrationFile, calibration);
  if (error.empty()) {
    // Needs options.fmr to be set. The row found belongs to calibration, so the caller must keep
    // that object alive and unchanged while using row.
    row = rowForFmr(calibration, *options.fmr);
    if (row == nullptr) error = unbackedFmr(calibration, *options.fmr);
  }
  // Each later step runs only while error is empty, so the first failure is the one reported and
  // no step works from a missing row.
  if (error.empty()) {
    error = checkVariants(calibration, tolerance, resampling);
  }
  if (error.empty()) {
    // Weights, scale and offset are passed as optionals, which keeps a value the user gave apart
    // from a default. An explicit offset of 0 arrives as 0, whereas an absent one arrives as
    // nullopt.
    error = calibratedScoring(
        calibration, extractor.templateBytes(),
        options.weightsFile.empty() ? std::nullopt : std::optional<ScoreSettings>(given),
        options.scoreScale,
        options.scoreOffsetGiven ? std::optional<std::int32_t>(options.scoreOffset) : std::nullopt,
        settings);
  }
  if (!error.empty()) {
    reportError(error);
  }
  return error.empty();
}

std::string scaleLine(const Extractor& extractor, const ScoreSettings& settings) {
  return "scores " + describeScale(extractor.templateBytes(), settings);
}

void putScale(Json& document, const Extractor& extractor, const ScoreSettings& settings) {
  const std::int32_t bytes = extractor.templateBytes();
  const ScoreRange range = scoreRange(bytes, settings);
  const std::string unit = scaleUnit(bytes, settings);
  Json scale = Json::object();
  scale["scale"] = settings.scale;
  scale["offset"] = settings.offset;
  scale["lowest"] = range.lowest;
  scale["highest"] = range.highest;
  scale["unit"] = unit.empty() ? Json(nullptr) : Json(unit);
  document["scoreScale"] = std::move(scale);
}

bool checkThresholdOption(const Extractor& extractor, const ScoreSettings& settings,
                          std::int32_t threshold) {
  const std::string error = checkThreshold(extractor.templateBytes(), settings, threshold);
  if (!error.empty()) reportError(error);
  return error.empty();
}

std::string describeThreshold(const Calibration& calibration, const CalibrationRow& row,
                              const std::string& scale) {
  char text[96];
  // %g keeps six significant digits and drops trailing zeros, so 0.001 prints as 0.001 and 0.00001
  // as 1e-05; the text stays well within the buffer.
  std::snprintf(text, sizeof text, "threshold %d for FMR %g", row.threshold, row.fmr);
  return text +
         (" (" + calibration.origin + " calibration, " + describeMethod(calibration, row) + ")");
}

bool expandArguments(const Options& options, const std::vector<std::string>& args, InputKinds kinds,
                     std::vector<InputFile>& files,
                     const std::function<bool(const std::string&)>& excluded) {
  InputWalk walk = walkInputs(args, kinds, options.input.raw);
  if (excluded) {
    const auto found = [&](const std::string& path) {
      // A path spelled exactly as an argument was asked for by name, so it is kept even when
      // excluded would match it.
      return std::find(args.begin(), args.end(), path) == args.end() && excluded(path);
    };
    // Both lists are filtered before the note is built, otherwise excluded files would be
    // mentioned as skipped.
    std::erase_if(walk.files, [&](const InputFile& file) { return found(file.path); });
    std::erase_if(walk.skipped, found);
  }
  for (const std::string& error : walk.errors) {
    reportError(error);
  }
  if (const std::string note = skippedNote(walk.skipped, kinds); !note.empty()) {
    reportNote(options, note);
  }
  // Files from the good arguments are handed over even when others failed, so a false result can
  // come with a non-empty list.
  files = std::move(walk.files);
  const auto fromStdin = std::count_if(files.begin(), files.end(),
                                       [](const InputFile& file) { return file.path == "-"; });
  if (fromStdin > 1) {
    reportError("standard input ('-') can be read only once");
    files.clear();
    return false;
  }
  return walk.errors.empty();
}

bool expandArguments(const Options& options, const std::vector<std::string>& args, InputKinds kinds,
                     std::vector<std::string>& files,
                     const std::function<bool(const std::string&)>& excluded) {
  std::vector<InputFile> walked;
  // Walks through the overload above and keeps just the paths; its result is passed on unchanged,
  // with whatever files it left.
  const bool ok = expandArguments(options, args, kinds, walked, excluded);
  files.clear();
  for (InputFile& file : walked) files.push_back(std::move(file.path));
  return ok;
}

std::vector<LoadedInput> loadInputs(const std::vector<std::string>& files,
                                    const Extractor& extractor, const Options& options,
                                    std::size_t keepImageOf) {
  // Sized up front so that each job writes only its own slot and no element moves while the jobs
  // run.
  std::vector<LoadedInput> inputs(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    inputs[i].path = files[i];
  }
  runBatch(
      files.size(), options.jobs,
      [&](std::size_t i) {
        LoadedInput& in = inputs[i];
        try {
          // The default keepImageOf, SIZE_MAX, equals no index, so no image is kept unless the
          // caller names one.
          in.error = loadTemplate(in.path, extractor, options.input, in.bytes, &in.adapted,
                                  i == keepImageOf ? &in.image : nullptr);
        } catch (const std::exception& e) {
          // An exception becomes this input's error, so it is reported with its path like any
          // other failure to load.
          in.error = std::string("out of memory or system error: ") + e.what();
        }
      },
      [&](std::size_t i) {
        if (const std::string note = defaultFitNote(inputs[i].adapted, extractor.config());
            !note.empty()) {
          reportNote(options, note);
        }
        if (!inputs[i].ok()) {
          reportError(inputs[i].path, inputs[i].error);
        }
      },
      !options.quiet);
  return inputs;
}

bool loadProbeVariants(const LoadedInput& probe, const Extractor& extractor, const Options& options,
                       std::vector<std::uint8_t>& variants) {
  // The image is present only if loadInputs was told to keep it and the input was one; otherwise
  // null is passed and the template bytes are all there is to work from.
  const std::string error =
      probeVariants(extractor, options.tolerance, probe.bytes,
                    probe.image.pixels.empty() ? nullptr : &probe.image, options.jobs, variants);
  if (!error.empty()) reportError(probe.path, error);
  return error.empty();
}

Json failuresJson(const std::vector<LoadedInput>& inputs) {
  // Starts as an array so that a run without failures gives [] rather than null.
  Json list = Json::array();
  for (const LoadedInput& in : inputs) {
    if (!in.ok()) {
      Json entry = fileObject(in.path);
      entry["error"] = in.error;
      list.push_back(std::move(entry));
    }
  }
  return list;
}

void writeJson(const Json& document) { writeStdout(jsonText(document)); }

std::string printable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed, and then bytes from 0x80 up would compare below 0x20 and be
    // escaped.
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool c1 =
        c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (c >= 0x20 && c != 0x7F && !c1) {
      out += text[i];
      continue;
    }
    char escaped[16];
    if (c1) {
      // The increment consumes the second byte, so C2 85 becomes \xc2\x85 once, while C2 A9 is a
      // printable character and passes unchanged.
      std::snprintf(escaped, sizeof escaped, "\\xc2\\x%02x", static_cast<unsigned char>(text[++i]));
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    }
    out += escaped;
  }
  return out;
}

}  // namespace orvcli

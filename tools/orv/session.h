// What every command sets up first, how it loads its inputs, and how it
// reports failures and writes its results.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calibration.h"
#include "cli.h"
#include "json.h"
#include "orv_client/extractor.h"
#include "orv_client/input_files.h"
#include "orv_client/scoring.h"

namespace orvcli {

// "orv: SUBJECT: REASON" on standard error.
void reportError(const std::string& subject, const std::string& reason);
// "orv: MESSAGE" on standard error.
void reportError(const std::string& message);

// Text as a line of text output shows it: control characters (U+0000 to
// U+001F, U+007F to U+009F), which could spoof rows and terminals, as \xNN.
std::string printable(const std::string& text);
// "orv: MESSAGE" on standard error unless --quiet.
void reportNote(const Options& options, const std::string& message);

// The extractor for the options' configuration, or null after reporting
// that the library refuses it or that it gives no template.
std::unique_ptr<Extractor> openExtractor(const Options& options, bool needTemplates);

// Whether options.tolerance suits the extractor; false after reporting.
bool checkToleranceOptions(const Options& options, const Extractor& extractor);

// Score settings for the extractor's templates; false after reporting.
bool openScoring(const Options& options, const Extractor& extractor, ScoreSettings& settings);

// With --fmr: the score settings of the calibration and the row of the
// requested rate (kept in `calibration`); false after reporting.
// Scores are the best over the probe variants of `tolerance` (none: single
// comparisons); the calibration must have been made with the same variants.
// `resampling` false: the command makes no resampled variants.
bool openCalibratedScoring(const Options& options, const Extractor& extractor,
                           ScoreSettings& settings, Calibration& calibration,
                           const CalibrationRow*& row, const Tolerance& tolerance = {},
                           bool resampling = true);

// "scores 0 ... 10368 agreeing bits": the scale every score of the
// output is on.
std::string scaleLine(const Extractor& extractor, const ScoreSettings& settings);

// Adds "scoreScale": {"scale", "offset", "lowest", "highest", "unit"} to a
// command's JSON document ("unit" null under constants other than the
// default ones).
void putScale(Json& document, const Extractor& extractor, const ScoreSettings& settings);

// Whether a threshold the user gave lies within the scores of `settings`;
// false after reporting the range.
bool checkThresholdOption(const Extractor& extractor, const ScoreSettings& settings,
                          std::int32_t threshold);

// "threshold T for FMR F (ORIGIN calibration, METHOD; SCALE)".
std::string describeThreshold(const Calibration& calibration, const CalibrationRow& row,
                              const std::string& scale);

// The files that arguments name (folders walked by walkInputs, for inputs
// of `kinds`, --raw adding *.bin), after reporting folders that cannot be
// listed and noting files skipped by their name. False when any argument
// failed; standard input named twice leaves no files at all. Files found in
// folders for which `excluded` holds are left out, and not noted.
bool expandArguments(const Options& options, const std::vector<std::string>& args, InputKinds kinds,
                     std::vector<InputFile>& files,
                     const std::function<bool(const std::string&)>& excluded = {});
bool expandArguments(const Options& options, const std::vector<std::string>& args, InputKinds kinds,
                     std::vector<std::string>& files,
                     const std::function<bool(const std::string&)>& excluded = {});

// One loaded input: the template, or the reason it could not be had.
struct LoadedInput {
  std::string path;
  std::vector<std::uint8_t> bytes;
  GrayPixels image;  // at the configuration's size, when kept and the input is an image
  std::string error;
  bool adapted = false;  // by the default fit
  bool ok() const { return error.empty(); }
};

// Loads every file with loadTemplate on the options' jobs, reporting each
// failure on standard error in argument order. The image of input
// `keepImageOf` (if any) is kept.
std::vector<LoadedInput> loadInputs(const std::vector<std::string>& files,
                                    const Extractor& extractor, const Options& options,
                                    std::size_t keepImageOf = SIZE_MAX);

// The templates of every variant of a loaded probe under options.tolerance
// (just its template when that is off); false after reporting why not.
bool loadProbeVariants(const LoadedInput& probe, const Extractor& extractor, const Options& options,
                       std::vector<std::uint8_t>& variants);

// The list of failed inputs: [{"file": ..., "error": ...}, ...].
Json failuresJson(const std::vector<LoadedInput>& inputs);

// Writes the document on standard output.
void writeJson(const Json& document);

}  // namespace orvcli

// Calibration files: score thresholds for chosen false-match rates, written
// by `orv calibrate` and read by verify --fmr and identify --fmr.
//
// The file is JSON (python/orv/calibration.py documents every member); the
// command reads these members and ignores the others:
//   {"orv_calibration": 1, "template_bytes": 1296, "score_scale": 419904,
//    "score_offset": 0, "weights": null or [one integer per 4 bytes],
//    "table": [{"fmr": 0.001, "threshold": 6559, "method": "measured"}, ...],
//    "source": {"tolerance": {"turns": [-1, 0, 1], "moves": [], "rotations": [],
//               "zooms": [], "shifts": []}}}
// "source.tolerance", when present, says the impostor scores were the best
// over that set of probe variants. A row's "method" says what backs it
// ("measured", "bound" or "tail model"); rows of older files have none and
// count as measured when their "measured" is true. Their other rows came
// from a binomial model that their own data could contradict: they are
// not used.
// A threshold accepts scores at or above it, scored with the file's
// constants and weights (null: unit weights).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "orv_client/scoring.h"
#include "orv_client/tolerance.h"

namespace orvcli {

struct CalibrationRow {
  double fmr = 0;
  std::int32_t threshold = 0;
  std::string method;  // "measured", "bound" or "tail model"
  bool measured() const { return method == "measured"; }
};

struct Calibration {
  std::string origin;  // the file's path, or "built-in"
  std::int32_t templateBytes = 0;
  std::int32_t scoreScale = 0;
  std::int32_t scoreOffset = 0;
  std::optional<std::vector<std::int32_t>> weights;  // none: unit weights
  std::vector<CalibrationRow> rows;                  // by falling fmr
  std::size_t unbackedRows = 0;                      // model-only rows of an older file, left out
  double confidence = 0.95;                          // of the bounds behind the rows
  std::int64_t impostorPairs = -1;                   // -1: the file does not say
  // The probe variants its impostor scores were the best of (empty: single
  // comparisons).
  Tolerance tolerance;
};

// Whether a calibration's thresholds hold for scores that are the best over
// the variants of `tolerance`: a best-of-many score has its own impostor
// tail, so the sets must be the same. Returns an empty string when they
// are, else why not; `resampling` false says the command makes no resampled
// variants.
std::string checkVariants(const Calibration& calibration, const Tolerance& tolerance,
                          bool resampling = true);

// The default calibration compiled into the command (tools/orv/
// default_calibration.json, made by scripts/make_default_calibration.py).
std::string_view builtinCalibrationText();

// Parses a calibration file's text; returns an empty string on success or
// what is wrong with it.
std::string parseCalibration(std::string_view text, Calibration& out);

// Reads `path`, or the built-in calibration when it is empty.
std::string loadCalibration(const std::string& path, Calibration& out);

// The row a requested rate uses: the one with the largest fmr at most
// `fmr`; null when every row's rate is above it.
const CalibrationRow* rowForFmr(const Calibration& calibration, double fmr);

// Why a calibration cannot back `fmr` (rowForFmr gave null): the lowest
// rate it backs, from how many impostor pairs, and what to do.
std::string unbackedFmr(const Calibration& calibration, double fmr);

// How a row is backed, for a reader: "measured", "95 % upper bound",
// "tail model".
std::string describeMethod(const Calibration& calibration, const CalibrationRow& row);

// Adds the members of a calibrated decision to a command's JSON document:
// "threshold", "fmr", "method", "measured" and "calibration" (the file,
// or "built-in").
void putCalibration(Json& document, const Calibration& calibration, const CalibrationRow& row);

// Score settings of the calibration for templates of templateBytes bytes.
// Settings the user chose (a weights file already read into `given`, an
// explicit scale or offset) must agree with the file's: a threshold means
// nothing under other constants. Returns an empty string on success.
std::string calibratedScoring(const Calibration& calibration, std::int32_t templateBytes,
                              const std::optional<ScoreSettings>& givenWeights,
                              std::optional<std::int32_t> givenScale,
                              std::optional<std::int32_t> givenOffset, ScoreSettings& settings);

}  // namespace orvcli

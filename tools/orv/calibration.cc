/*
 * Turns calibration JSON into a Calibration, refuses one that does not fit the scores at hand, and
 * picks the threshold row for a requested false-match rate. loadCalibration sets the origin and
 * hands the text to parseCalibration, which validates it and sorts the rows by falling rate.
 * rowForFmr and unbackedFmr depend on that order. Functions that can fail return an error text,
 * empty on success; checkVariants and calibratedScoring use it to refuse a mismatch of probe
 * variants, template size, weights or constants.
 */
#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "inputs.h"
#include "json.h"

namespace orvcli {

namespace {

using nlohmann::json;

// The JSON parser keeps a non-negative integer as unsigned and a negative one as signed, so both
// kinds are tested. The range check comes before any conversion to 32 bits: 4294967297 would
// otherwise come out as 1. A number written as 4.0 is stored as floating point and is refused.
bool isInt32(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= INT32_MIN && v <= INT32_MAX;
  }
  return false;
}

std::string readInt32(const json& object, const char* name, std::int32_t& out) {
  const auto it = object.find(name);
  if (it == object.end() || !isInt32(*it)) {
    return std::string("\"") + name + "\" must be a 32-bit integer";
  }
  out = it->get<std::int32_t>();
  return {};
}

}  // namespace

std::string parseCalibration(std::string_view text, Calibration& out) {
  // Parse without exceptions: a damaged file is a message, not a crash.
  const json root = json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    return "not a JSON object";
  }
  const auto version = root.find("orv_calibration");
  if (version == root.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) {
    return "not an orv calibration file of version 1 (\"orv_calibration\": 1)";
  }
  // Everything is collected in a local object that replaces out only at the end, so a refused text
  // leaves out as it was. The origin is copied first, since the final move would otherwise wipe
  // the value the caller set.
  Calibration c;
  c.origin = out.origin;
  for (std::string error : {readInt32(root, "template_bytes", c.templateBytes),
                            readInt32(root, "score_scale", c.scoreScale),
                            readInt32(root, "score_offset", c.scoreOffset)}) {
    if (!error.empty()) {
      return error;
    }
  }
  // At least 4 bytes means at least one weight, and rules out a negative size that would become a
  // huge count in the cast to size_t below. A negative score_scale passes; only zero is refused.
  if (c.templateBytes < 4 || c.scoreScale == 0) {
    return "\"template_bytes\" must be at least 4 and \"score_scale\" not 0";
  }
  const auto weights = root.find("weights");
  if (weights != root.end() && !weights->is_null()) {
    // One weight covers 4 template bytes: 1296 bytes need 1296 / 4 = 324 integers. A missing
    // member and null both leave c.weights unset.
    if (!weights->is_array() || weights->size() != static_cast<std::size_t>(c.templateBytes / 4) ||
        !std::all_of(weights->begin(), weights->end(), isInt32)) {
      return "\"weights\" must be null or " + std::to_string(c.templateBytes / 4) +
             " 32-bit integers";
    }
    c.weights = weights->get<std::vector<std::int32_t>>();
  }
  if (const auto confidence = root.find("confidence"); confidence != root.end()) {
    if (!confidence->is_number() || !(confidence->get<double>() > 0) ||
        !(confidence->get<double>() < 1)) {
      return "\"confidence\" must be a number in (0, 1)";
    }
    c.confidence = confidence->get<double>();
  }
  const auto table = root.find("table");
  if (table == root.end() || !table->is_array() || table->empty()) {
    return "\"table\" must be a non-empty array";
  }
  std::vector<CalibrationRow> every;  // backed or not, for the order check
  for (const json& entry : *table) {
    CalibrationRow row;
    // An entry that is not an object gets the end iterator, so one test below covers it together
    // with a missing fmr.
    const auto fmr = entry.is_object() ? entry.find("fmr") : entry.end();
    if (fmr == entry.end() || !fmr->is_number() || !(fmr->get<double>() > 0) ||
        fmr->get<double>() > 1) {
      return "every \"table\" entry needs an \"fmr\" in (0, 1]";
    }
    row.fmr = fmr->get<double>();
    if (std::string error = readInt32(entry, "threshold", row.threshold); !error.empty()) {
      return "a \"table\" entry: " + error;
    }
    // Stored before the method is known: the order check needs just the rate and threshold, and it
    // must also see rows that are dropped below.
    every.push_back(row);
    // A method, when present, decides alone and measured is not looked at. Without one, measured
    // must be the boolean true for the row to count; otherwise the row is tallied in unbackedRows
    // and stays out of c.rows, where rowForFmr looks.
    if (const auto method = entry.find("method"); method != entry.end()) {
      if (!method->is_string() ||
          (*method != "measured" && *method != "bound" && *method != "tail model")) {
        return "a \"table\" entry's \"method\" must be \"measured\", \"bound\" or "
               "\"tail model\"";
      }
      row.method = method->get<std::string>();
    } else if (const auto measured = entry.find("measured");
               measured != entry.end() && measured->is_boolean() && measured->get<bool>()) {
      row.method = "measured";
    } else {
      ++c.unbackedRows;
      continue;
    }
    c.rows.push_back(row);
  }
  // A lower false match rate never takes a lower threshold: a table where it
  // does is broken, and whichever row a rate found would be wrong.
  const auto byRate = [](const CalibrationRow& a, const CalibrationRow& b) {
    return a.fmr > b.fmr;
  };
  // Sorting first makes the order of entries in the file irrelevant, and comparing neighbours is
  // then enough for the whole table. With 0.01 at threshold 6000 and 0.001 at 5900, the later row
  // has 5900 < 6000 and the file is refused. Two entries of the same rate pass only with the same
  // threshold.
  std::stable_sort(every.begin(), every.end(), byRate);
  for (std::size_t i = 1; i < every.size(); ++i) {
    const CalibrationRow& a = every[i - 1];
    const CalibrationRow& b = every[i];
    if (b.threshold < a.threshold || (b.fmr == a.fmr && b.threshold != a.threshold)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "\"table\" is out of order: FMR %g has threshold %d, FMR %g threshold %d; a "
                    "lower rate needs at least the same threshold",
                    a.fmr, static_cast<int>(a.threshold), b.fmr, static_cast<int>(b.threshold));
      return text;
    }
  }
  // rowForFmr takes the first match and unbackedFmr takes the last row as the lowest rate, so both
  // need this order. An empty list is not an error here.
  std::stable_sort(c.rows.begin(), c.rows.end(), byRate);
  // Iterators of different objects do not compare: keep a pointer.
  const json* tolerance = nullptr;
  if (const auto source = root.find("source"); source != root.end() && source->is_object()) {
    // A negative, fractional or missing count is not an error: impostorPairs stays -1 and
    // unbackedFmr leaves the count out. Larger counts than INT64_MAX are capped, so the cast
    // cannot turn them negative.
    if (const auto pairs = source->find("impostor_pairs");
        pairs != source->end() && pairs->is_number_unsigned()) {
      c.impostorPairs = static_cast<std::int64_t>(
          std::min<std::uint64_t>(pairs->get<std::uint64_t>(), INT64_MAX));
    }
    if (const auto t = source->find("tolerance"); t != source->end() && !t->is_null()) {
      tolerance = &*t;
    }
  }
  if (tolerance != nullptr) {
    if (!tolerance->is_object()) return "\"source.tolerance\" must be an object";
    // Each name is paired with the list it fills. A missing list stays empty, but an explicit null
    // is refused here, unlike null for the whole tolerance, which counts as absent.
    for (const auto& [name, list] :
         {std::pair{"turns", &c.tolerance.turns}, std::pair{"moves", &c.tolerance.moves}}) {
      const auto values = tolerance->find(name);
      if (values == tolerance->end()) continue;
      if (!values->is_array() || !std::all_of(values->begin(), values->end(), isInt32)) {
        return std::string("\"source.tolerance.") + name + "\" must be an array of integers";
      }
      *list = values->get<std::vector<std::int32_t>>();
    }
    for (const auto& [name, list] :
         {std::pair{"rotations", &c.tolerance.rotations}, std::pair{"zooms", &c.tolerance.zooms},
          std::pair{"shifts", &c.tolerance.shifts}}) {
      const auto values = tolerance->find(name);
      if (values == tolerance->end()) continue;
      if (!values->is_array() || !std::all_of(values->begin(), values->end(),
                                              [](const json& v) { return v.is_number(); })) {
        return std::string("\"source.tolerance.") + name + "\" must be an array of numbers";
      }
      *list = values->get<std::vector<double>>();
    }
  }
  out = std::move(c);
  return {};
}

std::string checkVariants(const Calibration& calibration, const Tolerance& tolerance,
                          bool resampling) {
  if (!resampling && calibration.tolerance.resampled()) {
    return "the " + calibration.origin +
           " calibration was made from resampled probe variants, which this command does not "
           "make; calibrate with the variants it searches (" +
           tolerance.describe() + ")";
  }
  if (!sameVariants(calibration.tolerance, tolerance)) {
    const std::string options = tolerance.active() ? " " + tolerance.describe() : "";
    return "the " + calibration.origin + " calibration was made for other probe variants (" +
           calibration.tolerance.describe() + ") than the scores here (" + tolerance.describe() +
           "): a best-of-many score has its own impostor tail; calibrate with the same options "
           "(orv calibrate DATA" +
           options + " -o FILE)";
  }
  return {};
}

// The origin is set before parsing because parseCalibration copies it from out into the result,
// and later messages quote it. Errors are prefixed with their source, while an empty text is
// returned untouched so that it still means success.
std::string loadCalibration(const std::string& path, Calibration& out) {
  if (path.empty()) {
    out.origin = "built-in";
    std::string error = parseCalibration(builtinCalibrationText(), out);
    return error.empty() ? error : "the built-in calibration: " + error;
  }
  std::vector<std::uint8_t> bytes;
  std::string error = readFile(path, bytes);
  if (error.empty()) {
    out.origin = path;
    error = parseCalibration(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
  }
  return error.empty() ? error : path + ": " + error;
}

// With rows at 0.01, 0.001 and 0.0001, a request for 0.0005 skips the first two and returns the
// 0.0001 row, so a rate between rows goes to the stricter side. The pointer refers into
// calibration.rows and lasts only while that vector is alive and unchanged.
const CalibrationRow* rowForFmr(const Calibration& calibration, double fmr) {
  // Rates written in decimal may come back a rounding step apart. Rows are
  // by falling rate, so the first at or below it is the largest.
  for (const CalibrationRow& row : calibration.rows) {
    if (row.fmr <= fmr * (1 + 1e-9)) {
      return &row;
    }
  }
  return nullptr;
}

std::string unbackedFmr(const Calibration& calibration, double fmr) {
  char text[320];
  const char* pairs = calibration.impostorPairs >= 0 ? " impostor pairs" : "";
  const std::string count =
      calibration.impostorPairs >= 0 ? " from " + std::to_string(calibration.impostorPairs) : "";
  // Without rows there is no lowest rate to name, and rows.back() would be undefined on the empty
  // vector.
  if (calibration.rows.empty()) {
    std::snprintf(text, sizeof text,
                  "the %s calibration backs no rate: its rows come from the binomial model of an "
                  "older orv calibrate, which its own data can contradict; recalibrate (orv "
                  "calibrate DATA -o FILE)",
                  calibration.origin.c_str());
  } else {
    std::snprintf(text, sizeof text,
                  "the %s calibration backs FMR down to %g%s%s, not %g; use --fmr %g or above, "
                  "or calibrate with more impostor pairs",
                  calibration.origin.c_str(), calibration.rows.back().fmr, count.c_str(), pairs,
                  fmr, calibration.rows.back().fmr);
  }
  return text;
}

std::string describeMethod(const Calibration& calibration, const CalibrationRow& row) {
  if (row.method != "bound") return row.method;
  char text[48];
  std::snprintf(text, sizeof text, "%g %% upper bound", calibration.confidence * 100);
  return text;
}

void putCalibration(Json& document, const Calibration& calibration, const CalibrationRow& row) {
  document["threshold"] = row.threshold;
  document["fmr"] = row.fmr;
  document["method"] = row.method;
  document["measured"] = row.measured();
  putPath(document, "calibration", calibration.origin);
}

std::string calibratedScoring(const Calibration& calibration, std::int32_t templateBytes,
                              const std::optional<ScoreSettings>& givenWeights,
                              std::optional<std::int32_t> givenScale,
                              std::optional<std::int32_t> givenOffset, ScoreSettings& settings) {
  const std::string from = " (calibration " + calibration.origin + ")";
  if (calibration.templateBytes != templateBytes) {
    return "the calibration is for templates of " + std::to_string(calibration.templateBytes) +
           " bytes, these have " + std::to_string(templateBytes) + from;
  }
  // Missing weights are written out as ones, so a user's file of all ones agrees with a
  // calibration that has none.
  std::vector<std::int32_t> weights =
      calibration.weights.value_or(std::vector<std::int32_t>(templateBytes / 4, 1));
  if (givenWeights && givenWeights->weights != weights) {
    return std::string("--weights differ from the calibration's ") +
           (calibration.weights ? "weights" : "unit weights") + from;
  }
  if (givenScale && *givenScale != calibration.scoreScale) {
    return "the calibration was made at --score-scale " + std::to_string(calibration.scoreScale) +
           from;
  }
  if (givenOffset && *givenOffset != calibration.scoreOffset) {
    return "the calibration was made at --score-offset " + std::to_string(calibration.scoreOffset) +
           from;
  }
  // settings is filled before checkScoring looks at it, so an error from that check leaves the
  // calibration's values in it, while the mismatches above return with settings untouched.
  settings.weights = std::move(weights);
  settings.scale = calibration.scoreScale;
  settings.offset = calibration.scoreOffset;
  const std::string error = checkScoring(templateBytes, settings);
  return error.empty() ? error : error + from;
}

}  // namespace orvcli

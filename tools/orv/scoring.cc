/*
 * Turns a user's weights, scale and offset into a ScoreSettings and compares two templates with
 * it. prepareScoring fills the settings from a weights file or from defaults and ends in
 * checkScoring, which refuses values that would overflow 32-bit sums or leave no score.
 * scoreTemplates checks nothing itself, so its settings must have passed through there first.
 * Errors come back as text, and an empty string means success.
 */
#include "scoring.h"

#include <cerrno>
#include <cstdlib>

#include "inputs.h"
#include "orv.h"

namespace orvcli {

// 3.125 times the byte count, rounded to nearest: 4 bytes give (100 + 4) / 8 = 13. The product is
// taken in 64 bits because 25 times a large count leaves the 32-bit range.
std::int32_t defaultScoreScale(std::int32_t byteCount) {
  return static_cast<std::int32_t>((std::int64_t{byteCount} * 25 + 4) / 8);
}

std::string parseWeights(const std::string& text, std::vector<std::int32_t>& out) {
  out.clear();
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      // Stops at the newline without consuming it, so the branch above still counts the line.
      while (i < text.size() && text[i] != '\n') {
        ++i;
      }
    } else {
      std::size_t end = i;
      while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
             text[end] != '\n' && text[end] != '#') {
        ++end;
      }
      const std::string token = text.substr(i, end - i);
      char* stop = nullptr;
      // strtoll leaves errno alone on success, so a stale ERANGE would reject a good number.
      errno = 0;
      const long long value = std::strtoll(token.c_str(), &stop, 10);
      if (*stop != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return "line " + std::to_string(line) + ": '" + token + "' is not a 32-bit integer";
      }
      out.push_back(static_cast<std::int32_t>(value));
      i = end;
    }
  }
  return {};
}

std::string prepareScoring(std::int32_t byteCount, const std::string& weightsFile,
                           std::optional<std::int32_t> scale, std::int32_t offset,
                           ScoreSettings& settings) {
  const auto words = static_cast<std::size_t>(byteCount / 4);
  // Without a file every 4-byte word weighs 1, so 1296 bytes get 324 ones.
  if (weightsFile.empty()) {
    settings.weights.assign(words, 1);
  } else {
    std::vector<std::uint8_t> bytes;
    std::string error = readFile(weightsFile, bytes);
    if (error.empty()) {
      error = parseWeights(std::string(bytes.begin(), bytes.end()), settings.weights);
    }
    if (error.empty() && settings.weights.size() != words) {
      error = std::to_string(settings.weights.size()) + " weights, expected " +
              std::to_string(words) + " (one per 4 template bytes)";
    }
    if (!error.empty()) {
      return weightsFile + ": " + error;
    }
  }
  settings.scale = scale.value_or(defaultScoreScale(byteCount));
  settings.offset = offset;
  return checkScoring(byteCount, settings);
}

std::string checkScoring(std::int32_t byteCount, const ScoreSettings& settings) {
  if (settings.scale == 0) {
    return "--score-scale must not be 0";
  }
  std::int64_t weightSum = 0, magnitudeSum = 0;
  for (std::int32_t w : settings.weights) {
    weightSum += w;
    // Widened before negation, since -INT32_MIN does not fit in 32 bits. Magnitudes bound every
    // partial sum, even where signs cancel in the total.
    magnitudeSum += w < 0 ? -std::int64_t{w} : std::int64_t{w};
  }
  // The library sums weights, weight x agreeing bits (up to 32) and
  // weightSum x byteCount in 32 bits.
  const std::int64_t product = weightSum * byteCount;
  if (magnitudeSum * 32 > INT32_MAX || product > INT32_MAX || product < INT32_MIN) {
    return "the weights are too large: the 32-bit score sums would overflow";
  }
  // Integer division truncates: 324 weights of 1 over 1296 bytes give 419904, which a scale of
  // 500000 would reduce to 0. Weights that cancel to a zero sum fail here too.
  if (product / settings.scale == 0) {
    return "no score with these weights and --score-scale: the weight sum " +
           std::to_string(weightSum) + " times " + std::to_string(byteCount) +
           " bytes must reach the score scale " + std::to_string(settings.scale) + " in magnitude";
  }
  return {};
}

// Only the length of a is passed on, so b must hold at least as many bytes, and the weights one
// entry per 4 of them.
std::int32_t scoreTemplates(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                            const ScoreSettings& settings) {
  return OrvMatch(a.data(), b.data(), static_cast<std::int32_t>(a.size()), 0,
                  settings.weights.data(), settings.scale, settings.offset);
}

}  // namespace orvcli

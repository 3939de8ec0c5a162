/*
 * Turns scoring options into checked settings for OrvMatch, words the resulting score range for
 * messages, and picks the best result among several variants of a template. prepareScoring comes
 * first: it fills the weights from a file or with ones, settles scale and offset, and ends in
 * checkScoring. The range and threshold functions divide by the scale and the byte count, so they
 * need settings that passed that check. Errors travel as text, with an empty string for success.
 * bestScore and bestMatch walk variants laid end to end and score them one at a time through
 * OrvMatch.
 */
#include "orv_client/scoring.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "orv.h"
#include "orv_client/file_io.h"

namespace orvcli {

// The scale that makes the divisor, weightSum x byteCount / scale, exactly 1, so that a score is
// the plain weighted sum of agreeing bits. Two weights of 1 over 8 bytes give 2 x 8 = 16. A
// product that is zero, negative or beyond 32 bits gives 0, which prepareScoring takes as "no
// default".
std::int32_t defaultScoreScale(std::int32_t byteCount, std::int64_t weightSum) {
  const std::int64_t product = weightSum * byteCount;
  return product > 0 && product <= INT32_MAX ? static_cast<std::int32_t>(product) : 0;
}

// The extremes occur when the words of one sign agree in all 32 bits and the others in none.
// Weights {3, -1} over 8 bytes at scale 16 and offset 0 have low -32, high 96 and divisor 2 x 8 /
// 16 = 1, so scores run from -32 to 96.
ScoreRange scoreRange(std::int32_t byteCount, const ScoreSettings& settings) {
  std::int64_t low = 0, high = 0, weightSum = 0;
  for (std::int32_t w : settings.weights) {
    (w < 0 ? low : high) += std::int64_t{w} * 32;
    weightSum += w;
  }
  // OrvMatch's arithmetic (checkScoring keeps these sums within 32 bits).
  const std::int64_t divisor = weightSum * byteCount / settings.scale;
  const std::int64_t shift = settings.offset / byteCount;
  if (divisor == 0) return {};
  std::int64_t a = low / divisor - shift, b = high / divisor - shift;
  // A negative divisor reverses the ends: weights {-1, -1} over 8 bytes at scale 16 divide by -1,
  // which turns low -64 into 64 while high stays 0.
  if (a > b) std::swap(a, b);
  // The lower bound stops one above INT32_MIN because that value is ORV_SCORE_INVALID and not a
  // score.
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(a, INT32_MIN + 1, INT32_MAX)),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(b, INT32_MIN + 1, INT32_MAX))};
}

// Names a unit only while a score is a direct count: offset 0 and the default scale, hence divisor
// 1. Otherwise the result is empty and describeScale prints scale and offset instead. A single
// weight other than 1 switches to the weighted wording.
std::string scaleUnit(std::int32_t byteCount, const ScoreSettings& settings) {
  std::int64_t weightSum = 0;
  bool unit = true;
  for (std::int32_t w : settings.weights) {
    weightSum += w;
    unit = unit && w == 1;
  }
  if (settings.offset != 0 || settings.scale != defaultScoreScale(byteCount, weightSum)) return {};
  return unit ? "agreeing bits" : "weighted agreeing bits";
}

// Two unit weights over 8 bytes at the default scale read "0 ... 64 agreeing bits".
std::string describeScale(std::int32_t byteCount, const ScoreSettings& settings) {
  const ScoreRange range = scoreRange(byteCount, settings);
  const std::string text = std::to_string(range.lowest) + " ... " + std::to_string(range.highest);
  const std::string unit = scaleUnit(byteCount, settings);
  if (!unit.empty()) return text + " " + unit;
  return text + " at score scale " + std::to_string(settings.scale) + ", offset " +
         std::to_string(settings.offset);
}

// Both ends of the range are accepted, so a threshold equal to the highest score passes.
std::string checkThreshold(std::int32_t byteCount, const ScoreSettings& settings,
                           std::int32_t threshold) {
  const ScoreRange range = scoreRange(byteCount, settings);
  if (threshold >= range.lowest && threshold <= range.highest) return {};
  return "threshold " + std::to_string(threshold) + " is outside the scores " +
         describeScale(byteCount, settings);
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The token as printable ASCII, other bytes as \xHH, cut after 40 bytes.
std::string shownToken(std::string_view token) {
  std::string shown;
  for (std::size_t i = 0; i < token.size() && i < 40; ++i) {
    // Through unsigned char, since a negative plain char would be widened and print as more than
    // two hex digits.
    const auto c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  return token.size() > 40 ? shown + "..." : shown;
}

// An optional sign and ASCII digits, within the 32-bit range.
bool parseInteger(std::string_view token, std::int32_t& value) {
  // value is written only on success. A lone sign has no digits and is rejected like an empty
  // token.
  std::size_t at = 0;
  const bool negative = !token.empty() && token[0] == '-';
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) {
    at = 1;
  }
  if (at == token.size()) {
    return false;
  }
  std::int64_t magnitude = 0;
  for (; at < token.size(); ++at) {
    if (token[at] < '0' || token[at] > '9') {
      return false;
    }
    magnitude = magnitude * 10 + (token[at] - '0');
    // Checked after each digit so that a long token cannot overflow the 64-bit magnitude. The
    // bound is one above INT32_MAX to let -2147483648 through; the signed check below then turns
    // away +2147483648.
    if (magnitude > std::int64_t{INT32_MAX} + 1) {
      return false;
    }
  }
  const std::int64_t signed_ = negative ? -magnitude : magnitude;
  if (signed_ < INT32_MIN || signed_ > INT32_MAX) {
    return false;
  }
  value = static_cast<std::int32_t>(signed_);
  return true;
}

}  // namespace

// Reads integers separated by blanks, with # starting a comment that runs to the end of the line.
// Text without a token is no error here and leaves out empty; prepareScoring compares the count.
// After a bad token out is empty too, so no partial list remains.
std::string parseWeights(std::string_view text, std::vector<std::int32_t>& out) {
  out.clear();
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (isBlank(c)) {
      ++i;
    } else if (c == '#') {
      // Stops before the newline, which the first branch must still see to count the line.
      while (i < text.size() && text[i] != '\n') {
        ++i;
      }
    } else {
      std::size_t end = i;
      // A # also ends a token, so "3#x" yields 3, while "1,2" is one token and is rejected.
      while (end < text.size() && !isBlank(text[end]) && text[end] != '#') {
        ++end;
      }
      const std::string_view token = text.substr(i, end - i);
      std::int32_t value = 0;
      if (!parseInteger(token, value)) {
        out.clear();
        return "line " + std::to_string(line) + ": '" + shownToken(token) +
               "' is not a 32-bit decimal integer";
      }
      out.push_back(value);
      i = end;
    }
  }
  return {};
}

// Fills settings in stages, so they are fit for use only when the returned text is empty. The
// weights must be complete before the default scale can be derived from their sum.
std::string prepareScoring(std::int32_t byteCount, const std::string& weightsFile,
                           std::optional<std::int32_t> scale, std::int32_t offset,
                           ScoreSettings& settings, const ImageLimits& limits) {
  const auto words = static_cast<std::size_t>(byteCount / 4);
  if (weightsFile.empty()) {
    settings.weights.assign(words, 1);
  } else {
    std::vector<std::uint8_t> bytes;
    std::string error = readInputFile(weightsFile, limits.maxFileBytes, bytes);
    if (error.empty()) {
      error =
          parseWeights(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       settings.weights);
    }
    if (error.empty() && settings.weights.size() != words) {
      error = std::to_string(settings.weights.size()) + " weights, expected " +
              std::to_string(words) + " (one per 4 template bytes)";
    }
    if (!error.empty()) {
      return weightsFile + ": " + error;
    }
  }
  std::int64_t weightSum = 0;
  for (std::int32_t w : settings.weights) weightSum += w;
  settings.scale = scale.value_or(defaultScoreScale(byteCount, weightSum));
  settings.offset = offset;
  // Reached only when no scale was given and none could be derived; an explicit 0 goes on to
  // checkScoring, which has its own message for it.
  if (settings.scale == 0 && !scale) {
    // Sums beyond 32 bits are the more useful message.
    ScoreSettings any = settings;
    // A scale of 1 gets past the zero test, so checkScoring can report an overflow. The search
    // below depends on the words "too large" in its message; change both together.
    any.scale = 1;
    if (std::string error = checkScoring(byteCount, any);
        error.find("too large") != std::string::npos) {
      return error;
    }
    return "no default score scale for these weights: their sum " + std::to_string(weightSum) +
           " times " + std::to_string(byteCount) +
           " bytes must be a positive 32-bit integer; give --score-scale";
  }
  return checkScoring(byteCount, settings);
}

std::string checkScoring(std::int32_t byteCount, const ScoreSettings& settings) {
  if (settings.scale == 0) {
    return "--score-scale must not be 0";
  }
  std::int64_t weightSum = 0, magnitudeSum = 0;
  for (std::int32_t w : settings.weights) {
    weightSum += w;
    // Widened before negating, as -INT32_MIN does not fit in 32 bits. Summing magnitudes bounds
    // the partial sums as well: large weights of opposite sign could cancel in weightSum yet
    // overflow on the way.
    magnitudeSum += w < 0 ? -std::int64_t{w} : std::int64_t{w};
  }
  // The library sums weights, weight x agreeing bits (up to 32) and
  // weightSum x byteCount in 32 bits.
  const std::int64_t product = weightSum * byteCount;
  if (magnitudeSum * 32 > INT32_MAX || product > INT32_MAX || product < INT32_MIN) {
    return "the weights are too large: the 32-bit score sums would overflow";
  }
  // Integer division drops the fraction, so a product of 16 with scale 17 gives divisor 0 and no
  // score can be formed.
  if (product / settings.scale == 0) {
    return "no score with these weights and --score-scale: the weight sum " +
           std::to_string(weightSum) + " times " + std::to_string(byteCount) +
           " bytes must reach the score scale " + std::to_string(settings.scale) + " in magnitude";
  }
  return {};
}

// The length comes from a alone: b must hold at least as many bytes, and the weights one entry per
// 4 of them.
std::int32_t scoreTemplates(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                            const ScoreSettings& settings) {
  return OrvMatch(a.data(), b.data(), static_cast<std::int32_t>(a.size()), 0,
                  settings.weights.data(), settings.scale, settings.offset);
}

// variants holds templates of enrolled.size() bytes back to back; a shorter remainder is ignored.
// enrolled must not be empty, since its size is the step of the loop.
std::int32_t bestScore(std::span<const std::uint8_t> enrolled,
                       std::span<const std::uint8_t> variants, const ScoreSettings& settings) {
  // ORV_SCORE_INVALID is INT32_MIN, so it is the best only when every score is.
  std::int32_t best = ORV_SCORE_INVALID;
  for (std::size_t at = 0; at + enrolled.size() <= variants.size(); at += enrolled.size()) {
    best =
        std::max(best, scoreTemplates(enrolled, variants.subspan(at, enrolled.size()), settings));
  }
  return best;
}

// Ranks variants by agreement at divisor 1 and uses the caller's scale and offset only for the
// score it reports. With two unit weights, 8 bytes and scale 1 the divisor is 16, so agreements 40
// and 47 both score 2; the finer value still picks 47. On a tie the earlier variant stays.
BestMatch bestMatch(std::span<const std::uint8_t> enrolled, std::span<const std::uint8_t> variants,
                    const ScoreSettings& settings) {
  // Unsigned, so that a sum or product beyond 32 bits wraps in a defined way.
  std::uint32_t sum = 0;
  for (const std::int32_t w : settings.weights) sum += static_cast<std::uint32_t>(w);
  const auto bytes = static_cast<std::int32_t>(enrolled.size());
  // W x bytes in 32 bits, as OrvMatch takes it: the divisor is then 1.
  const auto fine = static_cast<std::int32_t>(sum * static_cast<std::uint32_t>(bytes));
  BestMatch best{ORV_SCORE_INVALID, 0, static_cast<std::int32_t>(sum)};
  // The first variant is taken without comparison: under a negative weight sum the lowest
  // agreement ranks highest, and the INT32_MIN start value would beat real ones.
  bool any = false;
  for (std::size_t at = 0; at + enrolled.size() <= variants.size(); at += enrolled.size()) {
    const std::span<const std::uint8_t> variant = variants.subspan(at, enrolled.size());
    const std::int32_t agreement = fine == 0 ? 0
                                             : OrvMatch(enrolled.data(), variant.data(), bytes, 0,
                                                        settings.weights.data(), fine, 0);
    if (!any || agreementOrder(agreement, best.weightSum, best.agreement, best.weightSum) > 0) {
      best.agreement = agreement;
      best.score = scoreTemplates(enrolled, variant, settings);
      any = true;
    }
  }
  return best;
}

// Compares sa / wa with sb / wb by cross-multiplying, which loses no fraction; the sign factors
// keep the order right for negative weight sums. 40 at weight 2 against 50 at weight 3 compares
// 120 with 100 and gives 1. The products of two 32-bit values fit in 64 bits.
int agreementOrder(std::int32_t sa, std::int32_t wa, std::int32_t sb, std::int32_t wb) {
  const std::int64_t left =
      std::int64_t{sa} * (wb < 0 ? -std::int64_t{wb} : wb) * (wa < 0 ? -1 : 1);
  const std::int64_t right =
      std::int64_t{sb} * (wa < 0 ? -std::int64_t{wa} : wa) * (wb < 0 ? -1 : 1);
  return (left > right) - (left < right);
}

}  // namespace orvcli

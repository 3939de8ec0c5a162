// Match scores with the word weights and the two score constants.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_client/image_decode.h"

namespace orvcli {

struct ScoreSettings {
  std::vector<std::int32_t> weights;  // one per 4-byte template word
  std::int32_t scale = 0;
  std::int32_t offset = 0;
};

// The default score scale, weightSum x byteCount: with offset 0 the divisor
// is 1 and a score is the weighted count of agreeing bits (0 ... 10368 with
// unit weights on 1296 bytes). 0 when that product is not a positive 32-bit
// integer (no default: the caller must name a scale).
std::int32_t defaultScoreScale(std::int32_t byteCount, std::int64_t weightSum);

// The lowest and highest score OrvMatch can give under these settings.
struct ScoreRange {
  std::int32_t lowest = 0, highest = 0;
};
ScoreRange scoreRange(std::int32_t byteCount, const ScoreSettings& settings);

// "agreeing bits" (unit weights) or "weighted agreeing bits" under the
// default scale and offset 0; empty under other constants.
std::string scaleUnit(std::int32_t byteCount, const ScoreSettings& settings);

// "0 ... 10368 agreeing bits", "0 ... 20736 weighted agreeing bits", or
// "-10 ... 90 at score scale 4050, offset 12960" for other constants.
std::string describeScale(std::int32_t byteCount, const ScoreSettings& settings);

// Refuses a threshold outside scoreRange, with the range. Returns an empty
// string when it is inside.
std::string checkThreshold(std::int32_t byteCount, const ScoreSettings& settings,
                           std::int32_t threshold);

// Reads 32-bit ASCII decimal integers (an optional sign, then digits)
// separated by spaces, tabs, CR or LF; '#' starts a comment that runs to the
// end of the line. Any other byte is an error naming the line of its token.
// Returns an empty string on success.
std::string parseWeights(std::string_view text, std::vector<std::int32_t>& out);

// Fills `settings` for templates of byteCount bytes: unit weights unless a
// weights file is named, the default scale (weight sum x byteCount) unless
// one is given. Refuses
// weights or constants under which the score has no value or the library's
// 32-bit sums would overflow. Returns an empty string on success.
std::string prepareScoring(std::int32_t byteCount, const std::string& weightsFile,
                           std::optional<std::int32_t> scale, std::int32_t offset,
                           ScoreSettings& settings, const ImageLimits& limits = {});

// Refuses settings under which the score has no value or the library's
// 32-bit sums would overflow. Returns an empty string when they are sound.
std::string checkScoring(std::int32_t byteCount, const ScoreSettings& settings);

std::int32_t scoreTemplates(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                            const ScoreSettings& settings);

// The best score of `enrolled` against the templates of `variants` (back to
// back, each as long as `enrolled`); ORV_SCORE_INVALID only when every
// score is.
std::int32_t bestScore(std::span<const std::uint8_t> enrolled,
                       std::span<const std::uint8_t> variants, const ScoreSettings& settings);

// The variant of `variants` (as for bestScore) that agrees best with
// `enrolled`: the highest weighted agreement sum S (OrvMatch's, at the
// scale where its score is S itself), the first on a tie, with its score
// under `settings` and the weight sum W.  1:N rankings order by S / W, as
// the gallery does, so that coarse score constants do not make ties.
struct BestMatch {
  std::int32_t score;
  std::int32_t agreement;
  std::int32_t weightSum;
};
BestMatch bestMatch(std::span<const std::uint8_t> enrolled, std::span<const std::uint8_t> variants,
                    const ScoreSettings& settings);

// Positive when S_a / W_a is the larger, 0 when equal, compared exactly.
int agreementOrder(std::int32_t sa, std::int32_t wa, std::int32_t sb, std::int32_t wb);

}  // namespace orvcli

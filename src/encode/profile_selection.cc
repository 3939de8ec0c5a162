/*
 * Finds the reference profile whose direction lies closest to a magnitude vector by comparing
 * cosines. Control runs from the products in selectReferenceProfile through selectFromSums, which
 * divides them by the stored norms, to mostSimilarProfile, which picks the index. A caller that
 * already holds the sums or the similarities can enter at the later step.
 */
#include "encode/profile_selection.h"

namespace orv {

namespace {
double similarityFromSum(double sum, double vectorNorm, double rowNorm) noexcept {
  // Avoids 0/0. For a zero vector every similarity is 0.0, the first beats the starting -1.0, and
  // profile 0 wins.
  if (vectorNorm == 0.0 || rowNorm == 0.0) return 0.0;
  return sum / (rowNorm * vectorNorm);
}

double profileSum(const double* vector, const float* row, std::int32_t filterCount) noexcept {
  double sum = 0.0;
  // Starts at 1 because entry 0 of both arrays is the norm.
  for (std::int32_t i = 1; i <= filterCount; ++i) sum += static_cast<double>(row[i]) * vector[i];
  return sum;
}
}  // namespace

double profileSimilarity(const double* vector, const float* row,
                         std::int32_t filterCount) noexcept {
  return similarityFromSum(profileSum(vector, row, filterCount), vector[0],
                           static_cast<double>(row[0]));
}

std::int32_t mostSimilarProfile(const double* similarities) noexcept {
  double best = -1.0;
  std::int32_t chosen = 0;
  // Selects rather than branches: which profile wins varies from point to
  // point, and a mispredicted branch costs more than the whole loop.
  for (std::int32_t m = 0; m < PROFILE_COUNT; ++m) {
    const bool better = similarities[m] > best;
    best = better ? similarities[m] : best;
    // The mask is all ones when better, else 0: with chosen 2 and m 5, 2 ^ 7 gives 5.
    chosen ^= (chosen ^ m) & -static_cast<std::int32_t>(better);
  }
  return chosen;
}

std::int32_t selectFromSums(const double* vector, std::int32_t point, std::int32_t filterCount,
                            const double* sums) noexcept {
  double similarities[PROFILE_COUNT];
  for (std::int32_t m = 0; m < PROFILE_COUNT; ++m) {
    similarities[m] = similarityFromSum(sums[m], vector[0],
                                        static_cast<double>(profileRow(m, point, filterCount)[0]));
  }
  return mostSimilarProfile(similarities);
}

std::int32_t selectReferenceProfile(const double* vector, std::int32_t point,
                                    std::int32_t filterCount) noexcept {
  double sums[PROFILE_COUNT];
  for (std::int32_t m = 0; m < PROFILE_COUNT; ++m) {
    sums[m] = profileSum(vector, profileRow(m, point, filterCount), filterCount);
  }
  return selectFromSums(vector, point, filterCount, sums);
}

}  // namespace orv

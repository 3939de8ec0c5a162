// Disagreement counts of probes against a run of stored templates: the
// inner loop of a gallery search, on every SIMD target.
#ifndef ORV_GALLERY_SCAN_H
#define ORV_GALLERY_SCAN_H

#include <cstddef>
#include <cstdint>

namespace orv::gallery {

// Templates t = 0 .. templateCount-1 at templates + t * templateStride and
// probes p = 0 .. probeCount-1 at probes + p * probeStride, each compared as
// wordCount 4-byte words.  Writes, for every pair, at
// out[t * probeCount + p]:
//   weights == nullptr: the number of differing bits;
//   otherwise: sum over words k of weights[k] x differing bits of word k,
//   wrapping modulo 2^32.
// Each template is read once for all probes.  nibbles, if not null, is
// splitNibbles() of the same probes: targets without a population count
// instruction then count several probes at a time from it.
struct ScanJob {
  const std::uint8_t* templates;
  std::size_t templateStride;
  std::size_t templateCount;
  const std::uint8_t* probes;
  std::size_t probeStride;
  std::size_t probeCount;
  std::size_t wordCount;
  const std::int32_t* weights;
  std::uint32_t* out;
  const std::uint8_t* nibbles = nullptr;
};

// Bytes that splitNibbles writes for probeCount probes of wordCount words.
std::size_t nibbleBytes(std::size_t probeCount, std::size_t wordCount);

// For probe p, 4 * wordCount bytes of its low nibbles and then as many of
// its high nibbles, at out + p * 8 * wordCount.
void splitNibbles(const std::uint8_t* probes, std::size_t probeStride, std::size_t probeCount,
                  std::size_t wordCount, std::uint8_t* out);

// Whether the target countDisagreements takes on this CPU reads nibbles;
// without, it counts as fast from the probes alone.
bool countsFromNibbles();

// The fastest target of this CPU (Highway's run-time dispatch).
void countDisagreements(const ScanJob& job);

// Plain scalar loop; the reference every target must match.
void countDisagreementsReference(const ScanJob& job);

}  // namespace orv::gallery

#endif  // ORV_GALLERY_SCAN_H

// How a gallery search is carried out for a given amount of work: the sizes
// at which it switches between its paths, and how many threads it takes.
// Tests read these to reach each path by construction.
#ifndef ORV_GALLERY_SEARCH_PLAN_H
#define ORV_GALLERY_SEARCH_PLAN_H

#include <cstddef>

namespace orv::gallery {

// Probes counted together by the batch kernel, each stored template read
// once for the group; a search of fewer probes takes the single-probe path
// (four streams of templates), and one of at least this many splits its
// probes into nibbles for targets without a byte population count.
inline constexpr std::size_t kProbeGroup = 4;

// Templates per kernel call: the block stays in the second-level cache
// while every probe group runs over it.  Fewer probes than a group read
// each block once anyway, and a longer one splits into longer streams.
inline constexpr std::size_t kBlockTemplates = 64;
inline constexpr std::size_t kSingleBlockTemplates = 256;

// With unit weights a score depends only on the number of differing bits
// (0 to 32 per word): a table of the 32 * words + 1 possible scores replaces
// one division per pair once there are more than this many pairs per entry.
inline constexpr std::size_t kScoreTablePairsPerEntry = 8;

constexpr bool usesScoreTable(std::size_t templates, std::size_t probes, std::size_t words) {
  return templates * probes > kScoreTablePairsPerEntry * 32 * words;
}

// The work of a search in units of about a nanosecond of one core of the
// machine it was tuned on: each template is read once (from memory, for a
// large gallery), and each template-probe pair is counted, weighted words
// costing several times the plain population count.
inline constexpr std::size_t kTemplateCost = 16;
inline constexpr std::size_t kPairCost = 8;
inline constexpr std::size_t kWeightedPairCost = 32;
// A thread of the pool is worth waking for this much work (about 50 us).
inline constexpr std::size_t kMinThreadCost = 50000;
// Chunks, the pieces the threads take one after the other, hold at least a
// kernel block of templates, and each thread gets several if there is room,
// so that a thread slowed by others on the machine holds the rest up by one
// chunk at most.
inline constexpr std::size_t kChunksPerThread = 8;

constexpr std::size_t blockTemplates(std::size_t probes) {
  return probes >= kProbeGroup ? kBlockTemplates : kSingleBlockTemplates;
}

constexpr std::size_t searchCost(std::size_t templates, std::size_t probes, bool weighted) {
  return templates * (kTemplateCost + probes * (weighted ? kWeightedPairCost : kPairCost));
}

// A search of many probes against a gallery that fits in the shared cache
// splits its probes into slices as well as its templates into chunks.  Each
// thread starts on a slice of its own and scans it against every template
// (read from the shared cache, once per slice), so that each probe's best
// are kept by one thread or a few: split over every thread instead, a
// thread's share of a small gallery is a few hundred templates, and every
// thread keeping its own k best of so few (ten times the candidates that
// one thread over all of them offers) took a third of the processor time
// of 256 probes against 10^4 templates on 15 threads.  A thread done with
// its slice takes the remaining chunks of the others.
inline constexpr std::size_t kSliceCacheBytes = std::size_t{16} << 20;

// The grain of the split: work per thread (and, halved, per chunk of a
// sliced search), templates per chunk (0: the kernel block of the probe
// count) and the fewest probes of a slice.
struct SearchGrain {
  std::size_t minThreadCost = kMinThreadCost;
  std::size_t chunkTemplates = 0;
  std::size_t sliceProbes = kProbeGroup;
};

constexpr std::size_t chunkTemplates(std::size_t probes, SearchGrain grain) {
  return grain.chunkTemplates > 0 ? grain.chunkTemplates : blockTemplates(probes);
}

// Threads for a search of templates x probes on at most maxThreads threads:
// one per minThreadCost of work, at least 1, never more than there are
// chunks.
constexpr std::size_t planThreads(std::size_t templates, std::size_t probes, bool weighted,
                                  std::size_t maxThreads, SearchGrain grain = {}) {
  std::size_t threads = searchCost(templates, probes, weighted) / grain.minThreadCost;
  const std::size_t chunk = chunkTemplates(probes, grain);
  const std::size_t chunks = (templates + chunk - 1) / chunk;
  if (threads > chunks) threads = chunks;
  if (threads > maxThreads) threads = maxThreads;
  return threads > 0 ? threads : 1;
}

// The chunks of a search of templates x probes on threads threads.
constexpr std::size_t planChunks(std::size_t templates, std::size_t probes, std::size_t threads,
                                 SearchGrain grain = {}) {
  const std::size_t most = threads * kChunksPerThread;
  std::size_t chunks = templates / chunkTemplates(probes, grain);
  if (chunks > most) chunks = most;
  return chunks > threads ? chunks : threads;
}

// Probe slices of a search on threads threads: one per thread, each of at
// least grain.sliceProbes probes, when the templates fit in the shared
// cache; else 1, every thread taking chunks of templates for every probe.
constexpr std::size_t planSlices(std::size_t templates, std::size_t templateStride,
                                 std::size_t probes, std::size_t threads, SearchGrain grain = {}) {
  if (threads < 2 || templates > kSliceCacheBytes / templateStride) return 1;
  std::size_t slices = probes / (grain.sliceProbes > 0 ? grain.sliceProbes : 1);
  if (slices > threads) slices = threads;
  return slices > 0 ? slices : 1;
}

// The first probe of slice s of slices (s == slices: the probe count): in
// whole kernel groups, as evenly as they go, the last slice taking the rest.
constexpr std::size_t sliceStart(std::size_t probes, std::size_t slices, std::size_t s,
                                 SearchGrain grain = {}) {
  if (s >= slices) return probes;
  const std::size_t unit =
      grain.sliceProbes > 0 && grain.sliceProbes < kProbeGroup ? grain.sliceProbes : kProbeGroup;
  return unit * (probes / unit * s / slices);
}

// Chunks of templates of a sliced search, the same for every slice: about
// half a thread's worth of work for the average slice each, so that the
// last chunks, which the threads share out at the end, are short.
constexpr std::size_t planSliceChunks(std::size_t templates, std::size_t probes, bool weighted,
                                      std::size_t slices, SearchGrain grain = {}) {
  const std::size_t sliceProbes = probes / slices;
  const std::size_t chunkCost = grain.minThreadCost / 2 > 0 ? grain.minThreadCost / 2 : 1;
  std::size_t chunks = searchCost(templates, sliceProbes, weighted) / chunkCost;
  const std::size_t most = templates / chunkTemplates(sliceProbes, grain);
  if (chunks > most) chunks = most;
  return chunks > 0 ? chunks : 1;
}

// Test hook: the grain of every search of this process from now on, so that
// small galleries are searched by several threads; {} restores the default.
void setSearchGrain(SearchGrain grain);

}  // namespace orv::gallery

#endif  // ORV_GALLERY_SEARCH_PLAN_H

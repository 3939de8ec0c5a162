#include "gallery/gallery.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "gallery/scan.h"
#include "gallery/search_plan.h"
#include "gallery/thread_pool.h"

namespace orv::gallery {
namespace {

// Two's-complement 32-bit arithmetic as OrvMatch does it.
std::int32_t wrapDiv(std::int32_t a, std::int32_t b) {
  if (b == -1) return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
  return a / b;
}

// How a record's disagreement counts become agreements and scores for one
// search:
//   S = 32 W - ones, score = S / d - r  with  d = (W * bytes) / scale,
// all wrapping as in OrvMatch; valid is false when every score is invalid.
struct ScoreRule {
  bool valid;
  std::uint32_t weightSum;
  std::int32_t divisor;
  std::int32_t shift;

  ScoreRule(std::uint32_t w, std::int32_t bytes, std::int32_t scale, std::int32_t offset)
      : valid(false), weightSum(w), divisor(0), shift(0) {
    if (scale == 0) return;
    divisor = wrapDiv(static_cast<std::int32_t>(w * static_cast<std::uint32_t>(bytes)), scale);
    valid = divisor != 0;
    shift = wrapDiv(offset, bytes);
  }
  std::int32_t agreement(std::uint32_t ones) const {
    return static_cast<std::int32_t>(32u * weightSum - ones);
  }
  std::int32_t score(std::uint32_t ones) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(wrapDiv(agreement(ones), divisor)) -
                                     static_cast<std::uint32_t>(shift));
  }
};

std::uint32_t sumOf(const std::int32_t* weights, std::size_t words) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < words; ++k) sum += static_cast<std::uint32_t>(weights[k]);
  return sum;
}

// The first t in [from, count) whose most - column[t * stride] reaches bar,
// else count: the scan for the few pairs that can enter a top k.
std::size_t firstReaching(const std::uint32_t* column, std::size_t stride, std::size_t from,
                          std::size_t count, std::int64_t most, std::int64_t bar) {
  if (bar <= most - std::int64_t{UINT32_MAX}) return from;
  if (bar > most) return count;
  const auto limit = static_cast<std::uint32_t>(most - bar);
  std::size_t t = from;
  while (t < count && column[t * stride] > limit) ++t;
  return t;
}

struct Candidate {
  Agreement key;
  std::int32_t score;
  std::uint32_t templateIndex;
  std::size_t record;
};

// The higher agreement first; on equal agreements the earlier enrolment.
// A function object, so that the heap's algorithms inline it.
struct RanksBefore {
  bool operator()(const Candidate& a, const Candidate& b) const {
    const int order = compareAgreements(a.key, b.key);
    return order != 0 ? order > 0 : a.record < b.record;
  }
};
constexpr RanksBefore ranksBefore;

// The k best candidates seen, as a heap whose front is the worst kept, so a
// candidate that does not make it costs one comparison.
class TopK {
 public:
  explicit TopK(std::size_t k) : k_(k) {}
  void offer(const Candidate& c) {
    if (kept_.size() < k_) {
      // One allocation for the usual small k instead of one per doubling.
      if (kept_.empty()) kept_.reserve(std::min<std::size_t>(k_, 64));
      kept_.push_back(c);
      std::push_heap(kept_.begin(), kept_.end(), ranksBefore);
    } else if (ranksBefore(c, kept_.front())) {
      std::pop_heap(kept_.begin(), kept_.end(), ranksBefore);
      kept_.back() = c;
      std::push_heap(kept_.begin(), kept_.end(), ranksBefore);
    }
  }
  const std::vector<Candidate>& kept() const { return kept_; }
  // The least sign(W) * S that a candidate scored with weight sum W needs to
  // enter, given that candidates come in enrolment order (so an equal
  // agreement loses to the one kept): S / W above the worst kept.
  std::int64_t bar(std::int32_t weightSum) const {
    if (kept_.size() < k_) return INT64_MIN;
    const Agreement& worst = kept_.front().key;
    const std::int64_t w = weightSum < 0 ? -std::int64_t{weightSum} : weightSum;
    const std::int64_t ws = worst.weightSum < 0 ? -std::int64_t{worst.weightSum} : worst.weightSum;
    const std::int64_t s = worst.weightSum < 0 ? -std::int64_t{worst.sum} : worst.sum;
    if (w == ws) return s + 1;
    // floor(s * w / ws) + 1, rounding toward minus infinity.
    const std::int64_t product = s * w;
    std::int64_t quotient = product / ws;
    if (product % ws != 0 && product < 0) --quotient;
    return quotient + 1;
  }

 private:
  std::size_t k_;
  std::vector<Candidate> kept_;
};

std::atomic<std::size_t> grainThreadCost{kMinThreadCost};
std::atomic<std::size_t> grainChunkTemplates{0};
std::atomic<std::size_t> grainSliceProbes{kProbeGroup};

// A slice of a search's probes, and the chunks of templates its threads
// take one after the other; on a cache line of its own, since every thread
// counts its chunks.
struct alignas(64) Slice {
  std::size_t first = 0;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
};

// The best candidates one thread kept for the probes of one slice.
struct SliceTops {
  explicit SliceTops(std::size_t probes, std::size_t k) : tops(probes, TopK(k)) {}
  std::vector<TopK> tops;
};

}  // namespace

void setSearchGrain(SearchGrain grain) {
  grainThreadCost.store(std::max<std::size_t>(grain.minThreadCost, 1));
  grainChunkTemplates.store(grain.chunkTemplates);
  grainSliceProbes.store(std::max<std::size_t>(grain.sliceProbes, 1));
}

bool sameConfig(const OrvGalleryConfig& a, const OrvGalleryConfig& b) {
  std::uint32_t stepA;
  std::uint32_t stepB;
  std::memcpy(&stepA, &a.scaleStep, 4);
  std::memcpy(&stepB, &b.scaleStep, 4);
  return a.firstScale == b.firstScale && stepA == stepB && a.scaleCount == b.scaleCount &&
         a.orientationCount == b.orientationCount && a.imageWidth == b.imageWidth &&
         a.imageHeight == b.imageHeight && a.marginX == b.marginX && a.marginY == b.marginY &&
         a.stepX == b.stepX && a.stepY == b.stepY;
}

bool validId(std::string_view id) {
  if (id.empty() || id.size() > ORV_GALLERY_MAX_ID_BYTES) return false;
  std::size_t i = 0;
  while (i < id.size()) {
    const auto lead = static_cast<unsigned char>(id[i]);
    std::size_t length;
    std::uint32_t code;
    if (lead == 0) return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > id.size()) return false;
    for (std::size_t j = 1; j < length; ++j) {
      const auto next = static_cast<unsigned char>(id[i + j]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = code << 6 | (next & 0x3Fu);
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool enrollableId(std::string_view id) {
  if (!validId(id)) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool c1 = c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) return false;
  }
  return true;
}

Gallery::Gallery(const OrvGalleryConfig& config, std::int32_t templateBytes,
                 std::uint64_t fingerprint)
    : config_(config),
      templateBytes_(templateBytes),
      stride_((static_cast<std::size_t>(templateBytes) + 15) / 16 * 16),
      fingerprint_(fingerprint) {}

std::int32_t Gallery::create(const OrvGalleryConfig& config, std::unique_ptr<Gallery>* out) {
  std::int32_t bytes = 0;
  std::uint64_t fingerprint = 0;
  const std::int32_t status = describeExtractor(config, &bytes, &fingerprint);
  if (status != ORV_GALLERY_OK) return status;
  out->reset(new Gallery(config, bytes, fingerprint));
  return ORV_GALLERY_OK;
}

std::int32_t Gallery::reserve(std::size_t records, std::size_t templates) {
  WriteLock lock{std::lock_guard(gate_), std::unique_lock(mutex_)};
  if (templates > (SIZE_MAX - heap_.size()) / stride_ - slotTotal_) throw std::bad_alloc();
  makeWritable();
  heap_.reserve((slotTotal_ + templates) * stride_);
  records_.reserve(records_.size() + records);
  starts_.reserve(starts_.size() + records);
  serials_.reserve(serials_.size() + records);
  return ORV_GALLERY_OK;
}

void Gallery::makeWritable() {
  if (mapped_.size() == 0) return;
  AlignedBytes copy;
  copy.append(mappedSlots_, slotTotal_ * stride_);
  heap_ = std::move(copy);
  mapped_.close();
  mappedSlots_ = nullptr;
}

std::size_t Gallery::indexOf(std::uint64_t serial) const {
  const auto it = std::lower_bound(
      records_.begin(), records_.end(), serial,
      [](const Record& record, std::uint64_t value) { return record.serial < value; });
  return static_cast<std::size_t>(it - records_.begin());
}

std::int32_t Gallery::put(std::string_view id, const std::uint8_t* templates,
                          std::int32_t templateCount, const std::int32_t* weights, bool replace) {
  if (!enrollableId(id) || templates == nullptr || templateCount < 1) return ORV_GALLERY_E_ARGUMENT;
  const auto words = static_cast<std::size_t>(templateBytes_ / 4);
  Record record{std::string(id), 0, static_cast<std::uint32_t>(templateCount), {}};
  if (weights != nullptr) record.weights.assign(weights, weights + words);
  WriteLock lock{std::lock_guard(gate_), std::unique_lock(mutex_)};
  const auto existing = serials_.find(record.id);
  if (replace && existing == serials_.end()) return ORV_GALLERY_E_NOT_FOUND;
  if (!replace && existing != serials_.end()) return ORV_GALLERY_E_EXISTS;
  makeWritable();
  // Make room first, so that nothing below can fail half-way.
  const std::size_t added = static_cast<std::size_t>(templateCount) * stride_;
  heap_.reserve(heap_.size() + added);
  // Geometric growth: reserving one more each time would copy every record.
  if (records_.size() == records_.capacity()) records_.reserve(2 * records_.size() + 16);
  if (starts_.size() == starts_.capacity()) starts_.reserve(2 * starts_.size() + 16);
  // The identifier's entry before any change: a new one is the last
  // allocation that can fail; a replaced record keeps its entry.
  const std::uint64_t serial = nextSerial_;
  std::size_t oldIndex = records_.size();
  if (existing != serials_.end()) {
    oldIndex = indexOf(existing->second);
    existing->second = serial;
  } else {
    serials_.emplace(record.id, serial);
  }
  ++nextSerial_;
  if (oldIndex < records_.size()) eraseSlots(oldIndex);
  // Within the room reserved above: each template, then its zero padding.
  const auto bytes = static_cast<std::size_t>(templateBytes_);
  for (std::int32_t t = 0; t < templateCount; ++t) {
    heap_.append(templates + static_cast<std::size_t>(t) * bytes, bytes);
    heap_.resize(heap_.size() + (stride_ - bytes));
  }
  record.serial = serial;
  const std::size_t first = slotTotal_;
  slotTotal_ += record.templateCount;
  pushRecord(std::move(record), first);
  return ORV_GALLERY_OK;
}

void Gallery::pushRecord(Record record, std::size_t first) {
  starts_.push_back(static_cast<std::uint64_t>(first) << 1 | (record.weights.empty() ? 0u : 1u));
  if (!record.weights.empty()) ++ownWeightCount_;
  records_.push_back(std::move(record));
}

std::int32_t Gallery::remove(std::string_view id) {
  WriteLock lock{std::lock_guard(gate_), std::unique_lock(mutex_)};
  const auto existing = serials_.find(std::string(id));
  if (existing == serials_.end()) return ORV_GALLERY_E_NOT_FOUND;
  makeWritable();
  eraseSlots(indexOf(existing->second));
  serials_.erase(existing);
  return ORV_GALLERY_OK;
}

void Gallery::eraseSlots(std::size_t index) {
  // The later records' templates move down over the freed slots.
  const std::size_t count = records_[index].templateCount;
  if (ownWeights(index)) --ownWeightCount_;
  heap_.erase(firstSlot(index) * stride_, count * stride_);
  for (std::size_t i = index + 1; i < starts_.size(); ++i) {
    starts_[i] -= static_cast<std::uint64_t>(count) << 1;
  }
  slotTotal_ -= count;
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
  starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(index));
}

OrvGalleryInfo Gallery::describe() const {
  const auto lock = readLock();
  OrvGalleryInfo info{};
  info.config = config_;
  info.templateBytes = templateBytes_;
  info.recordCount = static_cast<std::int64_t>(records_.size());
  info.templateCount = static_cast<std::int64_t>(slotTotal_);
  info.fingerprint = fingerprint_;
  return info;
}

std::int64_t Gallery::count() const {
  const auto lock = readLock();
  return static_cast<std::int64_t>(records_.size());
}

std::int32_t Gallery::record(std::int64_t position, char* id, std::int32_t* templateCount,
                             std::int32_t* hasWeights) const {
  const auto lock = readLock();
  if (position < 0 || static_cast<std::uint64_t>(position) >= records_.size()) {
    return ORV_GALLERY_E_NOT_FOUND;
  }
  const Record& r = records_[static_cast<std::size_t>(position)];
  std::memcpy(id, r.id.c_str(), r.id.size() + 1);
  if (templateCount != nullptr) *templateCount = static_cast<std::int32_t>(r.templateCount);
  if (hasWeights != nullptr) *hasWeights = r.weights.empty() ? 0 : 1;
  return ORV_GALLERY_OK;
}

std::int32_t Gallery::search(const std::uint8_t* probes, std::int32_t probeCount,
                             const OrvGallerySearchOptions& options, std::int32_t k,
                             OrvGalleryMatch* results, std::int32_t* found) const {
  const auto probeTotal = static_cast<std::size_t>(probeCount);
  const auto words = static_cast<std::size_t>(templateBytes_ / 4);
  const auto bytes = static_cast<std::size_t>(templateBytes_);
  const auto lock = readLock();

  // The search's weights; all ones take the plain population count.
  const std::int32_t* searchWeights = options.wordWeights;
  if (searchWeights != nullptr &&
      std::all_of(searchWeights, searchWeights + words, [](std::int32_t w) { return w == 1; })) {
    searchWeights = nullptr;
  }
  const ScoreRule searchRule(
      searchWeights == nullptr ? static_cast<std::uint32_t>(words) : sumOf(searchWeights, words),
      templateBytes_, options.scoreScale, options.scoreOffset);
  // With unit weights a template's score depends only on its number of
  // differing bits, 0 to 32 per word: one division per possible count
  // instead of one per template, where the gallery is large enough.
  std::vector<std::int32_t> scoreTable;
  if (searchWeights == nullptr && searchRule.valid &&
      usesScoreTable(slotTotal_, probeTotal, words)) {
    scoreTable.resize(32 * words + 1);
    for (std::size_t n = 0; n < scoreTable.size(); ++n) {
      scoreTable[n] = searchRule.score(static_cast<std::uint32_t>(n));
    }
  }
  // Probes split into nibbles once for the whole search, for the kernels
  // that count four probes at a time by table lookups.
  std::vector<std::uint8_t> nibbles;
  if (searchWeights == nullptr && probeTotal >= kProbeGroup && countsFromNibbles()) {
    nibbles.resize(nibbleBytes(probeTotal, words));
    splitNibbles(probes, bytes, probeTotal, words, nibbles.data());
  }
  const std::size_t keep =
      std::min(static_cast<std::size_t>(k), std::max<std::size_t>(records_.size(), 1));

  // When some records have weights of their own the search is planned as
  // if every pair were weighted.
  const bool weighted = searchWeights != nullptr || ownWeightCount_ > 0;
  const SearchGrain grain{grainThreadCost.load(), grainChunkTemplates.load(),
                          grainSliceProbes.load()};
  const std::size_t threads = planThreads(slotTotal_, probeTotal, weighted,
                                          parallel::threadsOrDefault(options.threadCount), grain);
  const std::size_t sliceCount = planSlices(slotTotal_, stride_, probeTotal, threads, grain);
  // The records in chunks of about equal template counts, never splitting a
  // record, the same for every slice; threads take the next chunk when done
  // with one.
  const std::size_t chunks =
      sliceCount > 1 ? planSliceChunks(slotTotal_, probeTotal, weighted, sliceCount, grain)
                     : planChunks(slotTotal_, probeTotal, threads, grain);
  std::vector<std::size_t> bounds(chunks + 1, records_.size());
  bounds[0] = 0;
  for (std::size_t c = 1; c < chunks; ++c) {
    const std::size_t slot = slotTotal_ * c / chunks;
    bounds[c] = static_cast<std::size_t>(
        std::lower_bound(starts_.begin(), starts_.end(), slot,
                         [](std::uint64_t start, std::size_t s) { return (start >> 1) < s; }) -
        starts_.begin());
  }
  std::vector<Slice> slices(sliceCount);
  for (std::size_t s = 0; s < sliceCount; ++s) {
    slices[s].first = sliceStart(probeTotal, sliceCount, s, grain);
    slices[s].count = sliceStart(probeTotal, sliceCount, s + 1, grain) - slices[s].first;
  }
  // kept[s * threads + t]: what thread t kept for slice s, made when it
  // takes its first chunk of the slice and read by the merge only once
  // every chunk of the slice is done.
  std::vector<std::unique_ptr<SliceTops>> kept(sliceCount * threads);
  const std::uint8_t* base = slots();

  std::atomic<bool> outOfMemory{false};
  const std::size_t blockSize = blockTemplates(probeTotal);
  // The lowest score worth offering; an invalid score never is.
  const std::int64_t floorScore = std::max<std::int64_t>(
      std::int64_t{ORV_SCORE_INVALID} + 1,
      options.useThreshold != 0 ? std::int64_t{options.threshold} : std::int64_t{INT32_MIN});
  // Where the table shows that scores never fall as the agreement rises
  // (any positive scale), the least agreement whose score reaches the floor:
  // no pair below it needs looking at.
  std::int64_t tableFloor = INT64_MIN;
  if (!scoreTable.empty() &&
      std::is_sorted(scoreTable.begin(), scoreTable.end(), std::greater<std::int32_t>())) {
    const auto most = static_cast<std::int64_t>(32 * words);
    tableFloor = most + 1;
    for (std::size_t n = 0; n < scoreTable.size() && scoreTable[n] >= floorScore; ++n) {
      tableFloor = most - static_cast<std::int64_t>(n);
    }
  }
  // The chunk's records against the slice's probes.
  auto scanChunk = [&](std::vector<TopK>& top, std::vector<std::uint32_t>& ones, const Slice& slice,
                       std::size_t r, std::size_t end) {
    const std::size_t sliceProbes = slice.count;
    const std::uint8_t* sliceNibbles =
        nibbles.empty() ? nullptr : nibbles.data() + nibbleBytes(slice.first, words);
    while (r < end) {
      // A run of records with the search's weights, or one with its own.
      std::size_t next = r + 1;
      const bool own = ownWeights(r);
      const std::size_t first = firstSlot(r);
      if (!own) {
        while (next < end && !ownWeights(next) && firstSlot(next) - first < blockSize) {
          ++next;
        }
      }
      const std::size_t count = endSlot(next - 1) - first;
      const std::int32_t* weights = own ? records_[r].weights.data() : searchWeights;
      const ScoreRule rule = own ? ScoreRule(sumOf(weights, words), templateBytes_,
                                             options.scoreScale, options.scoreOffset)
                                 : searchRule;
      const std::int32_t* table = own || scoreTable.empty() ? nullptr : scoreTable.data();
      if (!rule.valid) {
        r = next;
        continue;
      }
      ones.resize(count * sliceProbes);
      countDisagreements({base + first * stride_, stride_, count, probes + slice.first * bytes,
                          bytes, sliceProbes, words, weights, ones.data(), sliceNibbles});
      // The run shares one weight sum W, so its pairs rank by sign(W) * S
      // alone; only those that can enter a top k get a score.
      const auto weightSum = static_cast<std::int32_t>(rule.weightSum);
      const std::int64_t sign = weightSum < 0 ? -1 : 1;
      const std::int64_t floorKey = table != nullptr ? tableFloor : INT64_MIN;
      auto offer = [&](TopK& kept, std::uint32_t n, std::size_t templateIndex, std::size_t record) {
        const std::int32_t score = table != nullptr ? table[n] : rule.score(n);
        if (score < floorScore) return false;
        kept.offer({{rule.agreement(n), weightSum},
                    score,
                    static_cast<std::uint32_t>(templateIndex),
                    record});
        return true;
      };
      const bool oneEach = count == next - r;
      for (std::size_t p = 0; p < sliceProbes; ++p) {
        const std::uint32_t* column = ones.data() + p;
        std::int64_t bar = std::max(floorKey, top[p].bar(weightSum));
        if (oneEach && weights == nullptr) {
          // Unit weights: counts of 0 to 32 W, the agreement 32 W minus the
          // count, so that the bar is a largest count.
          const std::int64_t most = std::int64_t{32} * weightSum;
          for (std::size_t t = 0; t < count; ++t) {
            t = firstReaching(column, sliceProbes, t, count, most, bar);
            if (t == count) break;
            const std::uint32_t n = column[t * sliceProbes];
            if (offer(top[p], n, 0, r + t)) bar = std::max(floorKey, top[p].bar(weightSum));
          }
          continue;
        }
        if (oneEach) {
          for (std::size_t t = 0; t < count; ++t) {
            const std::uint32_t n = column[t * sliceProbes];
            if (sign * rule.agreement(n) < bar) continue;
            if (offer(top[p], n, 0, r + t)) bar = std::max(floorKey, top[p].bar(weightSum));
          }
          continue;
        }
        for (std::size_t i = r; i < next; ++i) {
          // The record's template of the highest agreement, the first on a tie.
          const std::size_t offset = firstSlot(i) - first;
          const std::size_t templates = endSlot(i) - firstSlot(i);
          std::int64_t bestKey = INT64_MIN;
          std::size_t bestTemplate = 0;
          for (std::size_t t = 0; t < templates; ++t) {
            const std::int64_t key = sign * rule.agreement(column[(offset + t) * sliceProbes]);
            if (key > bestKey) {
              bestKey = key;
              bestTemplate = t;
            }
          }
          if (bestKey < bar) continue;
          if (offer(top[p], column[(offset + bestTemplate) * sliceProbes], bestTemplate, i)) {
            bar = std::max(floorKey, top[p].bar(weightSum));
          }
        }
      }
      r = next;
    }
  };

  // The threads' candidates for probe p of slice s merged into its results.
  auto merge = [&](std::size_t s, std::size_t p) {
    std::vector<Candidate> merged;
    try {
      merged.reserve(threads * keep);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      return;
    }
    for (std::size_t t = 0; t < threads; ++t) {
      const SliceTops* top = kept[s * threads + t].get();
      if (top == nullptr) continue;
      const std::vector<Candidate>& best = top->tops[p - slices[s].first].kept();
      merged.insert(merged.end(), best.begin(), best.end());
    }
    const std::size_t n = std::min(keep, merged.size());
    std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(n), merged.end(),
                      ranksBefore);
    OrvGalleryMatch* out = results + p * static_cast<std::size_t>(k);
    for (std::size_t i = 0; i < n; ++i) {
      const Record& record = records_[merged[i].record];
      std::memset(out[i].id, 0, sizeof out[i].id);
      std::memcpy(out[i].id, record.id.data(), record.id.size());
      out[i].score = merged[i].score;
      out[i].templateIndex = static_cast<std::int32_t>(merged[i].templateIndex);
      out[i].position = static_cast<std::int64_t>(merged[i].record);
      out[i].agreement = merged[i].key.sum;
      out[i].weightSum = merged[i].key.weightSum;
    }
    found[p] = static_cast<std::int32_t>(n);
  };
  // Whoever finishes a slice's last chunk merges the slice, with no second
  // round of the pool; only a search of many probes in one slice (a large
  // gallery) shares its merge out afterwards.
  const bool mergeAfter = sliceCount == 1 && probeTotal >= kProbeGroup * threads;

  // A thread takes chunks of its own slice, then of the next ones in turn,
  // so that each of its slices' chunks come in enrolment order.
  auto scanSlices = [&](std::size_t thread) {
    std::vector<std::uint32_t> ones;
    for (std::size_t step = 0; step < sliceCount; ++step) {
      const std::size_t s = (thread + step) % sliceCount;
      Slice& slice = slices[s];
      std::unique_ptr<SliceTops>& top = kept[s * threads + thread];
      for (std::size_t chunk = slice.next++; chunk < chunks; chunk = slice.next++) {
        if (top == nullptr) top = std::make_unique<SliceTops>(slice.count, keep);
        scanChunk(top->tops, ones, slice, bounds[chunk], bounds[chunk + 1]);
        // Every other thread's candidates for the slice are in when the
        // count of its done chunks reaches the last.
        if (slice.done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks && !mergeAfter) {
          for (std::size_t p = slice.first; p < slice.first + slice.count; ++p) merge(s, p);
        }
      }
    }
  };

  // No exception may leave a thread: it would end the process.
  auto scan = [&](std::size_t thread) {
    try {
      scanSlices(thread);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  };
  parallel::forEach(threads, threads, scan);
  if (!outOfMemory && mergeAfter) {
    // With many probes and few templates the merge is not small beside the
    // scan: the probes shared out over the same threads.
    parallel::forEach(probeTotal, threads, [&](std::size_t p) { merge(0, p); });
  }
  if (outOfMemory) {
    std::fill(found, found + probeTotal, 0);
    return ORV_GALLERY_E_MEMORY;
  }
  return ORV_GALLERY_OK;
}

}  // namespace orv::gallery

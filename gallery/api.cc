// The C interface: argument checks, and no exception ever leaves.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "gallery/fusion.h"
#include "gallery/gallery.h"
#include "gallery/variants.h"
#include "orv_client/safe_write.h"
#include "orv_gallery.h"

// Forwards a flat C interface to orv::gallery::Gallery, with opaque handles that own the C++
// objects. A call checks its pointers and counts, sets its outputs to an empty state where a
// failure would leave them undefined, and runs the work that may allocate inside guarded, which
// yields a status code. A handle starts in OrvGalleryCreate or one of the open calls and ends in
// OrvGalleryClose; a lock handle is separate and has its own pair of calls. Searching several
// variants of one probe is the only operation with an algorithm here: it merges the ranked lists
// of one batch search into one list.
struct OrvGallery {
  std::unique_ptr<orv::gallery::Gallery> gallery;
};

// Tied to a path and not to an OrvGallery, so a lock can be taken before any gallery is opened and
// kept after it is closed.
struct OrvGalleryLock {
  orv::files::FileLock lock;
};

namespace {

// Outputs stay as body left them when it throws, so callers either clear them beforehand (the
// handle pointers) or afterwards (found in OrvGallerySearchBatch).
template <class Body>
std::int32_t guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    // Failed allocations are all the library's own code throws.
    return ORV_GALLERY_E_MEMORY;
  }
}

// Must run inside guarded, since new may throw. In that case inner is still freed, being a
// parameter held by value, and *out is not assigned.
std::int32_t wrap(std::unique_ptr<orv::gallery::Gallery> inner, OrvGallery** out) {
  *out = new OrvGallery{std::move(inner)};
  return ORV_GALLERY_OK;
}

// Rebuilds the key that records are ranked by. With unit weights, 128 words and 1000 differing
// bits it is {32 * 128 - 1000, 128} = {3096, 128}. The score cannot stand in for it, because its
// integer division drops remainders: with a divisor of 16, agreements of 3096 and 3100 both give
// 193.
orv::gallery::Agreement agreementOf(const OrvGalleryMatch& m) { return {m.agreement, m.weightSum}; }

// Only pointers and signs can be checked; the buffer sizes are the caller's duty. Counts of at
// least 1 also keep the later casts to std::size_t from wrapping.
bool validSearch(const OrvGallery* gallery, const std::uint8_t* probes, std::int32_t probeCount,
                 const OrvGallerySearchOptions* options, std::int32_t k,
                 const OrvGalleryMatch* results) {
  return gallery != nullptr && probes != nullptr && probeCount >= 1 && options != nullptr &&
         k >= 1 && results != nullptr;
}

std::int32_t openGallery(const char* path, const OrvGalleryConfig* expected, bool map,
                         OrvGallery** gallery) {
  // Cleared before the other checks, so that the caller holds null after any failure, even one
  // caused by a null path.
  if (gallery != nullptr) *gallery = nullptr;
  if (path == nullptr || gallery == nullptr) return ORV_GALLERY_E_ARGUMENT;
  return guarded([&] {
    std::unique_ptr<orv::gallery::Gallery> inner;
    const std::int32_t status = orv::gallery::Gallery::open(path, expected, map, &inner);
    return status == ORV_GALLERY_OK ? wrap(std::move(inner), gallery) : status;
  });
}

}  // namespace

extern "C" {

// The texts are string literals: they live as long as the program and must not be freed.
const char* OrvGalleryStatusText(std::int32_t status) {
  switch (status) {
    case ORV_GALLERY_OK:
      return "success";
    case ORV_GALLERY_E_ARGUMENT:
      return "invalid argument";
    case ORV_GALLERY_E_MEMORY:
      return "out of memory";
    case ORV_GALLERY_E_CONFIGURATION:
      return "no templates can be made with this extractor configuration";
    case ORV_GALLERY_E_MISMATCH:
      return "the gallery was made for another extractor configuration";
    case ORV_GALLERY_E_EXISTS:
      return "a record with this identifier is already enrolled";
    case ORV_GALLERY_E_NOT_FOUND:
      return "no such record";
    case ORV_GALLERY_E_IO:
      return "the file could not be read or written";
    case ORV_GALLERY_E_FORMAT:
      return "not a gallery file";
    case ORV_GALLERY_E_VERSION:
      return "gallery file of an unsupported format version";
    case ORV_GALLERY_E_TRUNCATED:
      return "gallery file is truncated";
    case ORV_GALLERY_E_CORRUPT:
      return "gallery file is corrupted (checksum or layout)";
    case ORV_GALLERY_E_EXTRACTOR:
      return "gallery templates were made by another build of the extractor";
    case ORV_GALLERY_E_THREADS:
      return "search threads could not be started";
    case ORV_GALLERY_E_NOT_FILE:
      return "not a regular file (a folder, device, FIFO or socket)";
    case ORV_GALLERY_E_REFUSED:
      return "holds a file that is not a gallery file, which is not replaced (remove it first)";
    case ORV_GALLERY_E_BUSY:
      return "another process is changing the gallery file";
    default:
      return "unknown status";
  }
}

// The first call for a configuration may take a while, as describeExtractor builds the extractor
// and runs it on a synthetic image; it remembers up to 64 configurations for later calls.
std::int32_t OrvGalleryCreate(const OrvGalleryConfig* config, OrvGallery** gallery) {
  if (gallery != nullptr) *gallery = nullptr;
  if (config == nullptr || gallery == nullptr) return ORV_GALLERY_E_ARGUMENT;
  return guarded([&] {
    std::unique_ptr<orv::gallery::Gallery> inner;
    const std::int32_t status = orv::gallery::Gallery::create(*config, &inner);
    return status == ORV_GALLERY_OK ? wrap(std::move(inner), gallery) : status;
  });
}

std::int32_t OrvGalleryOpen(const char* path, const OrvGalleryConfig* expected,
                            OrvGallery** gallery) {
  return openGallery(path, expected, false, gallery);
}

// While templates are served from a mapping, the first change to the gallery (add, replace, remove
// or reserve) copies all of them to the heap through makeWritable, so that change costs time and
// memory in proportion to the whole gallery.
std::int32_t OrvGalleryOpenMapped(const char* path, const OrvGalleryConfig* expected,
                                  OrvGallery** gallery) {
  return openGallery(path, expected, true, gallery);
}

std::int32_t OrvGallerySave(OrvGallery* gallery, const char* path) {
  if (gallery == nullptr || path == nullptr) return ORV_GALLERY_E_ARGUMENT;
  return guarded([&] { return gallery->gallery->save(path); });
}

// Null is allowed, as delete ignores it. No other call may still be using the handle.
void OrvGalleryClose(OrvGallery* gallery) { delete gallery; }

std::int32_t OrvGalleryLockFile(const char* path, std::int32_t wait, OrvGalleryLock** lock) {
  if (lock != nullptr) *lock = nullptr;
  if (path == nullptr || lock == nullptr) return ORV_GALLERY_E_ARGUMENT;
  return guarded([&] {
    // Allocated before the lock is taken, so running out of memory cannot happen with the lock
    // already held. The unique_ptr frees the handle on each path but kLocked, where release()
    // passes it to the caller.
    auto held = std::make_unique<OrvGalleryLock>();
    switch (held->lock.lock(path, wait != 0)) {
      case orv::files::FileLock::kLocked:
        *lock = held.release();
        return ORV_GALLERY_OK;
      case orv::files::FileLock::kBusy:
        return ORV_GALLERY_E_BUSY;
      case orv::files::FileLock::kFailed:
        break;
    }
    return ORV_GALLERY_E_IO;
  });
}

void OrvGalleryUnlockFile(OrvGalleryLock* lock) { delete lock; }

std::int32_t OrvGalleryDescribe(const OrvGallery* gallery, OrvGalleryInfo* info) {
  if (gallery == nullptr || info == nullptr) return ORV_GALLERY_E_ARGUMENT;
  *info = gallery->gallery->describe();
  return ORV_GALLERY_OK;
}

// -1 cannot be mistaken for a count, which is 0 or more.
std::int64_t OrvGalleryCount(const OrvGallery* gallery) {
  return gallery == nullptr ? -1 : gallery->gallery->count();
}

// A null templates pointer, a count below 1 and an identifier that is not enrollable are refused
// by put itself. wordWeights may be null; otherwise it holds one weight per 4 template bytes.
std::int32_t OrvGalleryAdd(OrvGallery* gallery, const char* id, const std::uint8_t* templates,
                           std::int32_t templateCount, const std::int32_t* wordWeights) {
  if (gallery == nullptr || id == nullptr) return ORV_GALLERY_E_ARGUMENT;
  return guarded(
      [&] { return gallery->gallery->put(id, templates, templateCount, wordWeights, false); });
}

// The new record is appended and the old one erased, so it moves to the last position and the
// records after the old one move down by one. Positions obtained earlier no longer hold.
std::int32_t OrvGalleryReplace(OrvGallery* gallery, const char* id, const std::uint8_t* templates,
                               std::int32_t templateCount, const std::int32_t* wordWeights) {
  if (gallery == nullptr || id == nullptr) return ORV_GALLERY_E_ARGUMENT;
  return guarded(
      [&] { return gallery->gallery->put(id, templates, templateCount, wordWeights, true); });
}

// Both counts are in addition to what the gallery already holds.
std::int32_t OrvGalleryReserve(OrvGallery* gallery, std::int64_t recordCount,
                               std::int64_t templateCount) {
  if (gallery == nullptr || recordCount < 0 || templateCount < 0) return ORV_GALLERY_E_ARGUMENT;
  // Matters where std::size_t has 32 bits: there a count of 4294967296 would be cast to 0 and seem
  // to succeed.
  if (static_cast<std::uint64_t>(recordCount) > SIZE_MAX ||
      static_cast<std::uint64_t>(templateCount) > SIZE_MAX) {
    return ORV_GALLERY_E_MEMORY;
  }
  return guarded([&] {
    return gallery->gallery->reserve(static_cast<std::size_t>(recordCount),
                                     static_cast<std::size_t>(templateCount));
  });
}

// Later records move down by one position, so a loop that removes by position should run from the
// end.
std::int32_t OrvGalleryRemove(OrvGallery* gallery, const char* id) {
  if (gallery == nullptr || id == nullptr) return ORV_GALLERY_E_ARGUMENT;
  return guarded([&] { return gallery->gallery->remove(id); });
}

// id needs room for the identifier and its terminating zero, up to ORV_GALLERY_MAX_ID_BYTES + 1
// bytes for enrolled records. templateCount and hasWeights may be null. A position out of range
// gives ORV_GALLERY_E_NOT_FOUND and writes nothing.
std::int32_t OrvGalleryRecord(const OrvGallery* gallery, std::int64_t position, char* id,
                              std::int32_t* templateCount, std::int32_t* hasWeights) {
  if (gallery == nullptr || id == nullptr) return ORV_GALLERY_E_ARGUMENT;
  return gallery->gallery->record(position, id, templateCount, hasWeights);
}

std::int32_t OrvGallerySearch(const OrvGallery* gallery, const std::uint8_t* probe,
                              const OrvGallerySearchOptions* options, std::int32_t k,
                              OrvGalleryMatch* results, std::int32_t* found) {
  return OrvGallerySearchBatch(gallery, probe, 1, options, k, results, found);
}

// Matches of probe p start at results[p * k] and found[p] of them are valid, so results must hold
// probeCount * k entries and found probeCount.
std::int32_t OrvGallerySearchBatch(const OrvGallery* gallery, const std::uint8_t* probes,
                                   std::int32_t probeCount, const OrvGallerySearchOptions* options,
                                   std::int32_t k, OrvGalleryMatch* results, std::int32_t* found) {
  if (found == nullptr) return ORV_GALLERY_E_ARGUMENT;
  if (!validSearch(gallery, probes, probeCount, options, k, results)) {
    // A negative probeCount would turn into a huge size in the memset.
    if (probeCount >= 1)
      std::memset(found, 0, sizeof(std::int32_t) * static_cast<std::size_t>(probeCount));
    return ORV_GALLERY_E_ARGUMENT;
  }
  const std::int32_t status = guarded(
      [&] { return gallery->gallery->search(probes, probeCount, *options, k, results, found); });
  // An exception can leave search before it fills found, or after only some probes were merged;
  // zeroing it keeps callers from reading matches that are unset or partial.
  if (status != ORV_GALLERY_OK) {
    std::memset(found, 0, sizeof(std::int32_t) * static_cast<std::size_t>(probeCount));
  }
  return status;
}

std::int32_t OrvGalleryTemplateVariant(std::int32_t columns, std::int32_t rows, std::int32_t scales,
                                       std::int32_t orientations, const std::uint8_t* source,
                                       std::int32_t rotationSteps, std::int32_t shiftColumns,
                                       std::int32_t shiftRows, std::uint8_t* variant,
                                       std::int32_t* wordMask) {
  if (source == nullptr || variant == nullptr || columns < 1 || rows < 1 || scales < 1 ||
      orientations < 1) {
    return ORV_GALLERY_E_ARGUMENT;
  }
  // Each filter takes one bit per grid position: 4 scales and 8 orientations make 32 filters or 4
  // bytes, so 16 columns by 8 rows make 512 bytes. 5 scales and 6 orientations make 30 filters,
  // which do not fill whole bytes and are refused below.
  const std::int64_t filters = std::int64_t{scales} * orientations;
  const std::int64_t bytes = std::int64_t{columns} * rows * (filters / 8);
  if (filters % 8 != 0 || filters / 8 > std::numeric_limits<std::int32_t>::max() ||
      bytes > std::numeric_limits<std::int32_t>::max()) {
    return ORV_GALLERY_E_ARGUMENT;
  }
  return guarded([&] {
    orv::gallery::makeVariant({columns, rows, scales, orientations}, source, rotationSteps,
                              shiftColumns, shiftRows, variant, wordMask);
    return ORV_GALLERY_OK;
  });
}

// Here found is a single count, not one per variant, and results needs only k entries.
std::int32_t OrvGallerySearchVariants(const OrvGallery* gallery, const std::uint8_t* variants,
                                      std::int32_t variantCount,
                                      const OrvGallerySearchOptions* options, std::int32_t k,
                                      OrvGalleryMatch* results, std::int32_t* found,
                                      std::int32_t* variantIndex) {
  if (found == nullptr) return ORV_GALLERY_E_ARGUMENT;
  *found = 0;
  if (!validSearch(gallery, variants, variantCount, options, k, results)) {
    return ORV_GALLERY_E_ARGUMENT;
  }
  return guarded([&] {
    // A record's best variant ranks it at least as high in that variant's
    // own top k as in the merged one, so merging the per-variant top k is
    // exact.
    const auto count = static_cast<std::size_t>(variantCount);
    const auto width = static_cast<std::size_t>(k);
    // Variant v's matches start at each[v * width]. Searching into scratch space leaves results
    // untouched if anything fails.
    std::vector<OrvGalleryMatch> each(count * width);
    std::vector<std::int32_t> eachFound(count);
    // One batch call for all variants: search holds its read lock throughout, so a position means
    // the same record in every list. With separate calls a removal in between could shift
    // positions and merge different records.
    const std::int32_t status = gallery->gallery->search(variants, variantCount, *options, k,
                                                         each.data(), eachFound.data());
    if (status != ORV_GALLERY_OK) return status;
    struct Candidate {
      OrvGalleryMatch match;
      std::int32_t variant;
    };
    std::vector<Candidate> merged;
    // From a record's position to its index in merged, so that a record found by several variants
    // takes up one result.
    std::unordered_map<std::int64_t, std::size_t> slot;
    for (std::size_t v = 0; v < count; ++v) {
      for (std::int32_t i = 0; i < eachFound[v]; ++i) {
        const OrvGalleryMatch& m = each[v * width + static_cast<std::size_t>(i)];
        // merged.size() is the index the next push_back will fill: with 3 candidates so far, a new
        // position gets slot 3. For a known position the stored slot is kept.
        const auto [at, fresh] = slot.try_emplace(m.position, merged.size());
        if (fresh) {
          merged.push_back({m, static_cast<std::int32_t>(v)});
        } else if (orv::gallery::compareAgreements(agreementOf(m),
                                                   agreementOf(merged[at->second].match)) > 0) {
          // Only a strictly higher agreement replaces the candidate, so on a tie the variant with
          // the lowest index stays.
          merged[at->second] = {m, static_cast<std::int32_t>(v)};
        }
      }
    }
    std::sort(merged.begin(), merged.end(), [](const Candidate& a, const Candidate& b) {
      // The same order as within a plain search: higher agreement first, then the earlier record.
      // Positions are unique in merged, so no two candidates tie and the result is deterministic.
      const int order = orv::gallery::compareAgreements(agreementOf(a.match), agreementOf(b.match));
      return order != 0 ? order > 0 : a.match.position < b.match.position;
    });
    // With 3 variants and k = 5, merged holds up to 15 records, of which 5 are returned; a small
    // gallery may give fewer than k.
    const std::size_t n = std::min(merged.size(), width);
    for (std::size_t i = 0; i < n; ++i) {
      results[i] = merged[i].match;
      // Entries from n on are left unwritten, in results as well.
      if (variantIndex != nullptr) variantIndex[i] = merged[i].variant;
    }
    *found = static_cast<std::int32_t>(n);
    return ORV_GALLERY_OK;
  });
}

std::int32_t OrvGalleryFuseWeights(const std::uint8_t* templates, std::int32_t templateCount,
                                   std::int32_t templateBytes, const std::int32_t* base,
                                   std::int32_t* weights) {
  if (templates == nullptr || weights == nullptr || templateCount < 1 || templateBytes < 4) {
    return ORV_GALLERY_E_ARGUMENT;
  }
  // A single template has no pairs to compare, and fuseWeights needs at least 2. The base weights
  // are passed on without the factor kFusionSteps: a word of base weight 1 stays 1 here, while
  // with several templates it gets 64 if all agree on it, or 32 if they agree on 24 of its 32 bits
  // on average.
  if (templateCount == 1) {
    for (std::int32_t k = 0; k < templateBytes / 4; ++k) weights[k] = base == nullptr ? 1 : base[k];
    return ORV_GALLERY_OK;
  }
  return guarded([&] {
    orv::gallery::fuseWeights(templates, templateCount, templateBytes, base, weights);
    return ORV_GALLERY_OK;
  });
}
}  // extern "C"

// The gallery behind the C interface of orv_gallery.h.
#ifndef ORV_GALLERY_GALLERY_H
#define ORV_GALLERY_GALLERY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gallery/storage.h"
#include "orv_gallery.h"

namespace orv::gallery {

// One enrolled record; records are stored in enrolment order, and their
// templates, in the same order, in consecutive slots.
struct Record {
  std::string id;
  std::uint64_t serial;  // increases with enrolment; records are sorted by it
  std::uint32_t templateCount;
  std::vector<std::int32_t> weights;  // empty: the search's weights
};

// A template's agreement with a probe: OrvMatch's agreement sum S (weight
// times agreeing bits, summed over the words, wrapping in 32 bits) and the
// sum W of the weights it was scored with.  Searches rank by S / W.
struct Agreement {
  std::int32_t sum;
  std::int32_t weightSum;
};

// Positive when a's S / W is the larger, 0 when equal, exactly (W != 0).
inline int compareAgreements(const Agreement& a, const Agreement& b) {
  const std::int64_t as = a.weightSum < 0 ? -std::int64_t{a.sum} : a.sum;
  const std::int64_t bs = b.weightSum < 0 ? -std::int64_t{b.sum} : b.sum;
  // The usual case, one weight sum for both: no products.
  if (a.weightSum == b.weightSum) return (as > bs) - (as < bs);
  const std::int64_t aw = a.weightSum < 0 ? -std::int64_t{a.weightSum} : a.weightSum;
  const std::int64_t bw = b.weightSum < 0 ? -std::int64_t{b.weightSum} : b.weightSum;
  const std::int64_t left = as * bw;
  const std::int64_t right = bs * aw;
  return (left > right) - (left < right);
}

bool sameConfig(const OrvGalleryConfig& a, const OrvGalleryConfig& b);
// True for 1 to ORV_GALLERY_MAX_ID_BYTES bytes of well-formed UTF-8 without NUL.
bool validId(std::string_view id);

// True for a valid identifier without control characters (U+0000 to
// U+001F, U+007F to U+009F), which could spoof rows and terminals where it
// is printed: what new records may have.  Files keep opening with validId.
bool enrollableId(std::string_view id);

// Template size and fingerprint of the extractor for a configuration:
// ORV_GALLERY_E_CONFIGURATION when its images exceed
// ORV_GALLERY_MAX_IMAGE_PIXELS, OrvInit refuses it or its templates have
// no size.  expectedBytes > 0: ORV_GALLERY_E_EXTRACTOR, before any
// extraction, when the templates have another size.  Cached per
// configuration.
std::int32_t describeExtractor(const OrvGalleryConfig& config, std::int32_t* templateBytes,
                               std::uint64_t* fingerprint, std::int32_t expectedBytes = 0);

// Test hook: how many extractions fingerprints have cost so far.
std::uint64_t fingerprintExtractions();

class Gallery {
 public:
  static std::int32_t create(const OrvGalleryConfig& config, std::unique_ptr<Gallery>* out);
  // map: the file's templates are searched where they are mapped, not
  // read into memory (see OrvGalleryOpenMapped).
  static std::int32_t open(const char* path, const OrvGalleryConfig* expected, bool map,
                           std::unique_ptr<Gallery>* out);
  std::int32_t save(const char* path) const;

  std::int32_t put(std::string_view id, const std::uint8_t* templates, std::int32_t templateCount,
                   const std::int32_t* weights, bool replace);
  std::int32_t remove(std::string_view id);
  std::int32_t reserve(std::size_t records, std::size_t templates);
  OrvGalleryInfo describe() const;
  std::int64_t count() const;
  std::int32_t record(std::int64_t position, char* id, std::int32_t* templateCount,
                      std::int32_t* hasWeights) const;
  std::int32_t search(const std::uint8_t* probes, std::int32_t probeCount,
                      const OrvGallerySearchOptions& options, std::int32_t k,
                      OrvGalleryMatch* results, std::int32_t* found) const;

 private:
  Gallery(const OrvGalleryConfig& config, std::int32_t templateBytes, std::uint64_t fingerprint);
  // Moves the templates of an opened file into the heap before the first
  // change.
  void makeWritable();
  std::size_t indexOf(std::uint64_t serial) const;
  // Removes the record at index and its templates, not its identifier's
  // entry; the heap must hold them.
  void eraseSlots(std::size_t index);
  const std::uint8_t* slots() const { return mapped_.size() > 0 ? mappedSlots_ : heap_.data(); }
  // Appends the record's entry to records_ and starts_.
  void pushRecord(Record record, std::size_t firstSlot);
  std::size_t firstSlot(std::size_t index) const { return starts_[index] >> 1; }
  std::size_t endSlot(std::size_t index) const {
    return index + 1 < starts_.size() ? firstSlot(index + 1) : slotTotal_;
  }
  bool ownWeights(std::size_t index) const { return (starts_[index] & 1u) != 0; }

  // Changes take gate_ before mutex_ and hold it until done, and readers
  // pass through gate_ first: a waiting change stops new searches, so that
  // a steady stream of them cannot starve it.
  std::shared_lock<std::shared_mutex> readLock() const {
    { std::lock_guard gate(gate_); }
    return std::shared_lock(mutex_);
  }
  struct WriteLock {
    std::lock_guard<std::mutex> gate;
    std::unique_lock<std::shared_mutex> lock;
  };

  mutable std::mutex gate_;
  mutable std::shared_mutex mutex_;
  OrvGalleryConfig config_;
  std::int32_t templateBytes_;
  std::size_t stride_;
  std::uint64_t fingerprint_;
  std::vector<Record> records_;
  // Per record, its first slot << 1 | 1 if it has its own weights: all that
  // a search reads of a record without its own weights, 8 bytes instead of
  // a whole Record.
  std::vector<std::uint64_t> starts_;
  std::unordered_map<std::string, std::uint64_t> serials_;
  std::uint64_t nextSerial_ = 0;
  std::size_t slotTotal_ = 0;
  std::size_t ownWeightCount_ = 0;  // records with weights of their own
  AlignedBytes heap_;
  LoadedFile mapped_;
  const std::uint8_t* mappedSlots_ = nullptr;

  friend struct GalleryFile;
};

}  // namespace orv::gallery

#endif  // ORV_GALLERY_GALLERY_H

// A fast 64-bit checksum for gallery files: four multiply-rotate lanes over
// 32-byte blocks, fed in pieces of any size.
#ifndef ORV_GALLERY_CHECKSUM_H
#define ORV_GALLERY_CHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace orv::gallery {

class Checksum {
 public:
  Checksum();
  void update(const void* data, std::size_t bytes);
  // The checksum of everything fed so far; the object stays usable.
  std::uint64_t value() const;

 private:
  std::uint64_t lanes_[4];
  std::uint8_t pending_[32];
  std::size_t pendingBytes_ = 0;
  std::uint64_t totalBytes_ = 0;
};

std::uint64_t checksumOf(const void* data, std::size_t bytes);

}  // namespace orv::gallery

#endif  // ORV_GALLERY_CHECKSUM_H

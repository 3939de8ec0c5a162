/*
 * Whole 32-byte blocks go straight from the caller's buffer into the lanes, while a shorter tail
 * waits in pending_ for the next update. The result therefore depends on the bytes and their
 * order, not on how calls split them. value() folds lanes, length and tail into a local word and
 * leaves the state alone.
 */
#include "gallery/checksum.h"

#include <bit>
#include <cstring>

namespace orv::gallery {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;

// memcpy permits unaligned input, and the swap gives big-endian hosts the same little-endian
// words, so checksums agree across platforms.
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint64_t mixLane(std::uint64_t lane, std::uint64_t word) {
  return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

inline void mixBlock(std::uint64_t (&lanes)[4], const std::uint8_t* block) {
  for (int i = 0; i < 4; ++i) lanes[i] = mixLane(lanes[i], load64(block + 8 * i));
}

}  // namespace

Checksum::Checksum() : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}, pending_{} {}

void Checksum::update(const void* data, std::size_t bytes) {
  if (bytes == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  totalBytes_ += bytes;
  // With 20 bytes pending and 50 new ones, 12 complete the block, 32 are mixed in place and 6
  // wait.
  if (pendingBytes_ > 0) {
    const std::size_t take = bytes < 32 - pendingBytes_ ? bytes : 32 - pendingBytes_;
    std::memcpy(pending_ + pendingBytes_, p, take);
    pendingBytes_ += take;
    p += take;
    bytes -= take;
    // Going on would reset pendingBytes_ to 0 and lose the gathered bytes.
    if (pendingBytes_ < 32) return;
    mixBlock(lanes_, pending_);
    pendingBytes_ = 0;
  }
  for (; bytes >= 32; bytes -= 32, p += 32) mixBlock(lanes_, p);
  std::memcpy(pending_, p, bytes);
  pendingBytes_ = bytes;
}

std::uint64_t Checksum::value() const {
  std::uint64_t h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                    std::rotl(lanes_[3], 18);
  for (const std::uint64_t lane : lanes_) h = (h ^ mixLane(0, lane)) * kPrime1 + kPrime3;
  h += totalBytes_;
  // Bytes past pendingBytes_ may be left from earlier blocks, so they stay out.
  for (std::size_t i = 0; i < pendingBytes_; ++i) {
    h = std::rotl(h ^ (pending_[i] * kPrime3), 11) * kPrime1;
  }
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

std::uint64_t checksumOf(const void* data, std::size_t bytes) {
  Checksum sum;
  sum.update(data, bytes);
  return sum.value();
}

}  // namespace orv::gallery

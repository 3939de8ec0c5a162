/*
 * Folds a buffer of words into a single XOR, which makes every load count towards the result. The
 * words are read either front to back or block by block in four streams, with the remainder left
 * to the front-to-back read. HugePageBytes supplies the aligned memory.
 */
#include "stream_read.h"

#include <sys/mman.h>

#include <new>

namespace orv::bench {

std::uint64_t xorOfWords(const std::uint64_t* words, std::size_t count) {
  // Independent lanes so that the compiler keeps several loads in flight.
  std::uint64_t lanes[8] = {};
  std::size_t i = 0;
  // Of 20 words, 16 go through the lanes and the last 4 through the loop below.
  for (; i + 8 <= count; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) lanes[k] ^= words[i + k];
  }
  std::uint64_t sum = 0;
  for (; i < count; ++i) sum ^= words[i];
  for (const std::uint64_t lane : lanes) sum ^= lane;
  return sum;
}

std::uint64_t xorOfWordsInFourStreams(const std::uint64_t* words, std::size_t count,
                                      std::size_t blockWords) {
  const std::size_t quarter = blockWords / 4;
  std::uint64_t lanes[8] = {};
  std::size_t block = 0;
  for (; block + blockWords <= count; block += blockWords) {
    const std::uint64_t* a = words + block;
    const std::uint64_t* b = a + quarter;
    const std::uint64_t* c = b + quarter;
    const std::uint64_t* d = c + quarter;
    for (std::size_t i = 0; i + 2 <= quarter; i += 2) {
      lanes[0] ^= a[i];
      lanes[1] ^= a[i + 1];
      lanes[2] ^= b[i];
      lanes[3] ^= b[i + 1];
      lanes[4] ^= c[i];
      lanes[5] ^= c[i + 1];
      lanes[6] ^= d[i];
      lanes[7] ^= d[i + 1];
    }
  }
  std::uint64_t sum = xorOfWords(words + block, count - block);
  for (const std::uint64_t lane : lanes) sum ^= lane;
  return sum;
}

HugePageBytes::HugePageBytes(std::size_t byteCount) : size_(byteCount) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t capacity = (byteCount + kHuge - 1) / kHuge * kHuge;
  // The additional 2 MiB leave room to move data_ up to a boundary: 3 MiB asked for give a
  // capacity of 4 MiB and a mapping of 6 MiB.
  mappingBytes_ = capacity + kHuge;
  mapping_ =
      mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, not null. The destructor does not run after this throw,
  // so there is nothing to unmap.
  if (mapping_ == MAP_FAILED) throw std::bad_alloc();
  const auto address = reinterpret_cast<std::uintptr_t>(mapping_);
  data_ = reinterpret_cast<std::uint8_t*>((address + kHuge - 1) / kHuge * kHuge);
#ifdef MADV_HUGEPAGE
  // Only a hint: if it is refused, the memory works with ordinary pages.
  madvise(data_, capacity, MADV_HUGEPAGE);
#endif
}

// Unmaps from the address mmap returned, which can lie below data_.
HugePageBytes::~HugePageBytes() { munmap(mapping_, mappingBytes_); }

}  // namespace orv::bench

// Baseline: a plain streaming read, the XOR of every 8-byte word, compiled
// for the building CPU (-march=native) so with its widest loads, over a
// buffer placed in memory as the gallery library places its templates.
// One core reads fastest in several streams at once (here about a third
// faster with four than with one), so the read goes block by block, each
// block as four interleaved streams, the way a search of one probe does.
#ifndef ORV_BENCH_STREAM_READ_H
#define ORV_BENCH_STREAM_READ_H

#include <cstddef>
#include <cstdint>

namespace orv::bench {

std::uint64_t xorOfWords(const std::uint64_t* words, std::size_t count);

// The same XOR, reading blocks of blockWords words (a multiple of 4), each
// as its four quarters side by side; the words past the last whole block
// in one stream.
std::uint64_t xorOfWordsInFourStreams(const std::uint64_t* words, std::size_t count,
                                      std::size_t blockWords);

// Bytes on 2 MiB boundaries with transparent huge pages requested, like a
// large in-memory gallery's.  Mapped directly: this program's malloc is
// wrapped to count the library's heap use.
class HugePageBytes {
 public:
  explicit HugePageBytes(std::size_t byteCount);  // throws std::bad_alloc
  HugePageBytes(const HugePageBytes&) = delete;
  HugePageBytes& operator=(const HugePageBytes&) = delete;
  ~HugePageBytes();
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orv::bench

#endif  // ORV_BENCH_STREAM_READ_H

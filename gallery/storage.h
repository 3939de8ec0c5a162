// Owners of a gallery's template bytes: a heap buffer that grows (64-byte
// aligned; large ones on huge pages), and a gallery file read into memory.
#ifndef ORV_GALLERY_STORAGE_H
#define ORV_GALLERY_STORAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv::gallery {

// Large buffers are anonymous mappings that grow by moving their pages
// (mremap) rather than by copying them: growing never holds the old and the
// new buffer at once, and capacity not yet written costs no memory.
class AlignedBytes {
 public:
  AlignedBytes() = default;
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  // Grows the capacity geometrically; throws std::bad_alloc.
  void reserve(std::size_t bytes);
  void resize(std::size_t bytes);  // new bytes are zero
  void append(const std::uint8_t* bytes, std::size_t count);
  void erase(std::size_t offset, std::size_t count);

 private:
  struct Free {
    std::size_t mappedBytes;  // 0 (as value-initialised): from aligned_alloc, else mapped
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A whole file read into memory (64-byte aligned; large ones on huge
// pages), or mapped.  Read by default, so that what a search reads is what
// the checksum covered whatever later happens to the file: a mapping shows
// a rewrite in place, and faults (SIGBUS) on a truncation.  A replacement
// by rename, the only way this project's writers change a file, leaves a
// mapping of the old file as it was.
class LoadedFile {
 public:
  enum Status { kOk, kNotRegular, kSystem };
  LoadedFile() = default;
  LoadedFile(const LoadedFile&) = delete;
  LoadedFile& operator=(const LoadedFile&) = delete;
  LoadedFile(LoadedFile&& other) noexcept;
  LoadedFile& operator=(LoadedFile&& other) noexcept;
  ~LoadedFile();

  // Opens path without blocking (a FIFO with no writer would) and refuses
  // anything but a regular file; reads nothing yet.  kSystem with errno set.
  Status open(const char* path);
  // The file's size when opened.
  std::size_t fileSize() const { return fileSize_; }
  // Reads on until the first `bytes` bytes of the file (at most fileSize())
  // are in memory; false with errno set.  A file that shrank meanwhile
  // reads short: size() tells how much there is.
  bool read(std::size_t bytes);
  // Maps the whole file read-only and private instead (its pages those of
  // the page cache, read when first touched): size() is fileSize().  false
  // with errno set.
  bool map();
  // Releases the bytes and the file.
  void close();
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    std::size_t mappedBytes;  // 0 (as value-initialised): read, else mapped
    void operator()(std::uint8_t* p) const;
  };
  int fd_ = -1;
  std::size_t fileSize_ = 0;
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
};

}  // namespace orv::gallery

#endif  // ORV_GALLERY_STORAGE_H

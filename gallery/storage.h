// Owners of a gallery's template bytes: a heap buffer that grows (64-byte
// aligned; large ones on huge pages), and a read-only mapping of a file.
#ifndef ORV_GALLERY_STORAGE_H
#define ORV_GALLERY_STORAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv::gallery {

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
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  // Maps the whole file read-only; false with errno set on failure.  An
  // empty file gives an empty mapping.
  bool open(const char* path);
  void close();
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orv::gallery

#endif  // ORV_GALLERY_STORAGE_H

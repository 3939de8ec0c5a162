// Every heap allocation of the library goes through allocateBytes, so that a
// test build can make the k-th allocation fail and check each failure path.
#ifndef ORV_UTIL_MEMORY_H
#define ORV_UTIL_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace orv {

// Returns null when the memory cannot be obtained (or an injected failure is
// due). A request of 0 bytes still returns a distinct, releasable block.
void* allocateBytes(std::size_t bytes, bool zeroed) noexcept;
void releaseBytes(void* block) noexcept;

// Test hooks, per thread: after armAllocationFailure(k) the k-th allocation
// from now on (k >= 1) fails, and so does none other; k = 0 disarms.
void armAllocationFailure(std::int64_t k) noexcept;
// Allocations made by this thread since the last armAllocationFailure call.
std::int64_t allocationCount() noexcept;

struct ReleaseDeleter {
  void operator()(void* block) const noexcept { releaseBytes(block); }
};

// Owning pointer to an array of trivial elements.
template <class T>
using Buffer = std::unique_ptr<T[], ReleaseDeleter>;

template <class T>
Buffer<T> allocateArray(std::size_t count, bool zeroed = false) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return {};
  return Buffer<T>(static_cast<T*>(allocateBytes(count * sizeof(T), zeroed)));
}

template <class T>
struct RecordDeleter {
  void operator()(T* record) const noexcept {
    record->~T();
    releaseBytes(record);
  }
};

// Owning pointer to one record, released through the same allocation point.
template <class T>
using Owned = std::unique_ptr<T, RecordDeleter<T>>;

// A value-initialised record, or null when memory cannot be obtained.
template <class T>
Owned<T> makeOwned() noexcept {
  static_assert(std::is_nothrow_default_constructible_v<T>);
  void* block = allocateBytes(sizeof(T), false);
  if (block == nullptr) return {};
  return Owned<T>(new (block) T());
}

// Fixed-length array of owning pointers (or other nothrow-movable values),
// value-initialised on creation.
template <class T>
class OwnedArray {
 public:
  OwnedArray() = default;
  OwnedArray(const OwnedArray&) = delete;
  OwnedArray& operator=(const OwnedArray&) = delete;
  OwnedArray(OwnedArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  OwnedArray& operator=(OwnedArray&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~OwnedArray() { reset(); }

  // False (and empty) when memory cannot be obtained.
  bool create(std::size_t count) noexcept {
    static_assert(std::is_nothrow_default_constructible_v<T>);
    reset();
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
    void* block = allocateBytes(count * sizeof(T), false);
    if (block == nullptr) return false;
    data_ = static_cast<T*>(block);
    for (std::size_t i = 0; i < count; ++i) new (data_ + i) T();
    size_ = count;
    return true;
  }
  // Destroys the elements in index order, then releases the array.
  void reset() noexcept {
    if (data_ == nullptr) return;
    for (std::size_t i = 0; i < size_; ++i) data_[i].~T();
    releaseBytes(data_);
    data_ = nullptr;
    size_ = 0;
  }
  explicit operator bool() const noexcept { return data_ != nullptr; }
  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orv

#endif  // ORV_UTIL_MEMORY_H

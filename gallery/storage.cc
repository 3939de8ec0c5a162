/*
 * Provides a growable byte buffer and access to a file's content, either read or mapped.
 * AlignedBytes uses heap memory below 2 MiB and anonymous mappings from there on, which grow by
 * moving pages instead of copying them. A LoadedFile is opened first, then filled by read, which
 * can be repeated for a longer prefix, or by map, which replaces what was read. The buffer throws
 * when memory runs out, whereas the file reports failure through its result and errno.
 */
#include "gallery/storage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace orv::gallery {

namespace {

// Buffers of at least this size lie on its boundaries, in whole units of it,
// and ask the kernel for transparent huge pages: a scan of a large gallery
// otherwise loses about a fifth of one core's read bandwidth to address
// translation misses.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// aligned_alloc needs a multiple of the alignment, so callers pass multiples of 64. Larger sizes
// are rounded up here and handed back through capacity: 3 MiB becomes 4 MiB.
std::uint8_t* allocate(std::size_t& capacity) {
  if (capacity < kHugePageBytes)
    return static_cast<std::uint8_t*>(std::aligned_alloc(64, capacity));
  if (capacity > SIZE_MAX - kHugePageBytes) return nullptr;
  capacity = (capacity + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePageBytes, capacity));
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the buffer works the same, more slowly.
  if (bytes != nullptr) madvise(bytes, capacity, MADV_HUGEPAGE);
#endif
  return bytes;
}

// Address space of `bytes` (a multiple of kHugePageBytes) on a huge page
// boundary, not yet usable; nullptr when there is none.
std::uint8_t* reserveAligned(std::size_t bytes) {
  // The extra 2 MiB guarantee a boundary inside the range: with bytes = 4 MiB and a base at 3 MiB,
  // the range from 3 to 9 MiB is trimmed to 4 to 8 MiB.
  void* base = mmap(nullptr, bytes + kHugePageBytes, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (aligned > start) munmap(base, aligned - start);
  const std::uintptr_t end = start + bytes + kHugePageBytes;
  if (end > aligned + bytes)
    munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  return reinterpret_cast<std::uint8_t*>(aligned);
}

}  // namespace

void AlignedBytes::Free::operator()(std::uint8_t* p) const {
  if (mappedBytes > 0) {
    munmap(p, mappedBytes);
  } else {
    std::free(p);
  }
}

// Doubles from at least 4096, so 10000 bytes asked of an empty buffer give 16384. The members
// change only once the new memory is ready, so a throw leaves the old content intact.
void AlignedBytes::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
  while (capacity < bytes) {
    if (capacity > SIZE_MAX / 2) throw std::bad_alloc();
    capacity *= 2;
  }
  if (capacity < kHugePageBytes) {
    std::uint8_t* fresh = allocate(capacity);
    if (fresh == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(fresh, data_.get(), size_);
    data_.reset(fresh);
    capacity_ = capacity;
    return;
  }
  capacity = (capacity + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  std::uint8_t* fresh = reserveAligned(capacity);
  if (fresh == nullptr) throw std::bad_alloc();
  const std::size_t mapped = data_.get_deleter().mappedBytes;
  if (mapped > 0) {
    // The pages move to the new place; the old range is gone after.
    if (mremap(data_.get(), mapped, capacity, MREMAP_MAYMOVE | MREMAP_FIXED, fresh) == MAP_FAILED) {
      munmap(fresh, capacity);
      throw std::bad_alloc();
    }
    // mremap has already unmapped the old range, so the deleter must not run on it: other memory
    // may lie there by now.
    static_cast<void>(data_.release());
  } else {
    if (mmap(fresh, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) == MAP_FAILED) {
      munmap(fresh, capacity);
      throw std::bad_alloc();
    }
    // Less than a huge page to copy, from a small buffer.
    if (size_ > 0) std::memcpy(fresh, data_.get(), size_);
  }
#ifdef MADV_HUGEPAGE
  madvise(fresh, capacity, MADV_HUGEPAGE);
#endif
  data_ = std::unique_ptr<std::uint8_t, Free>(fresh, Free{capacity});
  capacity_ = capacity;
}

void AlignedBytes::resize(std::size_t bytes) {
  reserve(bytes);
  // Bytes of an earlier, longer content may still lie here, so growth within the capacity needs
  // the clearing too.
  if (bytes > size_) std::memset(data_.get() + size_, 0, bytes - size_);
  size_ = bytes;
}

// The source must not lie in this buffer, since reserve may release or move it before the copy.
void AlignedBytes::append(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  if (count > SIZE_MAX - size_) throw std::bad_alloc();
  reserve(size_ + count);
  std::memcpy(data_.get() + size_, bytes, count);
  size_ += count;
}

// offset + count must not exceed size_, or the length of the tail wraps around.
void AlignedBytes::erase(std::size_t offset, std::size_t count) {
  std::memmove(data_.get() + offset, data_.get() + offset + count, size_ - offset - count);
  size_ -= count;
}

void LoadedFile::Free::operator()(std::uint8_t* p) const {
  if (mappedBytes > 0) {
    munmap(p, mappedBytes);
  } else {
    std::free(p);
  }
}

// The source is left with descriptor -1, so its destructor does not close the one taken over.
LoadedFile::LoadedFile(LoadedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      fileSize_(std::exchange(other.fileSize_, 0)),
      data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)) {}

LoadedFile& LoadedFile::operator=(LoadedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    fileSize_ = std::exchange(other.fileSize_, 0);
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

LoadedFile::~LoadedFile() { close(); }

LoadedFile::Status LoadedFile::open(const char* path) {
  close();
  // O_NONBLOCK keeps the call from waiting on a FIFO that has no writer, before fstat can turn it
  // down.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return kSystem;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    const bool regular = S_ISREG(info.st_mode);
    ::close(fd);
    errno = error;
    return regular ? kSystem : kNotRegular;
  }
  fd_ = fd;
  fileSize_ = static_cast<std::size_t>(info.st_size);
  return kOk;
}

// bytes counts from the start of the file: read(128) and then read(1000) fetches 872 more. The
// buffer holds the whole file from the first call, so later calls do not move it. A file that ends
// early still gives true, with size_ short of the request.
bool LoadedFile::read(std::size_t bytes) {
  if (bytes > fileSize_) bytes = fileSize_;
  if (!data_ && fileSize_ > 0) {
    std::size_t capacity = (fileSize_ + 63) / 64 * 64;
    data_.reset(allocate(capacity));
    if (!data_) {
      errno = ENOMEM;
      return false;
    }
  }
  while (size_ < bytes) {
    const ssize_t got = ::read(fd_, data_.get() + size_, bytes - size_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    size_ += static_cast<std::size_t>(got);
  }
  return true;
}

bool LoadedFile::map() {
  data_.reset();
  size_ = 0;
  // mmap refuses a length of zero, so an empty file succeeds without data.
  if (fileSize_ == 0) return true;
  void* bytes = mmap(nullptr, fileSize_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (bytes == MAP_FAILED) return false;
  data_ = std::unique_ptr<std::uint8_t, Free>(static_cast<std::uint8_t*>(bytes), Free{fileSize_});
  size_ = fileSize_;
  return true;
}

void LoadedFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileSize_ = 0;
  data_.reset();
  size_ = 0;
}

}  // namespace orv::gallery

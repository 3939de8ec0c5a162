// Writing files so that nothing is lost: every writer of the command, the
// Python package and the gallery library goes through writeFileSafely.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::files {

// The system calls of a safe write and of a lock.  Tests put their own in
// place to record the calls made, in order, or to make one of them fail.
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t bytes);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
};

// The real calls.
const SystemCalls& systemCalls();
// Test seam: the calls used from now on; nullptr restores the real ones.
// Set it while no write runs.
void setSystemCalls(const SystemCalls* calls);

// What an existing file at the path must be to be replaced.
struct WriteRules {
  // Its first bytes (a format's magic), or, with signatureAnywhere, bytes
  // within its first 256; empty: any regular file.  Empty files are always
  // replaced: they hold nothing to lose.
  std::string signature;
  bool signatureAnywhere = false;
  // What the file is, for messages ("gallery file", "calibration").
  std::string kind = "file";
  // Files the caller reads: never replaced, by whatever name they are given
  // (compared by device and inode).
  std::vector<std::string> inputs;
};

struct WriteResult {
  enum Error { kNone, kNotRegular, kRefused, kSystem };
  Error error = kNone;
  int errorNumber = 0;  // the errno of kSystem
  std::string message;  // "PATH: reason", empty on success
  explicit operator bool() const { return error == kNone; }
};

// Writes the pieces, back to back, to path, replacing what is there only
// when it is a regular file that the rules allow.  A symbolic link is
// followed to its target, which is written (so the link stays a link).  The
// bytes go to a new temporary file beside the target, which is flushed to
// the disk, renamed over the target, and the folder flushed; a replaced
// file's mode, owner and group are kept (group permissions are dropped when
// the group cannot be kept).  On any failure the temporary file is removed
// and the old file is left as it was.  Temporary files of writers that died
// (their process is gone) are removed first.
WriteResult writeFileSafely(const std::string& path,
                            std::span<const std::span<const std::uint8_t>> pieces,
                            const WriteRules& rules = {});
WriteResult writeFileSafely(const std::string& path, std::span<const std::uint8_t> bytes,
                            const WriteRules& rules = {});

// The file a write to path changes: path itself, or the final target of
// the symbolic links it names.  Empty with errno set on a loop or an error
// other than a missing file.
std::string writeTarget(const std::string& path);

// An advisory lock (flock) of the file a write to path changes, held until
// destroyed: writers that change a file by reading and then replacing it
// take it around both, so that none of them loses another's change.  The
// lock is on the file itself, taken again when a writer before replaced it
// meanwhile; while there is no file, on its folder.
class FileLock {
 public:
  enum Status { kLocked, kBusy, kFailed };
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  // wait: block until the lock is free; else kBusy at once.  kFailed with
  // errno set when the file (or its folder) cannot be opened, or is a FIFO,
  // device or folder (EINVAL).
  Status lock(const std::string& path, bool wait);
  void unlock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace orv::files

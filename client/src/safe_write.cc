/*
 * Replaces files so that readers find either the old content or the whole new one, and locks files
 * against other users of the same lock. writeFileSafely resolves links, checks that the existing
 * file may be replaced, fills a temporary file beside it, flushes that and renames it into place.
 * The writing steps go through an exchangeable table of system calls. FileLock resolves links the
 * same way and checks after locking that the path still leads to the locked file, since a rename
 * puts a different file there.
 */
#include "orv_client/safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace orv::files {

namespace {

// The system's open takes its mode as a variadic argument, so its address does not fit a pointer
// to a function with three fixed parameters.
int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int realRename(const char* from, const char* to) { return std::rename(from, to); }

const SystemCalls kRealCalls = {realOpen,   ::write,  ::fsync,  ::close,
                                realRename, ::unlink, ::fchmod, ::fchown};
// Read anew for each call, so a replacement set during a write takes effect in the middle of it.
// The table is not copied and must live as long as it is set.
std::atomic<const SystemCalls*> current{&kRealCalls};

const SystemCalls& calls() { return *current.load(); }

// "a" gives ".", "/a" gives "/" and "d/a" gives "d".
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

const char* typeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

WriteResult systemError(const std::string& path, const char* what, int error) {
  return {WriteResult::kSystem, error, path + ": cannot " + what + ": " + std::strerror(error)};
}

// The existing file's first bytes hold the signature the rules ask for.
bool hasSignature(const std::string& path, const struct stat& info, const WriteRules& rules) {
  // An empty file has no content to lose, so it may be replaced whatever the signature.
  if (rules.signature.empty() || info.st_size == 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[256];
  std::size_t got = 0;
  // One read may return less than asked, so it repeats until 256 bytes or the end. A signature
  // allowed anywhere must still lie within these bytes.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::string_view text(head, got);
  return rules.signatureAnywhere ? text.find(rules.signature) != std::string_view::npos
                                 : text.starts_with(rules.signature);
}

// Removes "NAME.tmp-PID-N" files in the folder whose process is gone: the
// leftovers of writers killed between creating and renaming them.
void removeStaleTemporaries(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = name + ".tmp-";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName(entry->d_name);
    if (!entryName.starts_with(prefix)) continue;
    const std::string_view rest = entryName.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    // Accepts one to nine digits, a dash and at least one more character, with nothing but digits
    // and dashes overall. For "1234-0" the dash is at 4 and the process is 1234; nine digits also
    // keep stol in range.
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789-") != std::string_view::npos) {
      continue;
    }
    const long pid = std::stol(std::string(rest.substr(0, dash)));
    // Zero would make kill address the whole process group, and files of this process may belong
    // to a write in another thread.
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 only tests whether the process exists. A refusal such as EPERM means that it does,
    // so only ESRCH marks the file as left over.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    calls().unlink((folder + "/" + std::string(entryName)).c_str());
  }
  ::closedir(dir);
}

// Continues after partial writes and interruptions. On failure errno holds the reason, which the
// caller puts into its message.
bool writeAll(int fd, const std::uint8_t* data, std::size_t bytes) {
  constexpr std::size_t kPiece = std::size_t{16} << 20;
  while (bytes > 0) {
    const ssize_t written = calls().write(fd, data, bytes < kPiece ? bytes : kPiece);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of zero bytes sets no errno and could repeat forever, so it is reported as a full
    // disk.
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    data += written;
    bytes -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

// Returns the real calls even while a replacement is set.
const SystemCalls& systemCalls() { return kRealCalls; }

void setSystemCalls(const SystemCalls* replacement) {
  current.store(replacement != nullptr ? replacement : &kRealCalls);
}

// Follows links by hand so that a link to a missing file still yields the name to create. Returns
// an empty string with errno set on failure, also when 40 names in a row are links.
std::string writeTarget(const std::string& path) {
  std::string target = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
      return errno == ENOENT ? target : std::string();
    }
    if (!S_ISLNK(info.st_mode)) return target;
    char link[PATH_MAX];
    const ssize_t length = ::readlink(target.c_str(), link, sizeof link - 1);
    if (length < 0) return {};
    const std::string next(link, static_cast<std::size_t>(length));
    // A relative link counts from the folder that holds it: "d/a" linking to "b" leads to "d/b".
    target = next.starts_with('/') ? next : folderOf(target) + "/" + next;
  }
  errno = ELOOP;
  return {};
}

WriteResult writeFileSafely(const std::string& path, std::span<const std::uint8_t> bytes,
                            const WriteRules& rules) {
  const std::span<const std::uint8_t> pieces[] = {bytes};
  return writeFileSafely(path, pieces, rules);
}

WriteResult writeFileSafely(const std::string& path,
                            std::span<const std::span<const std::uint8_t>> pieces,
                            const WriteRules& rules) {
  const std::string target = writeTarget(path);
  if (target.empty()) return systemError(path, "follow its links", errno);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return systemError(path, "examine it", errno);
  if (exists) {
    if (!S_ISREG(old.st_mode)) {
      return {WriteResult::kNotRegular, 0,
              path + ": " + typeName(old.st_mode) + ", not a regular file: not replaced"};
    }
    for (const std::string& input : rules.inputs) {
      struct stat in {};
      // Device and inode identify the file itself, so another spelling of the path or a hard link
      // is recognised too.
      if (::stat(input.c_str(), &in) == 0 && in.st_dev == old.st_dev && in.st_ino == old.st_ino) {
        return {WriteResult::kRefused, 0, path + ": is an input (" + input + "): not replaced"};
      }
    }
    if (!hasSignature(target, old, rules)) {
      return {WriteResult::kRefused, 0,
              path + ": exists and is not a " + rules.kind + ": not replaced (remove it first)"};
    }
  }

  // The temporary file must share the folder of the resolved target: rename does not work across
  // file systems, and renaming over the unresolved path would replace the link instead of the
  // file.
  const std::string folder = folderOf(target);
  removeStaleTemporaries(folder, nameOf(target));
  static std::atomic<std::uint32_t> counter{0};
  std::string temporary;
  int fd = -1;
  // The counter keeps threads of this process apart. O_EXCL refuses a name already in use, and the
  // next number is tried; any other error ends the attempts.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // A replaced file's mode is given once its owner is; until then only
    // its writer may read the new one.
    fd = calls().open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return systemError(path, "create a file beside it", errno);
  const auto fail = [&](const char* what) {
    // Saved first because close and unlink may change errno.
    const int error = errno;
    if (fd >= 0) calls().close(fd);
    calls().unlink(temporary.c_str());
    return systemError(path, what, error);
  };
  if (exists) {
    mode_t mode = old.st_mode & 07777;
    // Ownership comes before the mode, because changing it can clear the set-ID bits and the mode
    // may open the file to the group. If the owner cannot be kept, the group alone is tried; if
    // that fails too, the group loses its rights, so 0664 becomes 0604.
    if (calls().fchown(fd, old.st_uid, old.st_gid) != 0 &&
        calls().fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);  // another group must not gain access
    }
    if (calls().fchmod(fd, mode) != 0) return fail("keep its mode");
  }
  for (const std::span<const std::uint8_t> piece : pieces) {
    if (!writeAll(fd, piece.data(), piece.size())) return fail("write");
  }
  // Without this flush, a crash after the rename could leave the name on a file whose content
  // never reached the disk.
  if (calls().fsync(fd) != 0) return fail("flush it to the disk");
  const int closing = fd;
  // Cleared before the close is checked, so that fail does not close the same number again;
  // another thread may already have been given it.
  fd = -1;
  if (calls().close(closing) != 0) return fail("write");
  if (calls().rename(temporary.c_str(), target.c_str()) != 0) return fail("replace it");
  // The rename is durable only once the folder is flushed.
  const int dir = calls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // The new file is in place by now and the temporary name is gone, so a failure from here on is
  // reported without undoing anything.
  if (dir < 0) return systemError(path, "flush its folder", errno);
  const bool synced = calls().fsync(dir) == 0;
  const int error = errno;
  calls().close(dir);
  if (!synced) return systemError(path, "flush its folder", error);
  return {};
}

// The source gives up its descriptor, so exactly one object closes it.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { unlock(); }

// Gives up a lock already held before trying, so a failed call leaves none. With wait false, a
// lock held elsewhere gives kBusy at once; on kFailed errno tells the reason.
FileLock::Status FileLock::lock(const std::string& path, bool wait) {
  unlock();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string target = writeTarget(path);
    if (target.empty()) return kFailed;
    // The file itself, or its folder while there is none (so that two
    // writers cannot both find it missing and create it).
    bool missing = false;
    int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      missing = true;
      fd = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return kFailed;
    struct stat held {};
    // Only the file itself must be regular; while it is missing, the descriptor is its folder's.
    if (::fstat(fd, &held) != 0 || (!missing && !S_ISREG(held.st_mode))) {
      ::close(fd);
      errno = EINVAL;
      return kFailed;
    }
    int locked;
    // A signal can interrupt the wait, which then starts again.
    while ((locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return error == EWOULDBLOCK ? kBusy : kFailed;
    }
    // A writer that held the lock before may have replaced (or created) the
    // file meanwhile: then the lock is on what is no longer there.
    struct stat now {};
    const bool present = ::stat(target.c_str(), &now) == 0;
    // If the lock was won on inode 10 while the path now leads to inode 11, it protects nothing,
    // and the next attempt opens the new file. A folder lock holds good only while the file is
    // still missing.
    const bool same =
        missing ? !present : present && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
    if (same) {
      fd_ = fd;
      return kLocked;
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return kFailed;
}

void FileLock::unlock() {
  // The lock belongs to the open file, so closing its descriptor releases it as long as no
  // duplicate is open.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace orv::files

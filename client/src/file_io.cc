/*
 * Reads whole input files under a size limit, hands file writes to the safe writer, and tracks
 * whether standard output still works. The read and write functions return an empty string on
 * success, else the reason. Standard output failures are remembered for the whole process:
 * writeStdout records them and finishStdout, called after the last output, reports them.
 */
#include "orv_client/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvcli {

namespace {

std::atomic<bool> stdoutFailed{false};
// The errno of the first failure; later ones do not overwrite it, because only the caller that
// flips `stdoutFailed` stores here.
std::atomic<int> stdoutErrno{0};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    // Leaves the three standard streams open, and skips the -1 of a failed open.
    if (fd > 2) {
      ::close(fd);
    }
  }
};

std::string tooLong(std::uint64_t maxBytes) {
  return "file larger than the limit of " + std::to_string(maxBytes) +
         " bytes (--max-file-bytes raises it)";
}

// Reads up to maxBytes + 1 bytes, so that a longer input is noticed.
std::string readAll(int fd, std::uint64_t maxBytes, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::string("cannot read: ") + std::strerror(errno);
    }
    if (got == 0) {
      return {};
    }
    // Tested before the chunk is appended, so `out` never grows past the limit; a file of exactly
    // maxBytes passes.
    if (out.size() + static_cast<std::size_t>(got) > maxBytes) {
      out.clear();
      return tooLong(maxBytes);
    }
    out.insert(out.end(), chunk, chunk + got);
  }
}

}  // namespace

std::string readInputFile(const std::string& path, std::uint64_t maxBytes,
                          std::vector<std::uint8_t>& out) {
  if (path == "-") {
    return readAll(STDIN_FILENO, maxBytes, out);
  }
  Descriptor file;
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  file.fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) {
    return std::string("cannot open: ") + std::strerror(errno);
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) {
    return std::string("cannot open: ") + std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) {
    return "is a directory";
  }
  if (!S_ISREG(status.st_mode)) {
    return "not a regular file";
  }
  // Refuses a large file before reading any of it. readAll still counts, since the file may grow
  // after this check.
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    return tooLong(maxBytes);
  }
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags >= 0) {
    ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return readAll(file.fd, maxBytes, out);
}

std::string writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                const orv::files::WriteRules& rules) {
  const orv::files::WriteResult written = orv::files::writeFileSafely(path, bytes, rules);
  if (written.error == orv::files::WriteResult::kSystem) {
    return "cannot write " + path + ": " + std::strerror(written.errorNumber);
  }
  return written.message;
}

bool writeStdout(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    if (!stdoutFailed.exchange(true)) {
      stdoutErrno = errno;
    }
  }
  // False also when an earlier write failed, even if this one went through.
  return !stdoutFailed;
}

bool finishStdout() {
  // Output is buffered, so an error such as a full disk may first show at this flush.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (!stdoutFailed.exchange(true)) {
      stdoutErrno = errno;
    }
  }
  if (stdoutFailed) {
    const int code = stdoutErrno.load();
    std::fprintf(stderr, "orv: cannot write standard output: %s\n",
                 code != 0 ? std::strerror(code) : "write error");
    return false;
  }
  return true;
}

}  // namespace orvcli

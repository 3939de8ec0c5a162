// The system calls of safe writes, recorded in order as they are made (the
// real calls run underneath), with one of them made to fail on request.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "orv_client/safe_write.h"

namespace orv::test {

struct RecordedCall {
  std::string name;  // "open", "write", "fsync", "close", "rename", "unlink", "fchmod", "fchown"
  std::string path;  // open, rename (the source), unlink
  std::string to;    // rename
  int fd = -1;       // the descriptor used, or the one open returned
};

class RecordedCalls {
 public:
  RecordedCalls() {
    active() = this;
    files::setSystemCalls(&kCalls);
  }
  ~RecordedCalls() {
    files::setSystemCalls(nullptr);
    active() = nullptr;
  }
  RecordedCalls(const RecordedCalls&) = delete;
  RecordedCalls& operator=(const RecordedCalls&) = delete;

  // Call number `index` (counted from 0, over all calls) fails with error.
  void failAt(int index, int error = EIO) {
    failAt_ = index;
    error_ = error;
  }
  const std::vector<RecordedCall>& calls() const { return calls_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const RecordedCall& c : calls_) out.push_back(c.name);
    return out;
  }
  void clear() { calls_.clear(); }

 private:
  static RecordedCalls*& active() {
    static RecordedCalls* instance = nullptr;
    return instance;
  }
  // Records the call; true when it is the one to fail (errno set).
  static bool record(RecordedCall call) {
    RecordedCalls* self = active();
    const bool fail = static_cast<int>(self->calls_.size()) == self->failAt_;
    self->calls_.push_back(std::move(call));
    if (fail) errno = self->error_;
    return fail;
  }
  static int open(const char* path, int flags, mode_t mode) {
    if (record({"open", path, {}, -1})) return -1;
    const int fd = files::systemCalls().open(path, flags, mode);
    active()->calls_.back().fd = fd;
    return fd;
  }
  static ssize_t write(int fd, const void* data, std::size_t bytes) {
    return record({"write", {}, {}, fd}) ? -1 : files::systemCalls().write(fd, data, bytes);
  }
  static int fsync(int fd) {
    return record({"fsync", {}, {}, fd}) ? -1 : files::systemCalls().fsync(fd);
  }
  static int close(int fd) {
    // A failed close still releases the descriptor, as the system's does.
    const bool fail = record({"close", {}, {}, fd});
    const int result = files::systemCalls().close(fd);
    return fail ? -1 : result;
  }
  static int rename(const char* from, const char* to) {
    return record({"rename", from, to, -1}) ? -1 : files::systemCalls().rename(from, to);
  }
  static int unlink(const char* path) {
    return record({"unlink", path, {}, -1}) ? -1 : files::systemCalls().unlink(path);
  }
  static int fchmod(int fd, mode_t mode) {
    return record({"fchmod", {}, {}, fd}) ? -1 : files::systemCalls().fchmod(fd, mode);
  }
  static int fchown(int fd, uid_t owner, gid_t group) {
    return record({"fchown", {}, {}, fd}) ? -1 : files::systemCalls().fchown(fd, owner, group);
  }
  static constexpr files::SystemCalls kCalls = {open,   write,  fsync,  close,
                                                rename, unlink, fchmod, fchown};

  std::vector<RecordedCall> calls_;
  int failAt_ = -1;
  int error_ = EIO;
};

}  // namespace orv::test

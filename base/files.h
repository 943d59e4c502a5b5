#pragma once
// Whole-file reads and writes over POSIX descriptors, with errors from errno.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace vardel {

// Owns a descriptor and closes it at scope end; release() hands it over (to close it checked).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all of `data`, retrying short writes and interrupted calls.
Result<void> write_all(int fd, std::string_view data);
// Reads from `fd` to its end.
Result<std::string> read_all(int fd);
// Reads the whole file at `path` (links followed).
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace vardel

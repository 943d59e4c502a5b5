/*
 * Repeats POSIX reads and writes until the data or the file ends, turning errno into an Error. The
 * Fd in read_file closes the descriptor on every return path.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vardel {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno(errno);
    // Without this, a write that takes nothing would loop forever.
    if (n == 0) return error("failed to write whole buffer");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

Result<std::string> read_all(int fd) {
  std::string data;
  struct stat st {};
  // The size is only a hint to save reallocations; the loop below reads until end of file, even if
  // the file grows meanwhile.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno(errno);
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error::from_errno(errno);
  return read_all(fd.get());
}

}  // namespace vardel

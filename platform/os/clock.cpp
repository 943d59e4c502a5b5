/*
 * Reads the wall clock and the kernel's random source.
 */
#include "platform/os/clock.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace vardel::os {

int64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

bool fill_random(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom may give fewer bytes than asked, so the loop goes on behind those already filled.
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace vardel::os

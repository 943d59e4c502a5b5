#pragma once
// Time and randomness seams: the real clock and entropy in the app, fixed ones in tests.
#include <cstdint>
#include <string>

#include "base/result.h"

namespace vardel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix epoch milliseconds; a clock before 1970 reads as 0.
  virtual int64_t now_ms() = 0;
};

class Random {
 public:
  virtual ~Random() = default;
  // Fills `out` with `n` random bytes; false when the entropy source failed.
  virtual bool fill(void* out, size_t n) = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t now_ms() override;
};

class SystemRandom final : public Random {
 public:
  bool fill(void* out, size_t n) override;
};

// A UUID v4 as 36 lower-case characters in 8-4-4-4-12 groups; an internal error when the
// entropy source fails.
Result<std::string> uuid_v4(Random& random);

// Z85 text of `n` bytes (n a multiple of 4): four bytes to five characters.
std::string z85_encode(const unsigned char* data, size_t n);

}  // namespace vardel

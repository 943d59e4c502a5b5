/*
 * Formats 16 random bytes as a version 4 UUID, fixing the version and variant bits before writing
 * the hex.
 */
#include "core/services.h"

namespace vardel {

Result<std::string> uuid_v4(Random& random) {
  unsigned char b[16];
  if (!random.fill(b, sizeof b)) return Error::internal("entropy source failed");
  // A byte of 0xff becomes 0x4f here, and 0xbf below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 15]);
  }
  return s;
}

}  // namespace vardel

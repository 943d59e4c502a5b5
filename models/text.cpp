#include "models/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vardel {

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  // Lengths beyond int32 never come from one line or reply we keep.
  if (s.size() > static_cast<size_t>(INT32_MAX)) return false;
  for (int32_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i++]);
      continue;
    }
    // Decode one code point within a bounded window so the index stays in int32 range.
    int32_t len = static_cast<int32_t>(std::min<size_t>(n - i, 4));
    int32_t j = 0;
    UChar32 c;
    U8_NEXT_OR_FFFD(p + i, j, len, c);
    // An ill-formed sequence and a genuine U+FFFD are written alike.
    if (c == 0xFFFD)
      out += "\xEF\xBF\xBD";
    else
      out.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(j));
    i += static_cast<size_t>(j);
  }
  return out;
}

}  // namespace vardel

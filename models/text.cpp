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

namespace {

// Length in bytes of the White_Space code point at the front of `s`, or 0.
size_t white_space_at_front(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(std::min<size_t>(s.size(), 4));
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, len, c);
  if (c < 0 || !u_isUWhiteSpace(c)) return 0;
  return static_cast<size_t>(i);
}

// Length in bytes of the White_Space code point at the back of `s`, or 0.
size_t white_space_at_back(std::string_view s) {
  size_t start = s.size();
  while (start > 0 && s.size() - start < 4) {
    --start;
    if ((static_cast<uint8_t>(s[start]) & 0xC0) != 0x80) break;
  }
  std::string_view last = s.substr(start);
  size_t n = white_space_at_front(last);
  return n == last.size() ? n : 0;
}

}  // namespace

std::string_view trim_leading_white_space(std::string_view s) {
  while (!s.empty()) {
    size_t n = white_space_at_front(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  return s;
}

std::string_view trim_white_space(std::string_view s) {
  s = trim_leading_white_space(s);
  while (!s.empty()) {
    size_t n = white_space_at_back(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace vardel

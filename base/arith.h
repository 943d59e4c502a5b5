#pragma once
// Integer arithmetic that never wraps, and the reading of decimal integers.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace vardel {

// Integer sums and products that stop at the limits instead of wrapping.
inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
}

// A decimal integer: an optional sign ("+" or "-"), then one or more ASCII digits and
// nothing else, within the signed 64-bit range.
inline std::optional<int64_t> parse_i64(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace vardel

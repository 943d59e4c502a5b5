/*
 * Parses semantic versions and orders them by precedence. parse_version works from the end of the
 * text: it cuts off the build part, then the pre-release part, then splits the rest into three
 * numbers, and any invalid piece makes the whole text invalid. compare_versions relies on that
 * checking: numeric pre-release identifiers have no leading zeros, so they can be compared as text
 * whatever their length.
 */
#include "platform/update/version.h"

#include <charconv>

namespace vardel::update {
namespace {

bool all_digits(std::string_view s) {
  // The loop alone would accept empty text as a number.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A numeric part: digits without a leading zero (except "0" itself).
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value beyond 64 bits is reported as an error, so 18446744073709551616 makes the version
  // invalid instead of wrapping to 0.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Leading zeros are allowed in build parts only: "1.0.0+007" is valid and "1.0.0-007" is not,
// while "1.0.0-0a7" passes because it is not all digits.
bool identifier_ok(std::string_view s, bool allow_leading_zero) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  if (!allow_leading_zero && all_digits(s) && s.size() > 1 && s[0] == '0') return false;
  return true;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and the callers' checks can refuse
// doubled or trailing separators.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  Version v;
  // The build part goes first because it may contain a dash: in "1.0.0+a-b" that dash must not
  // start a pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!identifier_ok(id, true)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to identifiers, so "1.0.0-rc-1.2" gives
  // "rc-1" and "2".
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!identifier_ok(id, false)) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release follows every pre-release of the same numbers.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() ? (b.pre.empty() ? 0 : 1) : -1;
  // The first differing identifier decides: rc.2 precedes rc.10, because "2" is shorter than "10"
  // although it is greater as text.
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Equal-length digit strings compare as text; a longer one is the larger number.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers precede alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the shorter list comes first: alpha precedes alpha.1.
  return cmp(a.pre.size(), b.pre.size());
}

}  // namespace vardel::update

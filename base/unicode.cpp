/*
 * Decodes, repairs, trims, folds and splits UTF-8 text with ICU's macros and property tables. The
 * scanning functions step through scalar_at(), which gives a length of at least 1 even for a
 * malformed byte, so their loops always advance. Trimming and splitting return views into the
 * caller's text, which must outlive them, while repair and lower-casing build new strings. ICU
 * indexes are 32-bit, so longer input is windowed, cut into pieces or refused.
 */
#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vardel {

Scalar scalar_at(std::string_view s, size_t at) {
  // A well-formed sequence is at most 4 bytes, so a window keeps ICU's 32-bit indexes safe
  // on texts of any length.
  auto window = static_cast<int32_t>(std::min<size_t>(4, s.size() - at));
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  int32_t i = 0;
  UChar32 c;
  // Moves `i` past the sequence and leaves `c` negative when it is ill-formed: C3 A9 gives U+00E9
  // with length 2, a lone A9 gives U+FFFD with length 1.
  U8_NEXT(p, i, window, c);
  if (c < 0) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(c), static_cast<size_t>(i)};
}

// The lead byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// `c` is expected to be a Unicode scalar value, as no range is checked here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  // Lengths beyond int32 never come from one line or reply we keep.
  if (s.size() > static_cast<size_t>(INT32_MAX)) return false;
  // U8_NEXT advances `i` itself, so only the ASCII shortcut increments it. Empty text is valid.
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

std::string lossy_utf8(std::string_view bytes, Replace rule) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A replacement takes three bytes and may stand for a single one, so the output can outgrow the
  // input; the 16 spare bytes cover a few of these without reallocating.
  out.reserve(bytes.size() + 16);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i++]);
      continue;
    }
    // One code point within a bounded window, so the index stays in int32 range.
    int32_t window = static_cast<int32_t>(std::min<size_t>(n - i, 4));
    int32_t j = 0;
    UChar32 c;
    U8_NEXT(p + i, j, window, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
      // For E2 82 followed by "x", `j` is 2: each_sequence skips both bytes for one U+FFFD, while
      // each_byte skips only E2, and 82 then fails by itself and gives a second.
      i += rule == Replace::each_byte ? 1 : static_cast<size_t>(j);
    } else {
      out.append(bytes.substr(i, static_cast<size_t>(j)));
      i += static_cast<size_t>(j);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  // Digits and signs such as ½ are not Alphabetic, so the general category decides for them.
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string_view trim_leading_white_space(std::string_view s) {
  size_t at = 0;
  while (at < s.size()) {
    Scalar c = scalar_at(s, at);
    if (!is_white_space(c.value)) break;
    at += c.length;
  }
  return s.substr(at);
}

std::string_view trim_white_space(std::string_view s) {
  s = trim_leading_white_space(s);
  size_t end = s.size();
  // Walks back from the end, at most three continuation bytes at a time, to find where the last
  // character starts. For a final U+3000 (E3 80 80) `start` stops at E3, the decoded length 3
  // reaches `end` exactly, and the character is dropped.
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_utf8_continuation(s[start])) --start;
    Scalar c = scalar_at(s, start);
    // A malformed tail is text, not white space.
    if (start + c.length != end || !is_white_space(c.value)) break;
    end = start;
  }
  return s.substr(0, end);
}

int64_t count_scalars(std::string_view s) {
  int64_t n = 0;
  // Each well-formed character has exactly one byte that is not a continuation: "olá" is 4 bytes,
  // one of them a continuation, so the count is 3.
  for (char byte : s) n += is_utf8_continuation(byte) ? 0 : 1;
  return n;
}

std::string to_lower(std::string_view s) {
  // ICU lengths are 32-bit: a text beyond that (never a real word) goes in pieces cut at
  // character starts.
  constexpr size_t kPiece = size_t{1} << 30;
  std::string out;
  while (!s.empty()) {
    size_t n = s.size();
    if (n > kPiece) {
      n = kPiece;
      while (n > kPiece - 4 && is_utf8_continuation(s[n])) --n;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(n)));
    u.toLower(icu::Locale::getRoot());
    // toUTF8String appends, so the pieces join up in `out`.
    u.toUTF8String(out);
    s.remove_prefix(n);
  }
  return out;
}

LowerScalar lower_scalar(char32_t c) {
  UChar src[2];
  int32_t src_len = 0;
  // Characters above U+FFFF take two UTF-16 units, hence the array of two and the separate
  // `src_len`.
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  // Full mappings expand to at most three UTF-16 units.
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(lower, 8, src, src_len, "", &status);
  // If ICU reports an error the character is returned unchanged, so `count` is still 1.
  if (U_FAILURE(status)) return {{c}, 1};
  LowerScalar out{{}, 0};
  // Surrogate pairs are joined again, so `count` is in characters, not units; U+0130 gives 2, i
  // and U+0307. The bound of 3 is the size of `chars`.
  for (int32_t i = 0; i < n && out.count < 3;) {
    UChar32 l;
    U16_NEXT(lower, i, n, l);
    out.chars[out.count++] = static_cast<char32_t>(l);
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size test comes first because std::equal reads as many bytes from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::vector<std::string_view> alphanumeric_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  size_t at = 0;
  while (at < text.size()) {
    Scalar c = scalar_at(text, at);
    // Malformed bytes read as U+FFFD, which is not alphanumeric, so they separate words just as
    // punctuation does: "pão-de" gives "pão" and "de".
    if (!is_alphanumeric(c.value)) {
      at += c.length;
      continue;
    }
    size_t start = at;
    while (at < text.size()) {
      Scalar d = scalar_at(text, at);
      if (!is_alphanumeric(d.value)) break;
      at += d.length;
    }
    runs.push_back(text.substr(start, at - start));
  }
  return runs;
}

std::string fts_phrase(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    // The added quote goes before the original one: a"b becomes "a""b". An empty word gives a pair
    // of quotes.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace vardel

#pragma once
// The text rules the commands rely on (ICU's tables): UTF-8 checks and repair, White_Space
// trimming, scalar counts, the alphanumeric runs that become search words, full lower-casing;
// and the ASCII-only comparison of protocol names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardel {

// The scalar starting at byte `at` (< s.size()) of `s`, with its length in bytes. A byte that does
// not begin a well-formed UTF-8 sequence reads as U+FFFD of length 1.
struct Scalar {
  char32_t value;
  size_t length;
};
Scalar scalar_at(std::string_view s, size_t at);

inline bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Appends `c` as UTF-8.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view s);

// What one U+FFFD replaces in ill-formed UTF-8: each maximal ill-formed subpart (the Unicode
// standard's recommendation: a truncated sequence becomes one U+FFFD), or each byte of it.
enum class Replace { each_sequence, each_byte };
// `bytes` as UTF-8 text, ill-formed input replaced by U+FFFD; a genuine U+FFFD stays as it is.
std::string lossy_utf8(std::string_view bytes, Replace rule = Replace::each_sequence);

// The Unicode White_Space property (includes U+0085, U+00A0, U+1680, U+3000; not U+200B).
bool is_white_space(char32_t c);
// Unicode Alphabetic, or a number of any numeric type (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

std::string_view trim_leading_white_space(std::string_view s);
std::string_view trim_white_space(std::string_view s);

// Number of Unicode scalar values of well-formed UTF-8 text.
int64_t count_scalars(std::string_view s);

// The full Unicode lower-case mapping of the whole text (root locale: U+0130 becomes i and a
// combining dot, a word-final capital sigma becomes ς).
std::string to_lower(std::string_view s);

// The full lower-case mapping of one character taken alone (root locale): one to three
// characters; the character itself when it has none.
struct LowerScalar {
  char32_t chars[3];
  int count;
};
LowerScalar lower_scalar(char32_t c);

// ASCII letters compared without regard to case; every other byte must be equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The maximal runs of alphanumeric characters of `text`, in order: the words of a search.
std::vector<std::string_view> alphanumeric_runs(std::string_view text);

// A word as a quoted full-text (FTS5) phrase: any quote inside is doubled, so no learner text
// can become query syntax.
std::string fts_phrase(std::string_view word);

}  // namespace vardel

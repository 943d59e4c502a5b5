// The text rules shared by every module: UTF-8 repair under both replacement rules, the
// lower-casing of one character, ASCII-only name comparison.
#include <gtest/gtest.h>

#include "base/unicode.h"

using namespace vardel;

TEST(Unicode, LossyUtf8ReplacesBySequenceOrByByte) {
  struct Case {
    std::string bytes, by_sequence, by_byte;
  } cases[] = {
      {"/home/ana/Downloads/Ação.md", "/home/ana/Downloads/Ação.md", "/home/ana/Downloads/Ação.md"},
      {"/tmp/a\xff"
       "b\xc3",
       "/tmp/a\uFFFDb\uFFFD", "/tmp/a\uFFFDb\uFFFD"},
      // A truncated three-byte sequence is one ill-formed subpart of two bytes.
      {"x\xe2\x82y", "x\uFFFDy", "x\uFFFD\uFFFDy"},
      // An encoded surrogate is three ill-formed subparts either way.
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
      // A genuine U+FFFD stays.
      {"\uFFFD\x80", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.by_sequence);
    EXPECT_EQ(lossy_utf8(c.bytes), c.by_sequence);
    EXPECT_EQ(lossy_utf8(c.bytes, Replace::each_byte), c.by_byte);
  }
}

TEST(Unicode, LowerScalarTakesTheFullMapping) {
  auto text = [](LowerScalar l) {
    std::string out;
    for (int i = 0; i < l.count; ++i) append_utf8(out, l.chars[i]);
    return out;
  };
  EXPECT_EQ(text(lower_scalar(U'Ç')), "ç");
  EXPECT_EQ(text(lower_scalar(U'\u0130')), "i\u0307");
  EXPECT_EQ(text(lower_scalar(U'Σ')), "σ");  // taken alone: never the final form
  EXPECT_EQ(text(lower_scalar(U'\U0001F600')), "\U0001F600");
}

TEST(Unicode, AsciiCaseOnly) {
  EXPECT_TRUE(equals_ignoring_ascii_case("X-Doc-Id", "x-doc-id"));
  EXPECT_TRUE(equals_ignoring_ascii_case("URN:UUID:", "urn:uuid:"));
  EXPECT_FALSE(equals_ignoring_ascii_case("x-doc-i", "x-doc-id"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Ção", "ção"));
}

// How page texts become search chunks: joining, carrying, cutting, with byte-exact lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/docs/chunking.h"

using vardel::docs::Chunk;
using vardel::docs::chunk_pages;

namespace {

// Feeds page texts of known byte length to chunk_pages and checks the chunks that come back. One
// table compares only lengths and page ranges, which keeps long inputs readable; a second test
// compares the texts themselves where trimming and joining matter. The last test cuts one very
// long paragraph and puts it together again to show that no byte is lost.
std::string rep(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The length is in bytes, not characters, so 550 two-byte characters give 1100.
struct Shape {
  size_t length;
  int64_t page_start;
  int64_t page_end;
  // Needed so that EXPECT_EQ can compare whole vectors of shapes.
  bool operator==(const Shape&) const = default;
};

// Lets a failed comparison print readable triples instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Shape& s) {
  return os << "(" << s.length << ", " << s.page_start << ", " << s.page_end << ")";
}

std::vector<Shape> shapes(const std::vector<Chunk>& chunks) {
  std::vector<Shape> out;
  for (const auto& c : chunks) out.push_back({c.text.size(), c.page_start, c.page_end});
  return out;
}

}  // namespace

TEST(DocsChunking, Shapes) {
  // Fifty sentences of 100 bytes each, 5000 in all. Three cuts of eleven sentences take 3300; the
  // remaining 1700 lose their final blank, hence 1699.
  const std::string sentences = rep(rep("s", 98) + ". ", 50);
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    // A paragraph is cut at 1100 bytes or less while more than 2200 remain: 5000 gives three heads
    // of 1100 and a rest of 1700. Cuts keep characters whole, so three-byte ones stop at 366 * 3 =
    // 1098. A sentence end is preferred only if the head would exceed 550 bytes.
    std::vector<Shape> expected;
  } cases[] = {
      {"no pages", {}, {}},
      {"white space only", {" \n\n  ", "\t", "\u3000\u00a0"}, {}},
      {"empty part skipped", {"a\n\n\n\nb"}, {{4, 1, 1}}},
      {"two paragraphs that do not fit",
       {rep("x", 600) + "\n\n" + rep("y", 600)},
       {{600, 1, 1}, {600, 1, 1}}},
      {"separator not counted in the fit",
       {rep("x", 500) + "\n\n" + rep("y", 600)},
       {{1102, 1, 1}}},
      {"short page carried to the next", {rep("x", 200), rep("y", 300)}, {{502, 1, 2}}},
      {"carried tail emitted alone", {rep("x", 200), rep("y", 1000)}, {{200, 1, 2}, {1000, 2, 2}}},
      {"empty page keeps the start page", {rep("x", 100), "", rep("y", 100)}, {{202, 1, 3}}},
      {"page end emits above 365",
       {rep("x", 300), rep("y", 300), rep("z", 700)},
       {{602, 1, 2}, {700, 3, 3}}},
      {"final short buffer kept", {rep("x", 10)}, {{10, 1, 1}}},
      {"sentence cuts", {sentences}, {{1100, 1, 1}, {1100, 1, 1}, {1100, 1, 1}, {1699, 1, 1}}},
      {"no sentence end",
       {rep("x", 5000)},
       {{1100, 1, 1}, {1100, 1, 1}, {1100, 1, 1}, {1700, 1, 1}}},
      {"two-byte characters",
       {rep("é", 2600)},
       {{1100, 1, 1}, {1100, 1, 1}, {1100, 1, 1}, {1900, 1, 1}}},
      {"three-byte characters cut early",
       {rep("€", 2000)},
       {{1098, 1, 1}, {1098, 1, 1}, {1098, 1, 1}, {1098, 1, 1}, {1608, 1, 1}}},
      {"sentence end at 549 too early",
       {rep("a", 547) + ". " + rep("b", 3000)},
       {{1100, 1, 1}, {1100, 1, 1}, {1349, 1, 1}}},
      {"sentence end at 550 too early",
       {rep("a", 548) + ". " + rep("b", 3000)},
       {{1100, 1, 1}, {1100, 1, 1}, {1350, 1, 1}}},
      {"sentence end at 551 used",
       {rep("a", 549) + ". " + rep("b", 3000)},
       {{551, 1, 1}, {1100, 1, 1}, {1900, 1, 1}}},
      {"2200 bytes stay whole", {rep("x", 2200), rep("y", 10)}, {{2200, 1, 1}, {10, 2, 2}}},
      {"2201 bytes are cut", {rep("x", 2201)}, {{1100, 1, 1}, {1101, 1, 1}}},
      {"cut rest starts a new page range",
       {rep("x", 300), rep("y", 3000)},
       {{300, 1, 2}, {1100, 2, 2}, {1900, 2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shapes(chunk_pages(c.pages)), c.expected);
  }
}

TEST(DocsChunking, Texts) {
  auto joined = chunk_pages({"a\n\n\n\nb"});
  ASSERT_EQ(joined.size(), 1u);
  // Only the non-empty parts are joined, by one blank line, so the six input bytes become four.
  EXPECT_EQ(joined[0].text, "a\n\nb");

  // Parts are trimmed of Unicode white space, not only ASCII.
  auto trimmed = chunk_pages({"\u3000 um\u00a0\n\n\u2003dois\u0085 "});
  ASSERT_EQ(trimmed.size(), 1u);
  EXPECT_EQ(trimmed[0].text, "um\n\ndois");

  // A sentence cut keeps the period and blank; the rest loses its leading white space.
  auto cut = chunk_pages({rep("a", 599) + ". \u2003 " + rep("b", 2000)});
  // The paragraph is 2605 bytes, over the 2200 that may stay whole. Its sentence ends at byte 601,
  // late enough to be used as the cut.
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].text, rep("a", 599) + ". ");
  EXPECT_EQ(cut[1].text, rep("b", 2000));

  // The same lengths as the "carried tail" row above, which gives the first chunk pages 1 to 2;
  // here its text is shown to come from page 1 alone.
  auto carried = chunk_pages({rep("f", 200), rep("y", 1000)});
  ASSERT_EQ(carried.size(), 2u);
  EXPECT_EQ(carried[0].text, rep("f", 200));
  EXPECT_EQ(carried[1].text, rep("y", 1000));
}

TEST(DocsChunking, LongParagraphLosesNothing) {
  // Mixed one- to four-byte characters with no blanks: the chunks put back together are the
  // paragraph, every head is at most 1,100 bytes and each chunk is well-formed UTF-8.
  std::string paragraph = rep("aé€𝄞", 40000);
  auto chunks = chunk_pages({paragraph});
  std::string back;
  for (size_t i = 0; i < chunks.size(); ++i) {
    // The last chunk is exempt because a rest of up to 2200 bytes is left whole.
    if (i + 1 < chunks.size()) {
      EXPECT_LE(chunks[i].text.size(), 1100u);
    }
    // UTF-8 continuation bytes have 10 as their top two bits; a chunk starting with one would have
    // split a character.
    EXPECT_NE(static_cast<unsigned char>(chunks[i].text[0]) & 0xC0, 0x80) << i;
    back += chunks[i].text;
  }
  // Exact equality relies on the text having no blanks, since a cut drops white space at the start
  // of the rest.
  EXPECT_EQ(back, paragraph);
}

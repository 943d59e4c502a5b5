#include "study/docs/chunking.h"

#include <string_view>

#include "base/unicode.h"

namespace vardel::docs {

namespace {

constexpr size_t kJoinLimit = 1100;     // paragraphs are joined up to this sum
constexpr size_t kCutAbove = 2200;      // a buffer longer than this is cut
constexpr size_t kHeadLimit = 1100;     // the longest head a cut emits
constexpr size_t kSentenceFloor = 550;  // a sentence end at or before this is too early a cut
constexpr size_t kCarryLimit = 365;     // a page tail up to this long waits for the next page
constexpr std::string_view kParagraphBreak = "\n\n";

class Chunker {
 public:
  void start_page(int64_t n) {
    if (empty()) first_page_ = n;
  }

  void add_paragraph(std::string_view p, int64_t n) {
    if (!empty() && size() + p.size() > kJoinLimit) emit_all(n);
    // The consumed prefix left by earlier cuts goes before the buffer grows again; what
    // remains then is at most kCutAbove bytes, so this stays linear.
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    if (!empty()) buf_ += kParagraphBreak;
    buf_ += p;
    while (size() > kCutAbove) cut_head(n);
  }

  void end_page(int64_t n) {
    if (size() > kCarryLimit) emit_all(n);
  }

  std::vector<Chunk> finish(int64_t last_page) {
    if (!trim_white_space(view()).empty()) emit_all(last_page);
    return std::move(out_);
  }

 private:
  std::string_view view() const { return std::string_view(buf_).substr(start_); }
  size_t size() const { return buf_.size() - start_; }
  bool empty() const { return size() == 0; }

  void emit_all(int64_t n) {
    out_.push_back({std::string(view()), first_page_, n});
    buf_.clear();
    start_ = 0;
    first_page_ = n;
  }

  void cut_head(int64_t n) {
    std::string_view b = view();
    size_t c = kHeadLimit;
    while (c > 0 && is_utf8_continuation(b[c])) --c;
    size_t sentence = b.substr(0, c).rfind(". ");
    if (sentence != std::string_view::npos && sentence + 2 > kSentenceFloor) c = sentence + 2;
    out_.push_back({std::string(b.substr(0, c)), first_page_, n});
    std::string_view rest = trim_leading_white_space(b.substr(c));
    start_ = buf_.size() - rest.size();
    first_page_ = n;
  }

  std::string buf_;
  size_t start_ = 0;  // bytes of buf_ already emitted
  int64_t first_page_ = 1;
  std::vector<Chunk> out_;
};

}  // namespace

std::vector<Chunk> chunk_pages(const std::vector<std::string>& pages) {
  Chunker chunker;
  int64_t n = 0;
  for (const std::string& page : pages) {
    ++n;
    chunker.start_page(n);
    std::string_view rest = page;
    while (true) {
      size_t cut = rest.find(kParagraphBreak);
      std::string_view paragraph = trim_white_space(rest.substr(0, cut));
      if (!paragraph.empty()) chunker.add_paragraph(paragraph, n);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + kParagraphBreak.size());
    }
    chunker.end_page(n);
  }
  return chunker.finish(n);
}

}  // namespace vardel::docs

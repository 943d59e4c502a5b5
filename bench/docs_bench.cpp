// Document import, chunking, search and deletion at book size: a 1,000-page document of about
// 2 MB of text, and a 10 MB single paragraph for the chunker's linear cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "study/docs/chunking.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

namespace {

// A fixed pseudo-vocabulary with accented words, drawn with a Zipf-like skew so that some
// words are common and most are rare, as in real text.
std::vector<std::string> vocabulary() {
  std::vector<std::string> words = {"fotossíntese", "clorofila", "mitocôndria", "célula",
                                    "energia",      "reação",    "equação",     "função"};
  // With a fixed seed the engine yields the same sequence on each run, so the list, and the texts
  // made from it, stay comparable between runs.
  std::mt19937 rng(7);
  const char* syllables[] = {"ba", "ce", "di", "fo", "gu", "la",  "me",  "ni", "po", "qua",
                             "re", "sa", "te", "vi", "xo", "ção", "ões", "ém", "ár", "ul"};
  // The eight real words count towards the 20,000. Generated words are not checked against earlier
  // ones, so the list may hold duplicates.
  while (words.size() < 20000) {
    std::string w;
    int n = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) w += syllables[rng() % 20];
    words.push_back(w);
  }
  return words;
}

std::vector<std::string> book(size_t pages, size_t page_bytes) {
  // Built on the first call and then shared, so later books pay only for drawing words.
  static const std::vector<std::string> words = vocabulary();
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::string> out;
  for (size_t p = 0; p < pages; ++p) {
    std::string text;
    size_t sentence = 0;
    // Size is checked before each word, so a page overshoots page_bytes by at most one word and
    // its separator, and may stop in mid-sentence.
    while (text.size() < page_bytes) {
      // u lies in [0, 1), so the power lies between 1 and the list's size, and taking 1 off gives
      // a valid index. With 20,000 words, u = 0.5 gives 141.4, cut to 141, so rank 140: about half
      // of all draws fall on the first 141 words.
      auto rank = static_cast<size_t>(std::pow(words.size(), u(rng))) - 1;
      text += words[rank];
      ++sentence;
      // The counter counts words, not sentences. Word 14 ends a sentence; word 70, the end of the
      // fifth sentence, also ends the paragraph with a blank line. It restarts on each page.
      if (sentence % 14 == 0)
        text += sentence % 70 == 0 ? ".\n\n" : ". ";
      else
        text += ' ';
    }
    out.push_back(std::move(text));
  }
  return out;
}

// The outline is spelled as json::array so that it is a list of one entry whatever the library
// would make of the nested braces.
json doc_input(const std::vector<std::string>& pages) {
  return {{"input",
           {{"title", "Livro"},
            {"file_name", "livro.pdf"},
            {"pages", pages},
            {"outline", json::array({{{"title", "Cap. 1"}, {"page", 1}, {"depth", 0}}})}}}};
}

size_t total_bytes(const std::vector<std::string>& pages) {
  size_t n = 0;
  for (const auto& p : pages) n += p.size();
  return n;
}

void BM_DocCreate1000Pages(benchmark::State& state) {
  // Text and arguments are made once, ahead of the loop, so their cost stays out of the timing.
  const auto pages = book(1000, 2000);
  const json args = doc_input(pages);
  size_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration imports into a new application, so no import meets the rows of an earlier
    // one.
    auto app = std::make_unique<TestApp>();
    state.ResumeTiming();
    auto r = app->json_call("doc_create", args);
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    chunks = static_cast<size_t>(
        app->db_unlocked().scalar_int("SELECT COUNT(*) FROM doc_chunks").value());
    // Destroyed while the clock is still stopped; left to the end of the scope, the teardown would
    // be timed.
    app.reset();
    state.ResumeTiming();
  }
  state.counters["text_MB"] = static_cast<double>(total_bytes(pages)) / 1e6;
  state.counters["chunks"] = static_cast<double>(chunks);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(pages)));
}
// A fixed count keeps the library from adding iterations to reach its minimum time, each of which
// would need another untimed application.
BENCHMARK(BM_DocCreate1000Pages)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ChunkPages1000(benchmark::State& state) {
  const auto pages = book(1000, 2000);
  for (auto _ : state) benchmark::DoNotOptimize(docs::chunk_pages(pages));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(pages)));
}
BENCHMARK(BM_ChunkPages1000)->Unit(benchmark::kMillisecond);

void BM_ChunkSingleParagraph10MB(benchmark::State& state) {
  std::string paragraph;
  // 5,000 pages of at least 2,000 bytes always reach the 10,000,000 bytes, so the break ends the
  // loop, at a page boundary.
  for (const auto& p : book(5000, 2000)) {
    for (char c : p) paragraph += c == '\n' ? ' ' : c;  // no paragraph breaks at all
    if (paragraph.size() >= 10'000'000) break;
  }
  const std::vector<std::string> pages = {paragraph};
  for (auto _ : state) benchmark::DoNotOptimize(docs::chunk_pages(pages));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * paragraph.size()));
}
BENCHMARK(BM_ChunkSingleParagraph10MB)->Unit(benchmark::kMillisecond);

// Search and delete on one imported 1,000-page book.
class Library : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    app = std::make_unique<TestApp>();
    // The cases address the book by the id the import answered, so it must be stored before their
    // loops start.
    id = app->json_call("doc_create", doc_input(book(1000, 2000))).value()["id"];
  }
  void TearDown(const benchmark::State&) override { app.reset(); }
  std::unique_ptr<TestApp> app;
  std::string id;
};

BENCHMARK_DEFINE_F(Library, DocSearch32Words)(benchmark::State& state) {
  // The turn runner's query: goal, plan step and recent messages, many distinct words.
  static const std::vector<std::string> words = vocabulary();
  std::string text = "Quero entender a fotossíntese e a clorofila na célula:";
  // The indexes run 0, 37, 74 up to 2183, so none repeats. They stay among the first 3,000 words,
  // which supply about four in five of the book's words.
  for (size_t i = 0; i < 60; ++i) text += " " + words[i * 37 % 3000];
  size_t hits = 0;
  for (auto _ : state) {
    auto r = app->json_call("doc_search", {{"id", id}, {"text", text}, {"limit", 6}});
    if (!r) state.SkipWithError(r.error().c_str());
    hits = r->size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_REGISTER_F(Library, DocSearch32Words)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(Library, DocPages12)(benchmark::State& state) {
  int64_t from = 1;
  for (auto _ : state) {
    auto r = app->json_call("doc_pages", {{"id", id}, {"from", from}, {"to", from + 11}});
    if (!r) state.SkipWithError(r.error().c_str());
    // Each range covers 12 page numbers and the next starts 13 further on: 1, 14, 27 and so on.
    // From 989 the step gives 9 + 13 = 22, so the next sweep reads different ranges from the
    // first.
    from = from % 980 + 13;
  }
}
BENCHMARK_REGISTER_F(Library, DocPages12)->Unit(benchmark::kMicrosecond);

BENCHMARK_DEFINE_F(Library, DocDelete)(benchmark::State& state) {
  for (auto _ : state) {
    auto r = app->json_call("doc_delete", {{"id", id}});
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    // The next iteration needs a book to delete, so one is imported again with the clock stopped,
    // and id must follow it to the new document.
    id = app->json_call("doc_create", doc_input(book(1000, 2000))).value()["id"];
    state.ResumeTiming();
  }
}
BENCHMARK_REGISTER_F(Library, DocDelete)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

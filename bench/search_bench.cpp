// The global search at library size: 100,000 messages in 1,000 sessions, 10,000 ideas and 20
// documents of 300 chunks each, filled directly with SQL. Each case prints the time of one
// whole `search` command through the dispatcher; the ranking_floor cases print, for the same
// texts, what FTS5 alone takes to rank the messages and hand over the best six.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/fill.h"
#include "study/search.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

namespace {

constexpr int kSessions = 1000;
constexpr int kMessages = 100'000;
constexpr int kIdeas = 10'000;
constexpr int kDocuments = 20;
constexpr int kChunksPerDocument = 300;

// A fixed pseudo-vocabulary with a few accented Portuguese words, drawn with a Zipf-like skew
// (rank = N^u - 1) so that some words are common and most are rare.
class Corpus {
 public:
  Corpus() : rng_(11) {
    words_ = {"fotossíntese", "clorofila", "mitocôndria", "célula", "energia", "reação"};
    const char* syllables[] = {"ba", "ce", "di", "fo", "gu", "la",  "me",  "ni", "po", "qua",
                               "re", "sa", "te", "vi", "xo", "ção", "ões", "ém", "ár", "ul"};
    while (words_.size() < 20000) {
      std::string w;
      int n = 2 + static_cast<int>(rng_() % 3);
      for (int i = 0; i < n; ++i) w += syllables[rng_() % 20];
      words_.push_back(w);
    }
  }
  std::string text(size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      auto rank = static_cast<size_t>(std::pow(double(words_.size()), u_(rng_))) - 1;
      if (!out.empty()) out += ' ';
      out += words_[rank];
    }
    return out;
  }
  const std::string& word(size_t rank) const { return words_[rank]; }
  // From `rank` on, the first word of at least 10 bytes: short words are prefixes of many
  // longer ones and so are not selective as prefix phrases.
  const std::string& long_word(size_t rank) const {
    while (words_[rank].size() < 10) ++rank;
    return words_[rank];
  }

 private:
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> u_{0.0, 1.0};
  std::vector<std::string> words_;
};

using bench::check;
using bench::insert;
using bench::key;

TestApp& library() {
  static std::unique_ptr<TestApp> app = [] {
    auto a = std::make_unique<TestApp>();
    Corpus corpus;
    Db& db = a->db_unlocked();
    check(db.exec("BEGIN"));
    {
      auto s = db.prepare(
          "INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, 'teach', 'teach', ?4, ?4)");
      for (int i = 0; i < kSessions; ++i) {
        check(s->bind_all(key('s', i), corpus.text(25), corpus.text(60), int64_t{i}));
        insert(*s);
      }
    }
    {
      auto m = db.prepare(
          "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?1, ?2, ?3, ?4, "
          "?5)");
      auto f = db.prepare("INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)");
      for (int i = 0; i < kMessages; ++i) {
        std::string id = key('m', i);
        std::string text = corpus.text(300);
        check(m->bind_all(id, key('s', i % kSessions), i % 2 ? "assistant" : "user",
                          dump_json(json{{"text", text}}), int64_t{i}));
        insert(*m);
        check(f->bind_all(text, id));
        insert(*f);
      }
    }
    {
      auto n = db.prepare(
          "INSERT INTO nodes(id, label, statement, session_id, created_at) "
          "VALUES (?1, ?2, ?3, NULL, ?4)");
      for (int i = 0; i < kIdeas; ++i) {
        check(n->bind_all(key('n', i), corpus.text(20), corpus.text(100), int64_t{i}));
        insert(*n);
      }
    }
    for (int d = 0; d < kDocuments; ++d) {
      std::string id = key('d', d);
      check(
          db.run("INSERT INTO documents(id, title, file_name, pages, chars, outline, created_at) "
                 "VALUES (?1, ?2, 'f.pdf', ?3, 0, '[]', ?4)",
                 id, corpus.text(20), int64_t{kChunksPerDocument}, int64_t{d}));
      auto c = db.prepare(
          "INSERT INTO doc_chunks(doc_id, page_start, page_end, text) VALUES (?1, ?2, ?2, ?3)");
      for (int k = 0; k < kChunksPerDocument; ++k) {
        check(c->bind_all(id, int64_t{k + 1}, corpus.text(1000)));
        insert(*c);
      }
    }
    check(db.exec("COMMIT"));
    return a;
  }();
  return *app;
}

void run_search(benchmark::State& state, const std::string& text) {
  TestApp& app = library();
  size_t hits = 0;
  for (auto _ : state) {
    auto r = app.json_call("search", {{"text", text}});
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    hits = r.value()["sessions"].size() + r.value()["messages"].size() + r.value()["ideas"].size() +
           r.value()["passages"].size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// The floor of the message list: the same match expression ranked by FTS5 alone, top six,
// without joins or snippets, the statement prepared once.
void ranking_floor(benchmark::State& state, const std::string& text) {
  TestApp& app = library();
  std::string query = global_search::prefix_query(global_search::index_words(text));
  auto s = app.db_unlocked().prepare(
      "SELECT msg_id FROM msg_fts WHERE msg_fts MATCH ?1 ORDER BY rank LIMIT 6");
  if (!s.ok()) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  size_t rows = 0;
  for (auto _ : state) {
    check(s->bind_all(query));
    rows = 0;
    while (true) {
      auto more = s->step();
      if (!more.ok()) {
        state.SkipWithError(more.error().c_str());
        return;
      }
      if (!*more) break;
      ++rows;
    }
    check(s->reset());
  }
  state.counters["hits"] = static_cast<double>(rows);
}

const Corpus& words() {
  static const Corpus c;
  return c;
}

// One session holding one message of `megabytes` with the searched word in every sentence,
// made through message_add like any other message.
TestApp& one_huge_message(int megabytes) {
  static std::map<int, std::unique_ptr<TestApp>> apps;
  auto& app = apps[megabytes];
  if (!app) {
    app = std::make_unique<TestApp>();
    auto s = app->json_call("session_create", {{"title", "t"}, {"goal", "g"}, {"mode", "teach"}});
    if (!s.ok()) throw std::runtime_error(s.error());
    std::string text;
    while (text.size() < static_cast<size_t>(megabytes) << 20) text += "A casa é grande. ";
    auto m = app->json_call(
        "message_add",
        {{"sessionId", s.value()["id"]}, {"role", "user"}, {"body", {{"text", text}}}});
    if (!m.ok()) throw std::runtime_error(m.error());
  }
  return *app;
}

// The searched word in every sentence of one message; the floor is a word it does not hold.
void run_huge_message(benchmark::State& state, const std::string& text) {
  TestApp& app = one_huge_message(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = app.json_call("search", {{"text", text}});
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value());
  }
}

}  // namespace

BENCHMARK_CAPTURE(run_huge_message, word_in_every_sentence, std::string("casa"))
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_huge_message, floor_word_absent, std::string("zzzyyyxxx"))
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);

// A long word of middle rank: few rows hold it; the in-code scans read every session and idea.
BENCHMARK_CAPTURE(run_search, selective_word, words().long_word(4000))
    ->Unit(benchmark::kMillisecond);
// Two rare words together.
BENCHMARK_CAPTURE(run_search, two_words, words().long_word(900) + " " + words().long_word(3000))
    ->Unit(benchmark::kMillisecond);
// The most frequent word: FTS ranks every message holding it before taking six.
BENCHMARK_CAPTURE(run_search, common_word, words().word(6))->Unit(benchmark::kMillisecond);
// One letter: a prefix of a large share of all tokens; the worst case while typing starts.
BENCHMARK_CAPTURE(run_search, one_letter, std::string("b"))->Unit(benchmark::kMillisecond);
// No hit anywhere: full scans of sessions and ideas with folding, empty index lookups.
BENCHMARK_CAPTURE(run_search, no_hit, std::string("zzzyyyxxx"))->Unit(benchmark::kMillisecond);
// The floors of the three texts the goals name: a rare word, the most common word, one letter.
BENCHMARK_CAPTURE(ranking_floor, selective_word, words().long_word(4000))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ranking_floor, common_word, words().word(6))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ranking_floor, one_letter, std::string("b"))->Unit(benchmark::kMillisecond);
// Text without words: answered before any statement.
BENCHMARK_CAPTURE(run_search, no_words, std::string("?!"))->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

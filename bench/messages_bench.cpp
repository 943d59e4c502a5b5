// message_add and message_update as the conversation history grows: 1,000, 10,000 and 100,000
// stored messages (each with its search row), filled directly with SQL. Beside message_add,
// its floor: a bare insert of the same rows (the message and its search row, one transaction
// each, statements prepared once). Rows added by a case are taken out again every
// kTrimEvery iterations, outside the timing, so each size stays what it says.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench/fill.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

namespace {

constexpr int kSessions = 100;
constexpr int kTrimEvery = 100;

using bench::check;
using bench::insert;
using bench::key;

std::string sentence(std::mt19937_64& rng, size_t bytes) {
  static const char* words[] = {"onda",  "energia", "fotossíntese", "célula", "reação",
                                "força", "massa",   "vetor",        "campo",  "luz"};
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out += ' ';
    out += words[rng() % 10];
    out += std::to_string(rng() % 5000);
  }
  return out;
}

// One application per history size, kept for the whole run.
TestApp& history(int messages) {
  static std::map<int, std::unique_ptr<TestApp>> apps;
  auto& slot = apps[messages];
  if (slot) return *slot;
  slot = std::make_unique<TestApp>();
  Db& db = slot->db_unlocked();
  std::mt19937_64 rng(5);
  check(db.exec("BEGIN"));
  {
    auto s = db.prepare(
        "INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at) "
        "VALUES (?1, 't', 'g', 'teach', 'teach', 0, 0)");
    for (int i = 0; i < kSessions; ++i) {
      check(s->bind_all(key('s', i)));
      insert(*s);
    }
    auto m = db.prepare(
        "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?1, ?2, 'user', ?3, "
        "?4)");
    auto f = db.prepare("INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)");
    for (int i = 0; i < messages; ++i) {
      std::string id = key('m', i);
      std::string text = sentence(rng, 300);
      check(m->bind_all(id, key('s', i % kSessions), dump_json(json{{"text", text}}), int64_t{i}));
      insert(*m);
      check(f->bind_all(text, id));
      insert(*f);
    }
  }
  check(db.exec("COMMIT"));
  return *slot;
}

// Removes the messages a case added (created after the fill, which uses times below the
// clock's) and their search rows (rowids after the fill's last one).
void trim(TestApp& app, int messages) {
  Db& db = app.db_unlocked();
  check(db.run("DELETE FROM msg_fts WHERE rowid > ?1", int64_t{messages}));
  check(db.run("DELETE FROM messages WHERE created_at >= ?1", int64_t{messages}));
}

void message_add(benchmark::State& state) {
  int messages = static_cast<int>(state.range(0));
  TestApp& app = history(messages);
  std::mt19937_64 rng(9);
  json body = {{"text", sentence(rng, 300)}};
  int i = 0;
  for (auto _ : state) {
    app.clock.advance(1);
    auto r =
        app.json_call("message_add",
                      {{"sessionId", key('s', i++ % kSessions)}, {"role", "user"}, {"body", body}});
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    if (i % kTrimEvery == 0) {
      state.PauseTiming();
      trim(app, messages);
      state.ResumeTiming();
    }
  }
  trim(app, messages);
}

// The floor of message_add: the same two rows written bare.
void bare_insert(benchmark::State& state) {
  int messages = static_cast<int>(state.range(0));
  TestApp& app = history(messages);
  Db& db = app.db_unlocked();
  std::mt19937_64 rng(9);
  json body = {{"text", sentence(rng, 300)}};
  std::string body_text = dump_json(body);
  std::string text = body["text"];
  auto begin = db.prepare("BEGIN");
  auto m = db.prepare(
      "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?1, ?2, 'user', ?3, "
      "?4)");
  auto f = db.prepare("INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)");
  auto commit = db.prepare("COMMIT");
  if (!begin.ok() || !m.ok() || !f.ok() || !commit.ok()) {
    state.SkipWithError("prepare failed");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    std::string id = key('x', i);
    insert(*begin);
    check(m->bind_all(id, key('s', i % kSessions), body_text, int64_t{messages + i}));
    insert(*m);
    check(f->bind_all(text, id));
    insert(*f);
    insert(*commit);
    if (++i % kTrimEvery == 0) {
      state.PauseTiming();
      trim(app, messages);
      state.ResumeTiming();
    }
  }
  trim(app, messages);
}

void message_update(benchmark::State& state) {
  int messages = static_cast<int>(state.range(0));
  TestApp& app = history(messages);
  std::mt19937_64 rng(3);
  int i = 0;
  for (auto _ : state) {
    json body = {{"text", sentence(rng, 300)}, {"inkTranscript", "x"}};
    auto r = app.json_call("message_update",
                           {{"id", key('m', (i++ * 7919) % messages)}, {"body", body}});
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
}

// The part of both commands that scans: msg_id is not indexed in the full-text table.
void msg_fts_delete_by_id(benchmark::State& state) {
  TestApp& app = history(static_cast<int>(state.range(0)));
  for (auto _ : state) check(app.db_unlocked().run("DELETE FROM msg_fts WHERE msg_id = 'none'"));
}

}  // namespace

BENCHMARK(message_add)->Arg(1000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_insert)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(message_update)->Arg(1000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(msg_fts_delete_by_id)
    ->Arg(1000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

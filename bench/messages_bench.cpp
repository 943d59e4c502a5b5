// message_add and message_update as the conversation history grows: 1,000, 10,000 and 100,000
// stored messages (each with its search row), filled directly with SQL. Beside message_add,
// its floor: a bare insert of the same rows (the message and its search row, one transaction
// each, statements prepared once). message_update comes in two cases: a new searchable text (an
// ink transcript), beside a bare update of the same bodies with their search rows replaced; and
// the same searchable text with a flag set or cleared (a reply's pending mark), beside a bare
// update of the body alone. Every floor runs in a transaction with its commit, as the command
// does. Rows added by a case are taken out again every kTrimEvery iterations, outside the
// timing, so each size stays what it says.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/fill.h"
#include "core/storage/messages.h"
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
  // The rows were written without their keys, as by an older version: keyed as at start-up.
  check(store::key_message_index(db));
  return *slot;
}

// Removes the messages a case added (created after the fill, which uses times below the
// clock's) and their search rows (rowids after the fill's last one).
void trim(TestApp& app, int messages) {
  Db& db = app.db_unlocked();
  check(db.run("DELETE FROM msg_fts WHERE rowid > ?1", int64_t{messages}));
  check(db.run("DELETE FROM messages WHERE created_at >= ?1", int64_t{messages}));
  check(db.run("DELETE FROM msg_fts_keys WHERE msg_id NOT IN (SELECT id FROM messages)"));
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
  // Kept across runs: a text written again would leave its search row as it is.
  static std::mt19937_64 rng(3);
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

// The same message's body again with its searchable text unchanged: a pending mark set on
// one update and cleared on the next.
void message_update_same_text(benchmark::State& state) {
  int messages = static_cast<int>(state.range(0));
  TestApp& app = history(messages);
  auto read = app.db_unlocked().prepare("SELECT body FROM messages WHERE id = ?1");
  if (!read.ok()) {
    state.SkipWithError(read.error().c_str());
    return;
  }
  std::vector<std::pair<std::string, json>> bodies;
  for (int i = 0; i < 1000; ++i) {
    std::string id = key('m', (i * 7919) % messages);
    check(read->bind_all(id));
    if (!read->step().value()) throw std::runtime_error("no message " + id);
    bodies.emplace_back(id, parse_json_or_discarded(read->text(0).value()));
    check(read->reset());
  }
  int i = 0;
  for (auto _ : state) {
    auto& [id, body] = bodies[i % bodies.size()];
    if (i++ / bodies.size() % 2 == 0)
      body["effects"] = "pending";
    else
      body.erase("effects");
    auto r = app.json_call("message_update", {{"id", id}, {"body", body}});
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
}

// The floor of message_update: the same rows' bodies replaced by a bare update in a
// transaction, as the command holds one, statements prepared once.
void bare_update(benchmark::State& state) {
  int messages = static_cast<int>(state.range(0));
  TestApp& app = history(messages);
  Db& db = app.db_unlocked();
  std::mt19937_64 rng(3);
  auto begin = db.prepare("BEGIN IMMEDIATE");
  auto u = db.prepare("UPDATE messages SET body = ?2 WHERE id = ?1");
  auto commit = db.prepare("COMMIT");
  for (auto* s : {&begin, &u, &commit}) {
    if (!s->ok()) {
      state.SkipWithError(s->error().c_str());
      return;
    }
  }
  int i = 0;
  for (auto _ : state) {
    json body = {{"text", sentence(rng, 300)}, {"inkTranscript", "x"}};
    insert(*begin);
    check(u->bind_all(key('m', (i++ * 7919) % messages), dump_json(body)));
    insert(*u);
    insert(*commit);
  }
}

// What the index itself adds to the bare update: the same bodies, and each message's search row
// replaced by its rowid, in one transaction, statements prepared once.
void bare_update_and_index(benchmark::State& state) {
  int messages = static_cast<int>(state.range(0));
  TestApp& app = history(messages);
  Db& db = app.db_unlocked();
  std::mt19937_64 rng(3);
  auto begin = db.prepare("BEGIN IMMEDIATE");
  auto u = db.prepare("UPDATE messages SET body = ?2 WHERE id = ?1");
  auto row = db.prepare("SELECT row FROM msg_fts_keys WHERE msg_id = ?1");
  auto d = db.prepare("DELETE FROM msg_fts WHERE rowid = ?1");
  auto f = db.prepare("INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)");
  auto k = db.prepare("UPDATE msg_fts_keys SET row = last_insert_rowid() WHERE msg_id = ?1");
  auto commit = db.prepare("COMMIT");
  for (auto* s : {&begin, &u, &row, &d, &f, &k, &commit}) {
    if (!s->ok()) {
      state.SkipWithError(s->error().c_str());
      return;
    }
  }
  int i = 0;
  for (auto _ : state) {
    std::string id = key('m', (i++ * 7919) % messages);
    std::string text = sentence(rng, 300);
    insert(*begin);
    check(u->bind_all(id, dump_json(json{{"text", text}, {"inkTranscript", "x"}})));
    insert(*u);
    check(row->bind_all(id));
    if (!row->step().value()) throw std::runtime_error("no key");
    int64_t r = row->int64(0);
    check(row->reset());
    check(d->bind_all(r));
    insert(*d);
    check(f->bind_all(text + " x", id));
    insert(*f);
    check(k->bind_all(id));
    insert(*k);
    insert(*commit);
  }
}

// What finding a search row by msg_id costs: the column is not indexed, so the whole index is
// read. Replacing a row takes this path only for a message without a key.
void msg_fts_delete_by_id(benchmark::State& state) {
  TestApp& app = history(static_cast<int>(state.range(0)));
  for (auto _ : state) check(app.db_unlocked().run("DELETE FROM msg_fts WHERE msg_id = 'none'"));
}

}  // namespace

BENCHMARK(message_add)->Arg(1000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_insert)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(message_update)->Arg(1000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(message_update_same_text)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_update)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_update_and_index)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(msg_fts_delete_by_id)
    ->Arg(1000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The graph and review reads at 10,000 ideas with 20,000 edges: the whole graph, the recall
// of every idea, and the due list at its largest limit, through the real dispatcher.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/scheduler.h"
#include "core/storage/graph.h"
#include "tests/support/test_app.h"

namespace vardel {
namespace {

constexpr int kIdeas = 10'000;
constexpr int kEdges = 20'000;

// Builds the database in dependency order: the session, then each idea with its session link and
// review, then the edges that name ideas by id. The values derive from the loop counters and the
// test clock, without random numbers.
std::unique_ptr<testing::TestApp> make_filled_app() {
  {
    auto a = std::make_unique<testing::TestApp>();
    Db& db = a->db_unlocked();
    int64_t now = a->clock.now_ms();
    // One transaction holds the whole fill, so SQLite does not commit tens of thousands of rows
    // one by one.
    auto fill = in_transaction(db, [&]() -> Result<bool> {
      TRY(db.run(
          "INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at) VALUES "
          "('s', 'Bench', 'fill', 'teach', 'probe', 0, 0)"));
      auto node = TRY(db.prepare(
          "INSERT INTO nodes(id, label, statement, session_id, created_at) VALUES (?1, ?2, ?3, "
          "'s', ?4)"));
      auto link =
          TRY(db.prepare("INSERT INTO node_sessions(node_id, session_id) VALUES (?1, 's')"));
      auto review = TRY(db.prepare(
          "INSERT INTO reviews(node_id, stability, difficulty, due, last_review, reps, lapses) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)"));
      for (int i = 0; i < kIdeas; ++i) {
        std::string id = "idea-" + std::to_string(i);
        TRY(node.bind_all(id, "Label " + std::to_string(i),
                          "A statement of moderate length about idea number " + std::to_string(i) +
                              ", as the tutor would write it in one sentence.",
                          now - i * 1000));
        // An insert yields no rows, so the first step finishes it and the empty body does not run.
        while (TRY(node.step())) {
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // of these reused statements is reset before the next idea.
        TRY(node.reset());
        TRY(link.bind_all(id));
        while (TRY(link.step())) {
        }
        TRY(link.reset());
        // Stabilities from 0.5 to ~60 days, last reviews spread over two months, due times
        // spread over a month either side of now: about half are due.
        double stability = 0.5 + (i % 120) * 0.5;
        int64_t last = now - static_cast<int64_t>(i % 60) * kDayMs;
        // The day offset runs from -30 to 29: idea 0 is due 30 days ago, idea 1 in 29 days, idea 2
        // in 28. Adding i milliseconds keeps any two due times apart and puts offset 0 just after
        // now, so 30 of every 60 consecutive ideas are due.
        int64_t due = now + static_cast<int64_t>((i * 7919) % 60 - 30) * kDayMs + i;
        TRY(review.bind_all(id, stability, kInitialDifficulty, due, last, int64_t{i % 9}));
        while (TRY(review.step())) {
        }
        TRY(review.reset());
      }
      auto edge = TRY(db.prepare("INSERT OR IGNORE INTO edges(src, dst) VALUES (?1, ?2)"));
      for (int e = 0; e < kEdges; ++e) {
        int dst = (e * 31) % kIdeas;
        // The source lies 1 to 500 places after the destination, wrapping at the end, so no idea
        // links to itself. For e = 1 the destination is 31 and the source 31 + 1 + 17 = 49.
        int src = (dst + 1 + (e * 17) % 500) % kIdeas;
        TRY(edge.bind_all("idea-" + std::to_string(src), "idea-" + std::to_string(dst)));
        while (TRY(edge.step())) {
        }
        TRY(edge.reset());
      }
      return true;
    });
    // Turned into an exception so that no case measures a partly filled database.
    if (!fill) throw std::runtime_error("fill failed: " + fill.error());
    return a;
  }
}

// The filled application shared by the benchmarks of this file.
testing::TestApp& filled_app() {
  // Filled on the first call. The cases call this ahead of their timing loops, so whichever runs
  // first does not count the fill.
  static auto app = make_filled_app();
  return *app;
}

// Times one command repeated with the same arguments and reports the size of its last answer as a
// counter. An error ends the case without that counter.
void run(benchmark::State& state, testing::TestApp& app, const char* command, json args) {
  size_t items = 0;
  for (auto _ : state) {
    auto r = app.call(command, args);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    // graph_get and reviews_due answer ordered records; graph_recall answers plain json.
    items = std::visit(
        [](const auto& v) -> size_t {
          // The choice is made at compile time, so the indexing below need not compile for Bytes,
          // which counts as no items.
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Bytes>) {
            return 0;
          } else {
            // A list answer is counted directly; an object answer is counted by its "nodes".
            return v.is_array() ? v.size() : v["nodes"].size();
          }
        },
        r.value());
    benchmark::DoNotOptimize(r);
  }
  state.counters["items"] = static_cast<double>(items);
}

void BM_graph_get(benchmark::State& state) {
  run(state, filled_app(), "graph_get", json::object());
}
void BM_graph_recall(benchmark::State& state) {
  run(state, filled_app(), "graph_recall", json::object());
}
void BM_reviews_due(benchmark::State& state) {
  auto& app = filled_app();
  // About half of the 10,000 ideas are due by now, far more than either limit used, so the limit
  // decides the length of the list.
  run(state, app, "reviews_due", {{"until", app.clock.now_ms()}, {"limit", state.range(0)}});
}
void BM_review_stats(benchmark::State& state) {
  // Fetching the application here also triggers the fill, if still to be done, before the loop
  // starts.
  int64_t now = filled_app().clock.now_ms();
  auto& app = filled_app();
  for (auto _ : state) {
    auto r = app.call("review_stats", {{"until", now}, {"dayStart", now - kDayMs}});
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_graph_get)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_graph_recall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reviews_due)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_review_stats)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vardel

BENCHMARK_MAIN();

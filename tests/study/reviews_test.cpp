// Grading, review cards and review statistics against a real database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>

#include "core/scheduler.h"
#include "core/storage/graph.h"
#include "tests/study/session_fixture.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

namespace vardel {
namespace {

using testing::TestApp;

// The helpers reach the database in two ways. Nodes, grades and cards go through the app's
// commands, while `set_review` and `count` use SQL directly to create states that grading would
// not give and to check what was really stored.
class ReviewsTest : public testing::OneSessionTest {
 protected:
  // A failed ASSERT here returns from this helper only; the calling test carries on. `edges`
  // defaults to an empty array, so the command gets both lists each time.
  void add_nodes(json nodes, json edges = json::array()) {
    ASSERT_TRUE(
        app.json_call("graph_upsert", {{"sessionId", "s"}, {"nodes", nodes}, {"edges", edges}}));
  }
  static json node(const std::string& id, const std::string& statement = "S") {
    return json{{"id", id}, {"label", "L " + id}, {"statement", statement}};
  }
  // Stores a review state directly (node must exist).
  void set_review(const std::string& id, double stability, int64_t due, int64_t last_review) {
    // Only these three columns change; difficulty, reps and lapses stay as they were. An UPDATE
    // that matches no row is not an error in SQLite, so a mistyped id would pass unnoticed here.
    ASSERT_TRUE(
        db().run("UPDATE reviews SET stability = ?2, due = ?3, last_review = ?4 WHERE node_id = ?1",
                 id, stability, due, last_review));
  }
  // Takes the rating as JSON so that tests can send values of the wrong type or range, and returns
  // the result still wrapped so that they can inspect the error.
  Result<json> grade(const std::string& id, json rating) {
    return app.json_call("review_grade", {{"nodeId", id}, {"rating", std::move(rating)}});
  }
  json card(const std::string& id) { return MUST(app.json_call("review_card", {{"nodeId", id}})); }
  int64_t count(const std::string& sql) { return MUST(db().scalar_int(sql)); }
};

// Each of four equal nodes gets a different rating at the same moment. The days are the rounded
// stabilities of the scheduler's reference rows for three days: 1.06, 4.92, 10.74 and 25.79 become
// 1, 5, 11 and 26.
TEST_F(ReviewsTest, GradeSchedulesWhatTheCardShowedAndLogsIt) {
  add_nodes(json::array({node("g1"), node("g2"), node("g3"), node("g4")}));
  app.clock.advance(3 * kDayMs);
  int64_t now = app.clock.now_ms();
  const int64_t expected_days[] = {1, 5, 11, 26};  // the initial state graded three days on
  for (int g = 1; g <= 4; ++g) {
    std::string id = "g" + std::to_string(g);
    json before = card(id);
    // `intervals` holds one entry per rating, with rating 1 at index 0. The card must promise the
    // same number of days that the grade then schedules.
    EXPECT_EQ(before["intervals"][g - 1].get<double>(), static_cast<double>(expected_days[g - 1]));
    // The command answers with the new due time as a bare number, not with a card.
    json due = MUST(grade(id, g));
    EXPECT_EQ(due.get<int64_t>(), now + expected_days[g - 1] * kDayMs) << id;
    json after = card(id);
    EXPECT_EQ(after["due"], due);
    EXPECT_EQ(after["last_review"], now);
    EXPECT_EQ(after["reps"], 1);
    EXPECT_EQ(after["lapses"], g == 1 ? 1 : 0);
    EXPECT_EQ(after["recall"], 1.0);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM review_log WHERE at = " + std::to_string(now)), 4);
  EXPECT_EQ(count("SELECT rating FROM review_log WHERE node_id = 'g3'"), 3);

  // A second grade builds on the first and counts another lapse only for a 1.
  app.clock.advance(kDayMs);
  // `g1` was already graded 1, so its lapses go from 1 to 2. `g2` had a 2 and now a 4, so it
  // reaches two reps without a lapse.
  ASSERT_TRUE(grade("g1", 1));
  ASSERT_TRUE(grade("g2", 4));
  EXPECT_EQ(card("g1")["lapses"], 2);
  EXPECT_EQ(card("g2")["lapses"], 0);
  EXPECT_EQ(card("g2")["reps"], 2);
}

TEST_F(ReviewsTest, RefusedGradesWriteNothing) {
  add_nodes(json::array({node("a")}));
  // There are two stages of refusal. 0, 5 and 255 fit in a u8 and fail the range check; 256, -1
  // and the string "3" fail earlier, when the argument is converted, and get a different message.
  struct {
    json rating;
    std::string error;
  } cases[] = {
      {0, "rating must be 1 to 4"},
      {5, "rating must be 1 to 4"},
      {255, "rating must be 1 to 4"},
      {256,
       "invalid args `rating` for command `review_grade`: invalid value: integer `256`, expected "
       "u8"},
      {-1,
       "invalid args `rating` for command `review_grade`: invalid value: integer `-1`, expected "
       "u8"},
      {"3",
       "invalid args `rating` for command `review_grade`: invalid type: string \"3\", "
       "expected u8"},
  };
  for (const auto& c : cases) {
    auto r = grade("a", c.rating);
    ASSERT_FALSE(r) << c.rating;
    EXPECT_EQ(r.error(), c.error);
  }
  auto missing = grade("ghost", 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");

  // A failing log insert undoes the state change too.
  ASSERT_TRUE(
      db().exec("CREATE TEMP TRIGGER no_log BEFORE INSERT ON review_log "
                "BEGIN SELECT RAISE(ABORT, 'log refused'); END"));
  // The rating and node are valid, so the grade gets as far as the log insert, where the trigger
  // aborts it. The temporary trigger exists only on this connection.
  auto refused = grade("a", 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "log refused");
  // A transaction left open here would swallow the commands that follow on the same connection.
  EXPECT_FALSE(db().in_transaction());

  // Zero rows covers the rejected ratings, the unknown node and the aborted insert together.
  EXPECT_EQ(count("SELECT COUNT(*) FROM review_log"), 0);
  EXPECT_EQ(count("SELECT reps FROM reviews WHERE node_id = 'a'"), 0);
  EXPECT_EQ(count("SELECT last_review FROM reviews WHERE node_id = 'a'"), app.clock.now_ms());
}

TEST_F(ReviewsTest, CardShapeAndDegenerateStates) {
  add_nodes(json::array({node("a", "the idea")}));
  int64_t made = app.clock.now_ms();
  EXPECT_EQ(card("a"), (json{{"node",
                              {{"id", "a"},
                               {"label", "L a"},
                               {"statement", "the idea"},
                               {"session_id", "s"},
                               {"created_at", made}}},
                             {"due", made + kInitialReviewDelayMs},
                             {"last_review", made},
                             {"reps", 0},
                             {"lapses", 0},
                             {"recall", 1.0},
                             {"intervals", {1.0, 3.0, 3.0, 3.0}},
                             {"premises", json::array()}}));

  // A stored stability of 0: no recall at the moment of the last review, 0 after it.
  set_review("a", 0.0, made, made);
  // With no time elapsed, 0 divided by 0 gives NaN, which JSON can't express, so the card carries
  // null. The intervals are still usable: any grade lifts the stability to the floor of 0.1, which
  // means one day.
  EXPECT_TRUE(card("a")["recall"].is_null());
  EXPECT_EQ(card("a")["intervals"], json({1.0, 1.0, 1.0, 1.0}));
  // One millisecond is enough to turn the undefined recall into 0. Moving the clock back below
  // restores the null.
  app.clock.advance(1);
  EXPECT_EQ(card("a")["recall"], 0.0);
  json recalls = MUST(app.json_call("graph_recall"));
  EXPECT_EQ(recalls, json::array({json::array({"a", 0.0})}));
  app.clock.advance(-1);
  EXPECT_EQ(MUST(app.json_call("graph_recall")), json::array({json::array({"a", nullptr})}));

  // No card without a review state, or without a node.
  ASSERT_TRUE(db().run("DELETE FROM reviews WHERE node_id = 'a'"));
  // The node still exists here but its review state is gone. Both this and an unknown id answer
  // null instead of failing, unlike `review_grade`, which reports an error for an unknown node.
  EXPECT_TRUE(card("a").is_null());
  EXPECT_TRUE(card("nothing").is_null());
  EXPECT_EQ(MUST(app.json_call("graph_recall")), json::array());
}

TEST_F(ReviewsTest, RecallFollowsElapsedTime) {
  add_nodes(json::array({node("a"), node("b")}));
  app.clock.advance(10 * kDayMs);
  // Last reviewed exactly one stability ago, 20 days at stability 20, which is where recall is
  // 0.9. Node `a` keeps its initial state and is 10 days old, as in the scheduler's reference rows
  // for ten days.
  set_review("b", 20.0, 0, app.clock.now_ms() - 20 * kDayMs);
  json all = MUST(app.json_call("graph_recall"));
  ASSERT_EQ(all.size(), 2u);
  std::map<std::string, double> by_id;
  for (const auto& pair : all) by_id[pair[0]] = pair[1];
  EXPECT_EQ(by_id["a"], 0.7582588166545682);
  EXPECT_NEAR(by_id["b"], 0.9, 1e-15);
}

TEST_F(ReviewsTest, PremisesAreCappedAndSkipMissingNodes) {
  json nodes = json::array({node("c", "conclusion")});
  json edges = json::array();
  for (int i = 0; i < 6; ++i) {
    std::string id = "p" + std::to_string(i);
    nodes.push_back(node(id, "premise " + std::to_string(i)));
    edges.push_back(json{{"src", id}, {"dst", "c"}});
  }
  add_nodes(nodes, edges);
  json premises = card("c")["premises"];
  // Six premises exist but the card shows four. Which four is left open, so only their common
  // prefix is checked.
  EXPECT_EQ(premises.size(), 4u);
  for (const auto& p : premises) EXPECT_EQ(p.get<std::string>().rfind("premise ", 0), 0u);

  ASSERT_TRUE(db().run("DELETE FROM nodes WHERE id IN ('p0', 'p1', 'p2', 'p3')"));
  std::set<std::string> left;
  json remaining = card("c")["premises"];
  for (const auto& p : remaining) left.insert(p);
  // Two of the six premise nodes remain and both must appear, so deleted nodes may not use up
  // places under the cap of four. A set is compared because their order is not fixed.
  EXPECT_EQ(left, (std::set<std::string>{"premise 4", "premise 5"}));
}

// 37 and 210 share no factor, so `(i * 37) % 210` takes each value from 0 to 209 once: `n1` is due
// at 1037 and `n6` at 1012. There are 210 cards so that the upper limit of 200 can be seen to cut.
TEST_F(ReviewsTest, DueCardsAreOrderedAndLimited) {
  json nodes = json::array();
  for (int i = 0; i < 210; ++i) nodes.push_back(node("n" + std::to_string(i)));
  add_nodes(nodes);
  // Distinct due times, stored in an order unlike the ids'.
  for (int i = 0; i < 210; ++i) set_review("n" + std::to_string(i), 3.0, 1000 + (i * 37) % 210, 0);

  auto due = [&](int64_t until, int64_t limit) {
    return MUST(app.json_call("reviews_due", {{"until", until}, {"limit", limit}}));
  };
  // Until 1004 includes the cards due at 1000 to 1004, which is five. Limits of 0 and -7 are
  // raised to 1, and 1000 is lowered to 200.
  struct {
    int64_t until;
    int64_t limit;
    size_t size;
  } cases[] = {{999, 50, 0}, {1004, 50, 5}, {5000, 0, 1}, {5000, -7, 1}, {5000, 1000, 200}};
  for (const auto& c : cases) {
    json cards = due(c.until, c.limit);
    EXPECT_EQ(cards.size(), c.size) << c.until << " " << c.limit;
    // Checking the due time at each position shows that the list is sorted and that a limit keeps
    // the earliest cards.
    for (size_t i = 0; i < cards.size(); ++i)
      EXPECT_EQ(cards[i]["due"], 1000 + static_cast<int64_t>(i));
  }

  auto r = app.json_call("reviews_due", {{"until", "soon"}, {"limit", 5}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `until` for command `reviews_due`: invalid type: string \"soon\", "
            "expected i64");
}

TEST_F(ReviewsTest, Stats) {
  auto stats = [&](int64_t until, int64_t day_start) {
    return MUST(app.json_call("review_stats", {{"until", until}, {"dayStart", day_start}}));
  };
  EXPECT_EQ(stats(100, 0),
            (json{{"due", 0}, {"done_today", 0}, {"total", 0}, {"next_due", nullptr}}));

  add_nodes(json::array({node("a"), node("b"), node("c")}));
  set_review("a", 3.0, 100, 0);
  set_review("b", 3.0, 200, 0);
  set_review("c", 3.0, 300, 0);
  // Due exactly at `until` counts as due, not as next.
  EXPECT_EQ(stats(200, 0), (json{{"due", 2}, {"done_today", 0}, {"total", 3}, {"next_due", 300}}));
  // Once `until` reaches the last due time, nothing lies beyond it and `next_due` is null.
  EXPECT_EQ(stats(300, 0)["next_due"], nullptr);

  int64_t start = app.clock.now_ms();
  ASSERT_TRUE(grade("a", 3));
  app.clock.advance(1);
  ASSERT_TRUE(grade("a", 2));
  // Counts grades, not cards: `a` was graded twice. Starting the day one millisecond later leaves
  // out the first grade but keeps the one made exactly at that start.
  EXPECT_EQ(stats(0, start)["done_today"], 2);
  EXPECT_EQ(stats(0, start + 1)["done_today"], 1);
}

TEST_F(ReviewsTest, CorruptRowFailsTheCommand) {
  add_nodes(json::array({node("a")}));
  // A blob where the card row needs text: the card, and with it the whole due list, fails.
  ASSERT_TRUE(db().run("UPDATE nodes SET label = x'00ff' WHERE id = 'a'"));
  auto r = app.json_call("review_card", {{"nodeId", "a"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Invalid column type"), std::string::npos) << r.error();
  // 2^62 lies far beyond the card's due time, so the corrupt row is certain to be among those
  // read.
  EXPECT_FALSE(app.json_call("reviews_due", {{"until", int64_t{1} << 62}, {"limit", 5}}));
}

TEST_F(ReviewsTest, GradeWaitsForAnotherWriterOfTheFile) {
  add_nodes(json::array({node("a")}));
  // Another connection to the file (as another process would hold) is writing.
  auto opened = Db::open(app.data_dir() / "vardel.db");
  ASSERT_TRUE(opened.ok()) << opened.error();
  Db other = MUST(std::move(opened));
  // `BEGIN IMMEDIATE` takes the write lock at once, and without a COMMIT it stays held when the
  // grade starts.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO kv(key, value) VALUES ('outro', '1')"));
  // The grade's wait for the lock is where the other writer finishes; the grade then goes on.
  struct Wait {
    Db* other;
    int calls = 0;
  } wait{&other};
  // SQLite calls this handler when it finds the file locked; a nonzero return means try again. The
  // first call commits the other writer on this same thread, so the test needs neither a second
  // thread nor a sleep. The count of 100 ends the retries if the lock is never released.
  sqlite3_busy_handler(
      db().raw(),
      [](void* p, int) -> int {
        auto* w = static_cast<Wait*>(p);
        if (w->calls++ == 0) (void)w->other->exec("COMMIT");
        return w->calls < 100;
      },
      &wait);
  auto r = grade("a", 3);
  // A connection has one busy handler, so setting a timeout replaces the one above and drops its
  // pointer to the local `wait`.
  sqlite3_busy_timeout(db().raw(), 5000);
  EXPECT_TRUE(r.ok()) << r.error();
  // Shows that the grade really met the lock; without this the test could pass with no wait at
  // all.
  EXPECT_GE(wait.calls, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM review_log"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key = 'outro'"), 1);
}

}  // namespace
}  // namespace vardel

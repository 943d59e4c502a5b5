// Knowledge graph commands against a real database: upserts, the whole graph, node detail.
#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "core/storage/graph.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

namespace vardel {
namespace {

using testing::TestApp;

// Runs graph_upsert, graph_get and node_detail against a TestApp's database, and reads tables with
// SQL where the commands do not show a row. Sessions and messages are inserted directly, which
// lets a test choose their ids and times, while nodes, edges, links and review states are written
// through graph_upsert. A session has to be added before an upsert names it, because the link row
// has a foreign key to it. Expected times are taken from app.clock, which the tests advance by
// hand.
class GraphTest : public ::testing::Test {
 protected:
  // The one time fills both created_at and updated_at, and deleted_at too when trashed, so a
  // trashed session keeps its row. A failed ASSERT here leaves only this helper; the calling test
  // goes on.
  void add_session(const std::string& id, int64_t updated_at, bool trashed = false) {
    auto& db = app.db_unlocked();
    ASSERT_TRUE(
        db.run("INSERT INTO sessions(id, title, goal, mode, phase, created_at, "
               "updated_at) VALUES (?1, ?2, ?3, 'teach', 'probe', ?4, ?4)",
               id, "title " + id, "goal " + id, updated_at));
    if (trashed) {
      ASSERT_TRUE(db.run("UPDATE sessions SET deleted_at = ?2 WHERE id = ?1", id, updated_at));
    }
  }
  // The body is stored as the given JSON text, without passing through message_add.
  void add_message(const std::string& id, const std::string& session, const std::string& role,
                   const std::string& body, int64_t at) {
    ASSERT_TRUE(app.db_unlocked().run(
        "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        id, session, role, body, at));
  }
  static json node(const std::string& id, const std::string& label = "L",
                   const std::string& statement = "S") {
    return json{{"id", id}, {"label", label}, {"statement", statement}};
  }
  // A null session leaves the sessionId key out altogether instead of sending null.
  Result<json> upsert(json session, json nodes, json edges = json::array()) {
    json args{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
    if (!session.is_null()) args["sessionId"] = std::move(session);
    return app.json_call("graph_upsert", std::move(args));
  }
  // Returns a single integer from the query, so it also reads columns such as due and reps.
  int64_t count(const char* sql) { return MUST(app.db_unlocked().scalar_int(sql)); }
  json graph() { return MUST(app.json_call("graph_get")); }
  // Gives null when the id is not in the graph, which callers test with is_null().
  json node_from_graph(const std::string& id) {
    json all = graph();
    for (const auto& n : all["nodes"])
      if (n["id"] == id) return n;
    return nullptr;
  }

  TestApp app;
};

TEST_F(GraphTest, ReupsertKeepsOriginAndReviewAndTakesNewTexts) {
  add_session("s1", 1);
  add_session("s2", 2);
  int64_t t0 = app.clock.now_ms();
  ASSERT_TRUE(upsert("s1", json::array({node("a", "first", "one")})));
  json stored = node_from_graph("a");
  EXPECT_EQ(stored, (json{{"id", "a"},
                          {"label", "first"},
                          {"statement", "one"},
                          {"session_id", "s1"},
                          {"created_at", t0}}));
  EXPECT_EQ(count("SELECT due FROM reviews WHERE node_id = 'a'"), t0 + kInitialReviewDelayMs);

  app.clock.advance(5000);
  // Grading first makes the review state differ from a fresh one, so a second upsert that reset it
  // would show in reps or due.
  ASSERT_TRUE(app.json_call("review_grade", {{"nodeId", "a"}, {"rating", 3}}));
  int64_t due_after_grade = count("SELECT due FROM reviews WHERE node_id = 'a'");

  app.clock.advance(5000);
  // The record's own session_id and created_at are ignored.
  json again = node("a", "second", "two");
  again["session_id"] = "s9";
  again["created_at"] = 42;
  ASSERT_TRUE(upsert("s2", json::array({again})));
  EXPECT_EQ(node_from_graph("a"), (json{{"id", "a"},
                                        {"label", "second"},
                                        {"statement", "two"},
                                        {"session_id", "s1"},
                                        {"created_at", t0}}));
  EXPECT_EQ(count("SELECT reps FROM reviews WHERE node_id = 'a'"), 1);
  EXPECT_EQ(count("SELECT due FROM reviews WHERE node_id = 'a'"), due_after_grade);
  // The origin stays s1, but s2 gets its own link row, and the links decide how long the node
  // lives.
  EXPECT_EQ(count("SELECT COUNT(*) FROM node_sessions WHERE node_id = 'a'"), 2);

  // Taught by two sessions: the node outlives either one alone.
  auto& db = app.db_unlocked();
  ASSERT_TRUE(db.run("DELETE FROM sessions WHERE id = 's1'"));
  // The sweep is called by hand after each delete. The link to s2 saves the node the first time;
  // with s2 gone too, the node and its review state go.
  ASSERT_TRUE(store::sweep_orphan_nodes(db));
  EXPECT_FALSE(node_from_graph("a").is_null());
  ASSERT_TRUE(db.run("DELETE FROM sessions WHERE id = 's2'"));
  ASSERT_TRUE(store::sweep_orphan_nodes(db));
  EXPECT_TRUE(node_from_graph("a").is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM reviews"), 0);
}

TEST_F(GraphTest, MissingReviewStateIsRecreatedFromNow) {
  add_session("s1", 1);
  ASSERT_TRUE(upsert("s1", json::array({node("a")})));
  // Only the review state is removed; the node stays, so the next upsert meets a known id without
  // one.
  ASSERT_TRUE(app.db_unlocked().run("DELETE FROM reviews"));
  app.clock.advance(1000);
  int64_t now = app.clock.now_ms();
  ASSERT_TRUE(upsert("s1", json::array({node("a")})));
  EXPECT_EQ(count("SELECT last_review FROM reviews WHERE node_id = 'a'"), now);
  // The delay counts from the second upsert, 1000 ms after the node was created, not from its
  // created_at.
  EXPECT_EQ(count("SELECT due FROM reviews WHERE node_id = 'a'"), now + kInitialReviewDelayMs);
}

TEST_F(GraphTest, EdgesSkipSelfLoopsAndDuplicatesAndMayDangle) {
  add_session("s1", 1);
  // An edge may be an object or a two-element array. Of these four, a to a is dropped, a to b is
  // kept once, and ghost to a stays although no node ghost exists, leaving two.
  json edges = json::array({json{{"src", "a"}, {"dst", "a"}}, json{{"src", "a"}, {"dst", "b"}},
                            json{{"src", "a"}, {"dst", "b"}}, json::array({"ghost", "a"})});
  ASSERT_TRUE(upsert("s1", json::array({node("a"), node("b")}), edges));
  json got = graph()["edges"];
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& e : got) pairs.emplace(e["src"], e["dst"]);
  // The set below would hide a repeated edge, so the size of the raw list is checked as well.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(pairs, (std::set<std::pair<std::string, std::string>>{{"a", "b"}, {"ghost", "a"}}));
}

TEST_F(GraphTest, EmptyUpsertAndUnlinkedNodes) {
  EXPECT_EQ(MUST(upsert(nullptr, json::array())), json(nullptr));
  EXPECT_EQ(graph(), (json{{"nodes", json::array()}, {"edges", json::array()}}));

  // Without a session the node is stored unlinked (and left to the next sweep).
  ASSERT_TRUE(upsert(nullptr, json::array({node("loose")})));
  EXPECT_TRUE(node_from_graph("loose")["session_id"].is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM node_sessions"), 0);
  // A node without a session still gets a review state, though no link row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reviews"), 1);
}

TEST_F(GraphTest, FailedUpsertStoresNothing) {
  add_session("s1", 1);
  // An unknown session fails the link's foreign key.
  auto r =
      upsert("nope", json::array({node("a")}), json::array({json{{"src", "a"}, {"dst", "b"}}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");

  // A failure on a later node undoes the earlier ones.
  ASSERT_TRUE(app.db_unlocked().exec(
      "CREATE TEMP TRIGGER no_boom BEFORE INSERT ON nodes WHEN NEW.id = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom refused'); END"));
  // RAISE(ABORT) undoes only the statement that fired the trigger. Node a was already written by
  // then, so it disappears only if the whole upsert is rolled back.
  r = upsert("s1", json::array({node("a"), node("boom")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "boom refused");

  for (const char* table : {"nodes", "edges", "node_sessions", "reviews"})
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {}", table).c_str()), 0) << table;
  // A transaction left open after the error would take in whatever is written next on this
  // connection.
  EXPECT_FALSE(app.db_unlocked().in_transaction());
}

TEST_F(GraphTest, MalformedRecordsAreRefusedBeforeAnyWrite) {
  add_session("s1", 1);
  // The arguments are spelled out whole because upsert() always sends both lists, and one case
  // needs edges to be absent. In the first case a valid node precedes the bad one, so a write made
  // while still parsing would leave a row. A null created_at is refused, although leaving it out
  // is fine.
  struct {
    json args;
    std::string error;
  } cases[] = {
      {{{"sessionId", "s1"},
        {"nodes", json::array({node("a"), json{{"id", "b"}, {"statement", "S"}}})},
        {"edges", json::array()}},
       "invalid args `nodes` for command `graph_upsert`: missing field `label`"},
      {{{"nodes", json::array({json{
                      {"id", "a"}, {"label", "L"}, {"statement", "S"}, {"created_at", nullptr}}})},
        {"edges", json::array()}},
       "invalid args `nodes` for command `graph_upsert`: invalid type: null, expected i64"},
      {{{"nodes", json::array({node("a")})}, {"edges", json::array({"a->b"})}},
       "invalid args `edges` for command `graph_upsert`: invalid type: string \"a->b\", expected "
       "struct Edge"},
      {{{"nodes", json::object()}, {"edges", json::array()}},
       "invalid args `nodes` for command `graph_upsert`: invalid type: map, expected a sequence"},
      {{{"nodes", json::array({node("a")})}},
       "invalid args `edges` for command `graph_upsert`: command graph_upsert missing required key "
       "edges"},
  };
  for (const auto& c : cases) {
    auto r = app.json_call("graph_upsert", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 0);
}

TEST_F(GraphTest, ANodeWithAnIdGivenTwiceIsRefusedAndStoresNothing) {
  add_session("s1", 1);
  // Sent as raw text because a json object holds each key once, so the repeated id would be lost
  // before the command saw it.
  auto r = app.json_call_text(
      "graph_upsert",
      R"({"sessionId":"s1","nodes":[{"id":"a","label":"L","statement":"S"},)"
      R"({"id":"b","id":"c","label":"L","statement":"S"}],"edges":[{"src":"a","dst":"c"}]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `nodes` for command `graph_upsert`: duplicate field `id`");
  for (const char* table : {"nodes", "edges", "node_sessions", "reviews"})
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {}", table).c_str()), 0) << table;
}

TEST_F(GraphTest, NodeDetailForUnknownId) {
  // An unknown id is a successful answer with empty parts, not an error.
  EXPECT_EQ(MUST(app.json_call("node_detail", {{"id", "nothing"}})),
            (json{{"card", nullptr}, {"sessions", json::array()}, {"origin", nullptr}}));
}

TEST_F(GraphTest, NodeDetailListsLiveSessionsAndTheEarliestTeachingMessage) {
  add_session("old", 10);
  add_session("new", 20);
  add_session("bin", 30, /*trashed=*/true);
  for (const char* s : {"old", "new", "bin"}) ASSERT_TRUE(upsert(s, json::array({node("n1")})));
  // n12 is linked to "new" only and sets up the substring case at the end.
  ASSERT_TRUE(upsert("new", json::array({node("n12")})));

  // In this raw string the \n and \" are JSON escapes, so the stored body holds them as written,
  // backslashes included.
  const std::string learned = R"({"text":"```zq-learned\n{\"nodes\":[{\"id\":\"n1\"}]}\n```"})";
  // The three earliest messages each fail one condition: live session, assistant role, learned
  // block. Of the two that qualify, time 40 beats 50 although it is inserted last, so insertion
  // order cannot decide.
  add_message("m-trash", "bin", "assistant", learned, 1);             // trashed session
  add_message("m-user", "old", "user", learned, 2);                   // not the tutor
  add_message("m-plain", "old", "assistant", R"({"text":"n1"})", 3);  // no block
  add_message("m-late", "old", "assistant", learned, 50);
  add_message("m-first", "new", "assistant", learned, 40);

  json detail = MUST(app.json_call("node_detail", {{"id", "n1"}}));
  // Latest updated_at comes first, 20 before 10, and the trashed session is left out despite its
  // link.
  EXPECT_EQ(detail["sessions"],
            json::array({json{{"id", "new"}, {"title", "title new"}, {"goal", "goal new"}},
                         json{{"id", "old"}, {"title", "title old"}, {"goal", "goal old"}}}));
  // The origin is a pair: session id, then message id.
  EXPECT_EQ(detail["origin"], json::array({"new", "m-first"}));
  EXPECT_EQ(detail["card"], MUST(app.json_call("review_card", {{"nodeId", "n1"}})));
  EXPECT_EQ(detail["card"]["node"]["id"], "n1");

  // The origin test is a plain substring test: "n1" inside "n12" matches for n12's sessions.
  add_message("m-other", "new", "assistant", R"({"text":"zq-learned n12"})", 5);
  json other = MUST(app.json_call("node_detail", {{"id", "n1"}}));
  EXPECT_EQ(other["origin"], json::array({"new", "m-other"}));
}

}  // namespace
}  // namespace vardel

// Session commands against a real database: creation, list order, the trash, patches, and
// deletion with the sweep of what only the session taught.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

namespace {

// The clock moves before each creation, so sessions made one after another have different times
// and a definite order in the list. Returns the new id.
std::string create(TestApp& app, const std::string& title, const std::string& mode = "teach") {
  app.clock.advance(1000);
  return MUST(
      app.json_call("session_create", {{"title", title}, {"goal", "g"}, {"mode", mode}}))["id"];
}

// Keeps the order of the answer, so comparing with a list of titles checks both which sessions are
// shown and how they are sorted.
std::vector<std::string> listed_titles(TestApp& app) {
  std::vector<std::string> titles;
  for (const json& s : MUST(app.json_call("sessions_list"))) titles.push_back(s["title"]);
  return titles;
}

using Titles = std::vector<std::string>;

// Reads the tables directly, for rows that the commands do not show, such as trashed sessions or
// index entries. The statement takes no parameters and must yield a single integer.
int64_t count(TestApp& app, const char* sql) {
  return MUST(app.db_unlocked().scalar_int(sql));
}

}  // namespace

// The starting phase follows from the mode by exact comparison: "practice" starts in "practice",
// while "teach", an empty mode and even "Practice" start in "probe". The mode itself is stored as
// given, without being checked or normalised.
TEST(Sessions, CreateAnswersTheStoredSession) {
  TestApp app;
  struct Case {
    json args;
    const char* phase;
  } cases[] = {
      {{{"title", "Ondas"}, {"goal", "entender ondas"}, {"mode", "practice"}}, "practice"},
      {{{"title", "Ondas"}, {"goal", "g"}, {"mode", "teach"}, {"docId", "doc-1"}}, "probe"},
      {{{"title", ""}, {"goal", ""}, {"mode", ""}, {"docId", nullptr}}, "probe"},
      {{{"title", "t"}, {"goal", "g"}, {"mode", "Practice"}}, "probe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    app.clock.advance(1000);
    // The test clock moves only when told to, so the time read here is exactly the one the command
    // stores, and both timestamps can be compared for equality.
    int64_t now = app.clock.now_ms();
    json s = MUST(app.json_call("session_create", c.args));
    EXPECT_EQ(s["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(s["title"], c.args["title"]);
    EXPECT_EQ(s["mode"], c.args["mode"]);
    EXPECT_EQ(s["phase"], c.phase);
    EXPECT_EQ(s["plan"], nullptr);
    EXPECT_EQ(s["created_at"], now);
    EXPECT_EQ(s["updated_at"], now);
    EXPECT_EQ(s["message_count"], 0);
    // A missing docId and an explicit null are both expected as null; "doc-1" is accepted although
    // no such document was created.
    EXPECT_EQ(s["doc_id"], c.args.value("docId", json(nullptr)));
    EXPECT_EQ(s["subject"], nullptr);
    // What was answered is what is stored.
    json got = MUST(app.json_call("session_get", {{"id", s["id"]}}));
    EXPECT_EQ(got["session"], s);
    EXPECT_EQ(got["messages"], json::array());
  }
}

// The list shows the most recently updated session first and leaves out trashed ones. Restoring
// puts b back between c and a because trashing did not change its update time.
TEST(Sessions, ListOrderTrashAndRestore) {
  TestApp app;
  std::string a = create(app, "a");
  std::string b = create(app, "b");
  create(app, "c");
  EXPECT_EQ(listed_titles(app), (Titles{"c", "b", "a"}));

  // Without this step a wrongly refreshed update time could equal an old one and go unnoticed. Now
  // it would move a or b to the top and break the expected orders.
  app.clock.advance(1000);
  ASSERT_EQ(MUST(app.json_call("session_trash", {{"id", b}})), nullptr);
  EXPECT_EQ(listed_titles(app), (Titles{"c", "a"}));
  // Trashed sessions stay readable by id.
  json trashed = MUST(app.json_call("session_get", {{"id", b}}));
  EXPECT_EQ(trashed["session"]["title"], "b");

  // Neither a subject nor trashing moves a session in the list.
  ASSERT_EQ(MUST(app.json_call("session_set_subject", {{"id", a}, {"subject", " Física "}})),
            nullptr);
  EXPECT_EQ(listed_titles(app), (Titles{"c", "a"}));
  // Position 1 is session a, since the visible list is c, a. The subject keeps its surrounding
  // spaces: it is stored as given.
  EXPECT_EQ(MUST(app.json_call("sessions_list"))[1]["subject"], " Física ");
  // Leaving the subject out clears it, unlike a patch, where a missing member keeps the old value.
  ASSERT_EQ(MUST(app.json_call("session_set_subject", {{"id", a}})), nullptr);
  EXPECT_EQ(MUST(app.json_call("sessions_list"))[1]["subject"], nullptr);

  ASSERT_EQ(MUST(app.json_call("session_restore", {{"id", b}})), nullptr);
  EXPECT_EQ(listed_titles(app), (Titles{"c", "b", "a"}));
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM sessions WHERE deleted_at IS NOT NULL"), 0);
}

// The steps build on one another: the plan stored first is what the later patches must leave
// alone, until the array form replaces it.
TEST(Sessions, UpdatePatches) {
  TestApp app;
  std::string id = create(app, "t");
  // Moves the clock so that a write shows in updated_at, and hands back the unopened result
  // because some callers expect an error.
  auto update = [&](json patch) {
    app.clock.advance(1000);
    return app.json_call("session_update", {{"id", id}, {"patch", std::move(patch)}});
  };
  auto stored = [&]() { return MUST(app.json_call("session_get", {{"id", id}}))["session"]; };
  // Looks at the column's text itself. Through session_get the plan arrives parsed, which would
  // hide spacing and member order. One session exists, so no WHERE is needed.
  auto raw_plan = [&]() {
    auto s = app.db_unlocked().prepare("SELECT plan FROM sessions");
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(MUST(s->step()));
    return MUST(s->text(0));
  };

  // Plans are stored compact with members in key order, whatever order they came in.
  ASSERT_EQ(MUST(update(json::parse(R"({"plan": {"z": 1, "a": {"y": [1, 2], "b": "é"}}})"))),
            nullptr);
  EXPECT_EQ(raw_plan(), R"({"a":{"b":"é","y":[1,2]},"z":1})");
  json plan = stored()["plan"];

  // An empty patch or a null plan keep everything but still bring the session to the top.
  for (json patch : {json::object(), json{{"plan", nullptr}, {"extra", 5}}}) {
    // In the second patch null counts as "not given", so a plan cannot be removed this way, and
    // the unknown member "extra" is ignored instead of refused.
    SCOPED_TRACE(patch.dump());
    ASSERT_EQ(MUST(update(patch)), nullptr);
    json s = stored();
    EXPECT_EQ(s["plan"], plan);
    EXPECT_EQ(s["title"], "t");
    EXPECT_EQ(s["updated_at"], app.clock.now_ms());
  }

  ASSERT_EQ(MUST(update({{"title", "x"}, {"phase", "teach"}})), nullptr);
  EXPECT_EQ(stored()["title"], "x");
  EXPECT_EQ(stored()["phase"], "teach");
  EXPECT_EQ(stored()["plan"], plan);

  // The array form names title, phase and plan in that order.
  ASSERT_EQ(MUST(update(json::array({"y", nullptr, {{"goal", "g"}}}))), nullptr);
  // The null in second place keeps the phase "teach" set earlier, just as a missing member would
  // in the object form.
  EXPECT_EQ(stored()["title"], "y");
  EXPECT_EQ(stored()["phase"], "teach");
  EXPECT_EQ(stored()["plan"], json({{"goal", "g"}}));

  // Each refused update below still moves the clock, so if one of them wrote anything, the final
  // comparison with this value would fail.
  int64_t before = stored()["updated_at"];
  struct Bad {
    json patch;
    const char* error;
  } bad[] = {
      {"x",
       "invalid args `patch` for command `session_update`: invalid type: string \"x\", expected "
       "struct SessionPatch"},
      {{{"title", 5}},
       "invalid args `patch` for command `session_update`: invalid type: integer `5`, expected a "
       "string"},
      {json::array({"t", nullptr}),
       "invalid args `patch` for command `session_update`: invalid length 2, expected struct "
       "SessionPatch with 3 elements"},
  };
  // The full messages are compared, so their wording is part of what callers can rely on. The rows
  // cover a patch of the wrong type, a member of the wrong type and an array that is too short.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.patch.dump());
    auto r = update(c.patch);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // An empty patch is accepted, but a missing one is an error: the key itself is required.
  auto missing = app.json_call("session_update", {{"id", id}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `patch` for command `session_update`: command session_update missing "
            "required key patch");
  EXPECT_EQ(stored()["updated_at"], before);
}

// The commands that change a session treat an unknown id as success with nothing to do, and answer
// null. Only reading such a session is an error.
TEST(Sessions, UnknownIdsChangeNothing) {
  TestApp app;
  create(app, "kept");
  for (const char* command : {"session_update", "session_set_subject", "session_trash",
                              "session_restore", "session_delete"}) {
    SCOPED_TRACE(command);
    // One set of arguments serves all five commands. Each takes the keys it needs, so unneeded
    // ones must not cause a failure.
    json args = {{"id", "missing"}, {"patch", {{"title", "x"}}}, {"subject", "s"}};
    EXPECT_EQ(MUST(app.json_call(command, args)), nullptr);
  }
  EXPECT_EQ(listed_titles(app), (Titles{"kept"}));
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM sessions WHERE subject IS NOT NULL"), 0);
  auto r = app.json_call("session_get", {{"id", "missing"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "session not found");
}

// A damaged column costs only its own value. The session is still listed, and the message keeps
// its place and id with a null body, so one bad row cannot block a whole conversation.
TEST(Sessions, DamagedStoredJsonReadsAsNull) {
  TestApp app;
  std::string id = create(app, "t");
  json m = MUST(app.json_call("message_add",
                              {{"sessionId", id}, {"role", "user"}, {"body", {{"text", "oi"}}}}));
  ASSERT_TRUE(app.db_unlocked().run("UPDATE sessions SET plan = '{not json'").ok());
  ASSERT_TRUE(app.db_unlocked().run("UPDATE messages SET body = '[1,'").ok());
  EXPECT_EQ(MUST(app.json_call("sessions_list"))[0]["plan"], nullptr);
  json got = MUST(app.json_call("session_get", {{"id", id}}));
  EXPECT_EQ(got["session"]["plan"], nullptr);
  ASSERT_EQ(got["messages"].size(), 1u);
  EXPECT_EQ(got["messages"][0]["id"], m["id"]);
  EXPECT_EQ(got["messages"][0]["body"], nullptr);
}

TEST(Sessions, TooDeeplyNestedStoredValuesReadAsNull) {
  // Rows written before values were limited in depth: reading them must not recurse through
  // a hundred thousand levels.
  TestApp app;
  std::string id = create(app, "t");
  json m = MUST(app.json_call("message_add",
                              {{"sessionId", id}, {"role", "user"}, {"body", {{"text", "oi"}}}}));
  // Brackets that all close, so this is well-formed JSON and depth alone is the reason for reading
  // it as null. The previous test covers text that does not parse.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Db& db = app.db_unlocked();
  ASSERT_TRUE(db.run("UPDATE sessions SET plan = ?1", deep).ok());
  ASSERT_TRUE(db.run("UPDATE messages SET body = ?1", deep).ok());
  ASSERT_TRUE(db.run("INSERT INTO documents(id, title, file_name, pages, chars, outline, "
                     "created_at) VALUES ('d', 'Livro', 'l.pdf', 1, 1, ?1, 1)",
                     deep)
                  .ok());
  EXPECT_EQ(MUST(app.json_call("sessions_list"))[0]["plan"], nullptr);
  json got = MUST(app.json_call("session_get", {{"id", id}}));
  EXPECT_EQ(got["session"]["plan"], nullptr);
  EXPECT_EQ(got["messages"][0]["body"], nullptr);
  // An outline falls back to an empty array where plan and body become null, so callers can still
  // loop over it.
  EXPECT_EQ(MUST(app.json_call("docs_list"))[0]["outline"], json::array());
  EXPECT_EQ(MUST(app.json_call("doc_get", {{"id", "d"}}))["title"], "Livro");

  // The deepest value taken in is read back whole.
  json limit = json::array();
  // The empty array is already one level, so the loop adds one less than the limit. With a limit
  // of 3 it would run twice: [] becomes [[]], then [[[]]].
  for (int i = 1; i < kJsonDepthLimit; ++i) limit = json::array({std::move(limit)});
  ASSERT_TRUE(app.json_call("session_update", {{"id", id}, {"patch", {{"plan", limit}}}}).ok());
  EXPECT_EQ(MUST(app.json_call("session_get", {{"id", id}}))["session"]["plan"], limit);
}

namespace {

// Two sessions sharing one idea; `only_a` is taught by the first alone.
struct TaughtIdeas {
  std::string a, b;
  // Builds the data in the given app, which the caller then queries. The checks are EXPECT because
  // googletest's ASSERT macros return from the function and cannot be used in a constructor.
  explicit TaughtIdeas(TestApp& app) {
    a = create(app, "a");
    b = create(app, "b");
    // Two messages go to a and one to b. Sent through the command, they also fill the search
    // index, which the deletion has to clean up.
    for (const auto& [sid, text] : {std::pair{a, "onda sonora"}, {a, "frequência"}, {b, "luz"}}) {
      app.clock.advance(1000);
      auto r = app.json_call("message_add",
                             {{"sessionId", sid}, {"role", "user"}, {"body", {{"text", text}}}});
      EXPECT_TRUE(r.ok()) << r.error();
    }
    Db& db = app.db_unlocked();
    // The edges run both ways, so deleting only_a must remove it as source and as target. Both
    // ideas have a review, but just only_a has a log entry, which lets the test tell the two
    // tables apart.
    const char* setup =
        "INSERT INTO nodes(id, label, statement, session_id, created_at) VALUES"
        " ('only_a', 'l1', 's1', NULL, 1), ('shared', 'l2', 's2', NULL, 2);"
        "INSERT INTO edges(src, dst) VALUES ('only_a', 'shared'), ('shared', 'only_a');"
        "INSERT INTO reviews(node_id, stability, difficulty, due, last_review)"
        " VALUES ('only_a', 3, 5, 9, 1), ('shared', 3, 5, 9, 1);"
        "INSERT INTO review_log(node_id, rating, at) VALUES ('only_a', 3, 5);";
    EXPECT_TRUE(db.exec(setup).ok());
    // These three links decide who taught what, as the ideas' own session_id is NULL: only_a hangs
    // on a, while shared hangs on a and b.
    EXPECT_TRUE(db.run("INSERT INTO node_sessions(node_id, session_id) VALUES ('only_a', ?1), "
                       "('shared', ?1), ('shared', ?2)",
                       a, b)
                    .ok());
    EXPECT_TRUE(db.run("INSERT INTO usage(session_id, model, input, output, cost, created_at) "
                       "VALUES (?1, 'm', 1, 1, 0.5, 1)",
                       a)
                    .ok());
  }
};

}  // namespace

// Deleting a leaves one of each where b still has a claim: its message and index row, the idea
// "shared" with its review, and the link between shared and b. Both edges go, because each has
// only_a at one end.
TEST(Sessions, DeleteRemovesWhatOnlyItTaught) {
  TestApp app;
  TaughtIdeas ideas(app);
  // Confirms that the index was filled, so that the count of one afterwards really shows a
  // removal.
  ASSERT_EQ(count(app, "SELECT COUNT(*) FROM msg_fts"), 3);
  ASSERT_EQ(MUST(app.json_call("session_delete", {{"id", ideas.a}})), nullptr);

  EXPECT_EQ(listed_titles(app), (Titles{"b"}));
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM msg_fts"), 1);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM nodes WHERE id = 'only_a'"), 0);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM nodes WHERE id = 'shared'"), 1);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM edges"), 0);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM reviews"), 1);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM node_sessions"), 1);
  // History stays: the review log and the cost of the deleted session.
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM review_log"), 1);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM usage"), 1);
  auto gone = app.json_call("session_get", {{"id", ideas.a}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "session not found");
}

// Deletion is all or nothing: a failure while removing ideas must also bring back the messages,
// index rows and links that may already be gone.
TEST(Sessions, FailedDeleteLeavesEverything) {
  TestApp app;
  TaughtIdeas ideas(app);
  // A temporary trigger makes any delete on nodes fail. RAISE(ABORT) undoes just the failing
  // statement and keeps the transaction open, so the rollback of the rest has to come from the
  // command.
  ASSERT_TRUE(app.db_unlocked()
                  .exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON nodes BEGIN "
                        "SELECT RAISE(ABORT, 'boom'); END;")
                  .ok());
  auto r = app.json_call("session_delete", {{"id", ideas.a}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "boom");
  // A transaction left open would swallow the writes of later commands, and the counts below would
  // be read from inside it.
  EXPECT_FALSE(app.db_unlocked().in_transaction());
  EXPECT_EQ(listed_titles(app), (Titles{"b", "a"}));
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM messages"), 3);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM msg_fts"), 3);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM node_sessions"), 3);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM edges"), 2);
}

// All three commands need a random id. When none can be made they must stop before writing, so the
// counts at the end stay at what was there before.
TEST(Ids, AFailedEntropySourceIsAnErrorAndStoresNothing) {
  TestApp app;
  std::string session = create(app, "Aula");
  // Set after the session exists, since creating it needs a working source and message_add needs a
  // valid session to get as far as its own id.
  app.random.failing = true;
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"session_create", {{"title", "t"}, {"goal", "g"}, {"mode", "teach"}}},
      {"message_add", {{"sessionId", session}, {"role", "user"}, {"body", {{"text", "oi"}}}}},
      {"doc_create",
       {{"input",
         {{"title", "t"}, {"file_name", "t.pdf"}, {"pages", {"p"}}, {"outline", json::array()}}}}},
  };
  for (const auto& c : cases) {
    // Uses call instead of json_call, and checks the error's kind as well as its text: the fault
    // is internal, not one of the arguments.
    auto r = app.call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), "entropy source failed") << c.command;
    EXPECT_EQ(r.kind(), ErrorKind::Internal) << c.command;
  }
  // The one session is "Aula", made before the source failed.
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM documents"), 0);
}

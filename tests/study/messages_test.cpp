// Message commands against a real database: storing, ordering the session list, and keeping
// the search rows in step with the bodies.
#include <gtest/gtest.h>

#include <string>

#include "core/storage/messages.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

namespace {

std::string create(TestApp& app, const std::string& title) {
  app.clock.advance(1000);
  return MUST(
      app.json_call("session_create", {{"title", title}, {"goal", "g"}, {"mode", "teach"}}))["id"];
}

Result<json> add(TestApp& app, const std::string& session, const std::string& role, json body) {
  app.clock.advance(1000);
  return app.json_call("message_add", {{"sessionId", session}, {"role", role}, {"body", body}});
}

int64_t count(TestApp& app, const char* sql) {
  return MUST(app.db_unlocked().scalar_int(sql));
}

std::string indexed_text(TestApp& app, const std::string& msg_id) {
  auto s = app.db_unlocked().prepare("SELECT text FROM msg_fts WHERE msg_id = ?1");
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(s->bind_all(msg_id).ok());
  if (!MUST(s->step())) return "<none>";
  return MUST(s->text(0));
}

// The ids of the messages that the global search finds for `text`.
std::vector<std::string> found(TestApp& app, const std::string& text) {
  std::vector<std::string> ids;
  json results = MUST(app.json_call("search", {{"text", text}}));
  for (const json& m : results["messages"]) ids.push_back(m["id"]);
  return ids;
}

}  // namespace

TEST(Messages, AddStoresAndMovesTheSessionToTheTop) {
  TestApp app;
  std::string older = create(app, "older");
  create(app, "newer");

  json body = json::parse(R"({"text": "onda sonora", "hidden": false, "b": [2, 1]})");
  json m = MUST(add(app, older, "user", body));
  int64_t now = app.clock.now_ms();
  EXPECT_EQ(m, json({{"id", m["id"]},
                     {"session_id", older},
                     {"role", "user"},
                     {"body", body},
                     {"created_at", now}}));
  EXPECT_EQ(m["id"].get<std::string>().size(), 36u);

  json list = MUST(app.json_call("sessions_list"));
  EXPECT_EQ(list[0]["id"], older);
  EXPECT_EQ(list[0]["updated_at"], now);
  EXPECT_EQ(list[0]["message_count"], 1);
  EXPECT_EQ(list[1]["message_count"], 0);

  // Bodies are stored compact with members in key order.
  auto raw = app.db_unlocked().prepare("SELECT body FROM messages");
  ASSERT_TRUE(raw.ok() && MUST(raw->step()));
  EXPECT_EQ(MUST(raw->text(0)), R"({"b":[2,1],"hidden":false,"text":"onda sonora"})");
  EXPECT_EQ(indexed_text(app, m["id"]), "onda sonora");

  // A later message comes last in the session; a hidden one gets no search row; any JSON,
  // null included, is a body.
  json hidden = MUST(add(app, older, "user", {{"text", "b"}, {"hidden", true}}));
  json empty = MUST(add(app, older, "assistant", nullptr));
  EXPECT_EQ(indexed_text(app, hidden["id"]), "<none>");
  json got = MUST(app.json_call("session_get", {{"id", older}}));
  ASSERT_EQ(got["messages"].size(), 3u);
  EXPECT_EQ(got["messages"][0], m);
  EXPECT_EQ(got["messages"][1], hidden);
  EXPECT_EQ(got["messages"][2], empty);
  EXPECT_EQ(got["messages"][2]["body"], nullptr);
}

TEST(Messages, AddToAnUnknownSessionStoresNothing) {
  TestApp app;
  auto r = add(app, "missing", "user", {{"text", "palavra"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM msg_fts"), 0);

  auto missing = app.json_call("message_add", {{"sessionId", "s"}, {"role", "user"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `body` for command `message_add`: command message_add missing required "
            "key body");
}

TEST(Messages, AddThatCannotMoveItsSessionIsNotStored) {
  TestApp app;
  std::string id = create(app, "s");
  int64_t created = app.clock.now_ms();
  ASSERT_TRUE(app.db_unlocked()
                  .exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON sessions BEGIN "
                        "SELECT RAISE(ABORT, 'disk trouble'); END;")
                  .ok());
  auto r = add(app, id, "user", {{"text", "palavra"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "disk trouble");
  // An error means no message: a retry cannot store it twice.
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM msg_fts"), 0);
  EXPECT_FALSE(app.db_unlocked().in_transaction());
  ASSERT_TRUE(app.db_unlocked().exec("DROP TRIGGER temp.refuse").ok());
  EXPECT_EQ(MUST(app.json_call("sessions_list"))[0]["updated_at"], created);
}

TEST(Messages, UpdateReindexesAndKeepsTheOrder) {
  TestApp app;
  std::string first = create(app, "first");
  json m = MUST(add(app, first, "user", {{"text", "fotossíntese"}}));
  std::string second = create(app, "second");
  int64_t before = app.clock.now_ms();
  ASSERT_EQ(found(app, "fotossintese"), std::vector<std::string>{m["id"]});

  app.clock.advance(1000);
  json body = {{"text", "fotossíntese"}, {"inkTranscript", "clorofila"}};
  ASSERT_EQ(MUST(app.json_call("message_update", {{"id", m["id"]}, {"body", body}})), nullptr);
  EXPECT_EQ(found(app, "clorofila"), std::vector<std::string>{m["id"]});

  ASSERT_EQ(
      MUST(app.json_call("message_update", {{"id", m["id"]}, {"body", {{"text", "respiração"}}}})),
      nullptr);
  EXPECT_TRUE(found(app, "fotossíntese").empty());
  EXPECT_TRUE(found(app, "clorofila").empty());
  EXPECT_EQ(found(app, "respiracao"), std::vector<std::string>{m["id"]});

  // Role, time and the session's place stay.
  json list = MUST(app.json_call("sessions_list"));
  EXPECT_EQ(list[0]["id"], second);
  EXPECT_EQ(list[0]["updated_at"], before);
  json got = MUST(app.json_call("session_get", {{"id", first}}))["messages"][0];
  EXPECT_EQ(got["role"], "user");
  EXPECT_EQ(got["created_at"], m["created_at"]);
  EXPECT_EQ(got["body"], json({{"text", "respiração"}}));

  // Hiding a message drops its search row.
  ASSERT_EQ(MUST(app.json_call("message_update",
                               {{"id", m["id"]}, {"body", {{"text", "x"}, {"hidden", true}}}})),
            nullptr);
  EXPECT_EQ(indexed_text(app, m["id"]), "<none>");
}

TEST(Messages, UpdateOfAnUnknownIdChangesNothing) {
  TestApp app;
  std::string s = create(app, "s");
  json m = MUST(add(app, s, "user", {{"text", "onda"}}));
  ASSERT_EQ(MUST(app.json_call("message_update", {{"id", "missing"}, {"body", {{"text", "x"}}}})),
            nullptr);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM msg_fts"), 1);
  EXPECT_EQ(indexed_text(app, m["id"]), "onda");
}

namespace {

// Messages whose key in msg_fts_keys is missing or is not the rowid of their one search row
// (NULL for none): replacing their row would read the whole index, or miss an older row.
int64_t unkeyed_messages(TestApp& app) {
  return count(app,
               "SELECT COUNT(*) FROM messages m LEFT JOIN msg_fts_keys k ON k.msg_id = m.id "
               "WHERE k.msg_id IS NULL OR k.row IS NOT (SELECT rowid FROM msg_fts WHERE msg_id "
               "= m.id) OR (SELECT COUNT(*) FROM msg_fts WHERE msg_id = m.id) > 1");
}

int64_t rows_of(TestApp& app, const std::string& msg_id) {
  return MUST(
      app.db_unlocked().scalar_int("SELECT COUNT(*) FROM msg_fts WHERE msg_id = ?1", msg_id));
}

}  // namespace

// An update that leaves the searchable text as it was (a reply's pending mark cleared, a flag
// set) keeps the message's search row; one that changes it replaces the row.
TEST(Messages, UpdateKeepsTheSearchRowWhenTheTextStays) {
  TestApp app;
  std::string s = create(app, "s");
  std::string huge(store::kMaxIndexedMessageBytes + 10, 'a');
  struct Case {
    const char* name;
    json body;
    json same;     // the same searchable text
    json changed;  // another one
  };
  const Case cases[] = {
      {"tutor reply",
       {{"text", "onda sonora"}, {"effects", "pending"}},
       {{"text", "onda sonora"}},
       {{"text", "onda"}}},
      {"learner message",
       {{"text", "luz"}},
       {{"text", "luz"}, {"ink", "[]"}},
       {{"text", "luz"}, {"inkTranscript", "prisma"}}},
      {"past the indexed part",
       {{"text", huge + "b"}},
       {{"text", huge + "c"}},
       {{"text", "b" + huge}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string role = c.name == std::string("tutor reply") ? "assistant" : "user";
    std::string id = MUST(add(app, s, role, c.body))["id"];
    // A later message, so that a row written again would take another rowid.
    MUST(add(app, s, "user", {{"text", "depois"}}));
    auto row = [&] {
      return MUST(app.db_unlocked().scalar_int("SELECT rowid FROM msg_fts WHERE msg_id = ?1", id));
    };
    int64_t before = row();
    std::string text = indexed_text(app, id);
    ASSERT_EQ(MUST(app.json_call("message_update", {{"id", id}, {"body", c.same}})), nullptr);
    EXPECT_EQ(row(), before);
    EXPECT_EQ(indexed_text(app, id), text);
    json stored = MUST(app.json_call("session_get", {{"id", s}}))["messages"];
    EXPECT_EQ(stored[stored.size() - 2]["body"], c.same);

    ASSERT_EQ(MUST(app.json_call("message_update", {{"id", id}, {"body", c.changed}})), nullptr);
    EXPECT_NE(indexed_text(app, id), text);
    EXPECT_EQ(rows_of(app, id), 1);
  }
  EXPECT_EQ(unkeyed_messages(app), 0);
  EXPECT_EQ(found(app, "prisma").size(), 1u);
}

TEST(Messages, EverySearchRowIsKeyedByItsMessage) {
  TestApp app;
  std::string s = create(app, "s");
  json text = MUST(add(app, s, "user", {{"text", "onda"}}));
  json ink = MUST(add(app, s, "user", {{"ink", "[]"}}));
  json hidden = MUST(add(app, s, "assistant", {{"text", "fonte"}, {"hidden", true}}));
  EXPECT_EQ(unkeyed_messages(app), 0);
  for (const json& m : {text, ink, hidden}) {
    ASSERT_EQ(MUST(app.json_call("message_update", {{"id", m["id"]}, {"body", {{"text", "luz"}}}})),
              nullptr);
    EXPECT_EQ(rows_of(app, m["id"]), 1);
  }
  EXPECT_EQ(unkeyed_messages(app), 0);
  EXPECT_EQ(found(app, "luz").size(), 3u);
  EXPECT_TRUE(found(app, "onda").empty());

  // Deleting the session takes the keys with the rows.
  ASSERT_TRUE(app.json_call("session_delete", {{"id", s}}).ok());
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM msg_fts_keys"), 0);
}

// A version of the program that did not keep the keys may have written the file since: its
// rows are replaced all the same, at once or after the next start keyed again.
TEST(Messages, RowsWrittenWithoutKeysAreReplacedToo) {
  struct Case {
    const char* name;
    const char* older_writes;  // ?1 is the message id, as the older version wrote
    bool restart;
  };
  const Case cases[] = {
      {"row replaced",
       "DELETE FROM msg_fts WHERE msg_id = ?1; "
       "INSERT INTO msg_fts(text, msg_id) VALUES ('velho', ?1)",
       false},
      {"row replaced, then a start",
       "DELETE FROM msg_fts WHERE msg_id = ?1; "
       "INSERT INTO msg_fts(text, msg_id) VALUES ('velho', ?1)",
       true},
      {"row given to a message keyed without one",
       "UPDATE messages SET body = '{\"text\":\"velho\"}' WHERE id = ?1 || 'ink'; "
       "INSERT INTO msg_fts(text, msg_id) VALUES ('velho', ?1 || 'ink')",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string id;
    {
      TestApp app(tmp.path());
      std::string s = create(app, "s");
      id = MUST(add(app, s, "user", {{"text", "onda"}}))["id"];
      // A second message without searchable text, whose id is the first one's and "ink".
      ASSERT_TRUE(app.db_unlocked()
                      .run("INSERT INTO messages VALUES (?1 || 'ink', ?2, 'user', '{}', 1)", id, s)
                      .ok());
      ASSERT_TRUE(
          store::index_new_message(app.db_unlocked(), id + "ink", "user", json::object()).ok());
      std::string sql = c.older_writes;
      for (size_t at; (at = sql.find("?1")) != std::string::npos;)
        sql.replace(at, 2, "'" + id + "'");
      ASSERT_TRUE(app.db_unlocked().exec(sql).ok());
      if (!c.restart) {
        ASSERT_TRUE(
            app.json_call("message_update", {{"id", id}, {"body", {{"text", "novo"}}}}).ok());
        EXPECT_EQ(rows_of(app, id), 1);
        EXPECT_TRUE(found(app, "velho").empty());
        EXPECT_EQ(found(app, "novo"), std::vector<std::string>{id});
        continue;
      }
    }
    TestApp app(tmp.path());
    EXPECT_EQ(unkeyed_messages(app), 0);
    for (const std::string& m : {id, id + "ink"}) {
      ASSERT_TRUE(app.json_call("message_update", {{"id", m}, {"body", {{"text", "novo"}}}}).ok());
      EXPECT_EQ(rows_of(app, m), 1);
    }
    EXPECT_TRUE(found(app, "velho").empty());
    EXPECT_EQ(found(app, "novo").size(), 2u);
  }
}

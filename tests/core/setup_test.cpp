// The setup step: a fresh database, an upgrade from an older file, the trash purge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>

#include <fstream>
#include <future>
#include <iterator>

#include "core/schema.h"
#include "core/storage/kv.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;
namespace fs = std::filesystem;

namespace {

// Runs the setup step on database files in different states and inspects the result with plain
// SQL. Most tests prepare a file, by write_old_file or by a first TestApp, close it at the end of
// a block, and then start again on the same folder, because upgrades, the purge and the move of
// secrets happen at start. Tests that need the setup step's own result, mainly its failure text,
// call setup_app with hand-made Services instead of TestApp. The helpers read the schema, the kv
// rows and the raw file bytes.
std::vector<std::string> column_names(Db& db, const char* table) {
  std::vector<std::string> out;
  auto s = MUST(db.prepare(fmt::format("SELECT name FROM pragma_table_info('{}')", table)));
  while (MUST(s.step())) out.push_back(MUST(s.text(0)));
  return out;
}

// Sorted by name, so two dumps differ only if the schema does. SQLite keeps no SQL text for the
// indexes it makes itself, hence the optional third column.
std::string schema_dump(Db& db) {
  std::string out;
  auto s = MUST(db.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
  while (MUST(s.step()))
    out += MUST(s.text(0)) + " " + MUST(s.text(1)) + " " + s.opt_text(2).value_or("") + "\n";
  return out;
}

// Reads past SQLite, so it also sees bytes left in freed pages. A missing file gives an empty
// string.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string kv(Db& db, const char* key) {
  return MUST(kv_get_row(db, key)).value_or("<none>");
}

int64_t count(Db& db, const std::string& sql) {
  return MUST(db.scalar_int(sql));
}

// A database as an early version left it: the first schema without the added columns, no
// node_sessions links, no search rows, a trash, and settings naming an old provider id.
void write_old_file(const fs::path& file) {
  // SQLite creates a missing database file but not its folder.
  fs::create_directories(file.parent_path());
  Db db = MUST(Db::open(file));
  // The rows cover the upgrade's cases. Node live has session s1, dead names a session that does
  // not exist, nul has none, and rev already has a review. Of the messages, m1 is plain text, m2
  // is not JSON, m3 is hidden and m4 holds a question block. The two provider ids in settings
  // differ in the space after the colon.
  ASSERT_TRUE(db.exec(R"sql(
    CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, goal TEXT NOT NULL, mode TEXT NOT NULL, phase TEXT NOT NULL, plan TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
    CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, role TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL);
    CREATE TABLE nodes (id TEXT PRIMARY KEY, label TEXT NOT NULL, statement TEXT NOT NULL, session_id TEXT, created_at INTEGER NOT NULL);
    CREATE TABLE edges (src TEXT NOT NULL, dst TEXT NOT NULL, PRIMARY KEY (src, dst));
    CREATE TABLE reviews (node_id TEXT PRIMARY KEY REFERENCES nodes(id) ON DELETE CASCADE, stability REAL NOT NULL, difficulty REAL NOT NULL, due INTEGER NOT NULL, last_review INTEGER NOT NULL, reps INTEGER NOT NULL DEFAULT 0, lapses INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE review_log (id INTEGER PRIMARY KEY, node_id TEXT NOT NULL, rating INTEGER NOT NULL, at INTEGER NOT NULL);
    CREATE TABLE usage (id INTEGER PRIMARY KEY, session_id TEXT, model TEXT NOT NULL, input INTEGER NOT NULL, output INTEGER NOT NULL, cost REAL NOT NULL, created_at INTEGER NOT NULL);
    INSERT INTO sessions VALUES ('s1','t','g','teach','teach',NULL,1,1), ('s2','t','g','teach','teach',NULL,1,1);
    INSERT INTO nodes VALUES ('live','L','l','s1',1000), ('dead','D','d','gone',1000), ('nul','N','n',NULL,1000), ('rev','R','r','s1',1000);
    INSERT INTO edges VALUES ('live','dead'), ('nul','live'), ('live','rev');
    INSERT INTO reviews VALUES ('nul', 1, 1, 1, 1, 0, 0), ('rev', 9.5, 4.0, 77, 66, 3, 1);
    INSERT INTO review_log VALUES (1, 'nul', 3, 5);
    INSERT INTO messages VALUES
      ('m1','s1','user','{"text":"ação direta"}',1),
      ('m2','s1','user','not json',2),
      ('m3','s1','user','{"text":"secret","hidden":true}',3),
      ('m4','s1','assistant','{"text":"Oi\n```zq-question\n{\"prompt\":\"Qual?\",\"options\":[\"a\",\"b\"]}\n```\nfim"}',4);
    INSERT INTO kv VALUES ('settings', '{"providers":[],"teacher":{"provider_id":"quorin","model":"m"},"vision":{"provider_id": "pellora","model":"x"}}');
    INSERT INTO kv VALUES ('account.token', 'plain-token');
  )sql"));
}

}  // namespace

TEST(Setup, FreshStart) {
  TempDir tmp;
  FixedClock clock(1'234'567);
  MemorySecretStore secrets;
  CountingRandom random;
  Runtime runtime;
  // The services are declared before the app state that uses them through pointers, so they are
  // destroyed after it.
  Services services{&secrets, nullptr, nullptr, &clock, &random, &runtime, tmp.path()};
  // Neither folder exists yet; the setup step has to make both levels.
  auto data = tmp.path() / "deep" / "data";
  auto state = setup_app(data, services);
  ASSERT_TRUE(state.ok()) << state.error();
  auto app_state = MUST(std::move(state));
  // Held to the end of the test. The second bring-up below takes the Db itself, so it does not
  // need this lock again.
  auto guard = app_state->db.lock();
  Db& db = **guard;

  // The order is compared as well: the last three columns are the ones added to older files, so a
  // new file and an upgraded one end alike.
  EXPECT_EQ(column_names(db, "sessions"),
            (std::vector<std::string>{"id", "title", "goal", "mode", "phase", "plan", "created_at",
                                      "updated_at", "doc_id", "deleted_at", "subject"}));
  EXPECT_EQ(column_names(db, "usage"),
            (std::vector<std::string>{"id", "session_id", "model", "input", "output", "cost",
                                      "created_at", "cache_read", "cache_write", "saved"}));
  for (const char* name :
       {"kv", "messages", "messages_by_session", "nodes", "edges", "edges_by_dst", "node_sessions",
        "node_sessions_by_session", "reviews", "reviews_by_due", "review_log", "documents",
        "doc_pages", "doc_chunks", "doc_chunks_by_doc", "doc_fts", "doc_chunks_ai", "doc_chunks_ad",
        "msg_fts"})
    EXPECT_EQ(count(db, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name = '{}'", name)),
              1)
        << name;
  {
    // The block ends the statement before more work is done on the connection.
    auto mode = MUST(db.prepare("PRAGMA journal_mode"));
    ASSERT_TRUE(MUST(mode.step()));
    EXPECT_EQ(MUST(mode.text(0)), "wal");
  }
  // SQLite keeps this setting per connection and not in the file, so each start has to turn it on.
  EXPECT_EQ(count(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(kv(db, "usage.cache_since"), "1234567");
  // Both marks are set even though a new file had nothing to convert, so later starts can skip the
  // work.
  EXPECT_EQ(kv(db, "migrated.node_sessions"), "1");
  EXPECT_EQ(kv(db, "migrated.msg_fts"), "1");
  EXPECT_TRUE(fs::is_directory(data / "docs"));
  EXPECT_FALSE(fs::exists(data / "whisper"));

  // A second start changes nothing.
  std::string before = schema_dump(db);
  // Another time than the first start's, so writing usage.cache_since again would show as 9999999.
  clock.set(9'999'999);
  Services again = services;
  auto again_result = bring_up_database(db, again);
  ASSERT_TRUE(again_result.ok()) << again_result.error();
  EXPECT_EQ(schema_dump(db), before);
  EXPECT_EQ(kv(db, "usage.cache_since"), "1234567");

  // The foreign key holds, and a deleted session's search rows wait for a sweep.
  EXPECT_FALSE(db.run("INSERT INTO messages VALUES ('m','nope','user','{}',1)").ok());
}

TEST(Setup, UpgradesAnOldFile) {
  TempDir tmp;
  auto data = tmp.path() / "data";
  write_old_file(data / "vardel.db");
  {
    // Half-upgraded on purpose: sessions gets two of its three later columns, so each column must
    // be checked for separately. Session s2 goes into the trash with a message and a node that no
    // other session has.
    Db db = MUST(Db::open(data / "vardel.db"));
    ASSERT_TRUE(db.exec("ALTER TABLE sessions ADD COLUMN doc_id TEXT;"
                        "ALTER TABLE sessions ADD COLUMN deleted_at INTEGER;"
                        "UPDATE sessions SET deleted_at = 5 WHERE id = 's2';"
                        "INSERT INTO messages VALUES ('m5','s2','user','{\"text\":\"lixo\"}',5);"
                        "INSERT INTO nodes VALUES ('only2','O','o','s2',1000);")
                    .ok());
  }
  TestApp app(data);
  Db& db = app.db_unlocked();

  // Links to live sessions; nodes of dead or no sessions gone with their edges and reviews.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM node_sessions"), 2);
  // The session dead names is not in the file, and nul names none, so neither can be linked.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM nodes WHERE id IN ('dead','nul')"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM edges"), 1);  // live → rev
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM reviews WHERE node_id = 'nul'"), 0);
  // The log has no foreign key to nodes, so the entry for nul outlives its node.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM review_log"), 1);
  // The trashed session went with its messages and the idea only it taught.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM nodes WHERE id = 'only2'"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM msg_fts WHERE msg_id = 'm5'"), 0);

  // First review states: exact constants; an existing state is kept.
  auto r =
      MUST(db.prepare("SELECT stability, difficulty, due, last_review, reps FROM reviews WHERE "
                      "node_id = 'live'"));
  ASSERT_TRUE(MUST(r.step()));
  EXPECT_EQ(r.real(0), 3.173);
  EXPECT_EQ(r.real(1), 5.282434422319005);
  // Due is the node's creation time plus three days in milliseconds: 3 × 86,400,000 = 259,200,000.
  // The last review is that creation time, 1000, and not the time of the upgrade.
  EXPECT_EQ(r.int64(2), 1000 + 259'200'000);
  EXPECT_EQ(r.int64(3), 1000);
  // The existing review of rev keeps its due value of 77 instead of getting a first state.
  EXPECT_EQ(count(db, "SELECT due FROM reviews WHERE node_id = 'rev'"), 77);

  // Search rows: invalid JSON and hidden bodies have none; the question's words are found.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM msg_fts WHERE msg_id IN ('m2','m3')"), 0);
  // The stored word is ação; the search index folds accents, so the plain spelling finds it.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM msg_fts WHERE msg_fts MATCH 'acao'"), 1);
  auto q = MUST(db.prepare("SELECT text FROM msg_fts WHERE msg_id = 'm4'"));
  ASSERT_TRUE(MUST(q.step()));
  // The fenced block is replaced by its prompt and options joined with blanks, so Qual? with a and
  // b becomes one line between the two lines of text.
  EXPECT_EQ(MUST(q.text(0)), "Oi\nQual? a b\nfim");

  // Added columns, each on its own; accounting starts now.
  EXPECT_EQ(column_names(db, "usage").back(), "saved");
  EXPECT_EQ(column_names(db, "sessions").back(), "subject");
  // The old usage table had none of the cache columns, so counting begins at this start's clock
  // time.
  EXPECT_EQ(kv(db, "usage.cache_since"), std::to_string(app.clock.now_ms()));

  // The compact provider id is rewritten; the spaced form stays as it was.
  EXPECT_EQ(
      kv(db, "settings"),
      R"({"providers":[],"teacher":{"provider_id":"vardel","model":"m"},"vision":{"provider_id": "pellora","model":"x"}})");

  // The plain token moved into the credential store.
  EXPECT_EQ(kv(db, "account.token"), "");
  EXPECT_EQ(MUST(app.secrets.get(SecretKind::Kv, "account.token")).value_or(""), "plain-token");
}

TEST(Setup, MovedSecretsLeaveNoCopyInTheFile) {
  TempDir tmp;
  auto data = tmp.path() / "data";
  write_old_file(data / "vardel.db");
  // The fixed start of the token is what the byte search looks for, so even a partly overwritten
  // copy is found if its beginning is left.
  const std::string token = "tok-legacy-" + std::string(80, 'f');
  {
    Db db = MUST(Db::open(data / "vardel.db"));
    ASSERT_TRUE(db.run("UPDATE kv SET value = ?1 WHERE key = 'account.token'", token).ok());
  }

  // As with a database library built without secure deletion: every connection starts
  // with it off.
  using Init = int (*)(sqlite3*, char**, const void*);
  // Called by SQLite for each new connection; a result other than SQLITE_OK would make the open
  // fail.
  Init off = [](sqlite3* db, char**, const void*) {
    return sqlite3_exec(db, "PRAGMA secure_delete = OFF", nullptr, nullptr, nullptr);
  };
  // The registration holds for the whole process, not just for this test's databases.
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(off)), SQLITE_OK);
  // Takes the registration back however the test ends, also when an ASSERT leaves early; otherwise
  // later tests would run with the changed setting.
  struct Cancel {
    Init fn;
    ~Cancel() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(fn)); }
  } cancel{off};
  {
    // The block closes the app before the files are read, so the search sees what a finished run
    // leaves on disk.
    TestApp app(data);
    ASSERT_EQ(MUST(app.secrets.get(SecretKind::Kv, "account.token")).value_or(""), token);
    // Confirms that the setting really is off on the app's own connection after the start.
    EXPECT_EQ(count(app.db_unlocked(), "PRAGMA secure_delete"), 0);
  }
  // The log is searched too, since it can hold page copies that the main file no longer has.
  for (const char* name : {"vardel.db", "vardel.db-wal"})
    EXPECT_EQ(file_bytes(data / name).find("tok-legacy-"), std::string::npos) << name;
}

TEST(Setup, UsageWithSomeCacheColumnsGetsTheRest) {
  TempDir tmp;
  auto data = tmp.path() / "data";
  write_old_file(data / "vardel.db");
  {
    Db db = MUST(Db::open(data / "vardel.db"));
    // With cache_read alone present, taking one column as proof of all three would leave
    // cache_write and saved missing.
    ASSERT_TRUE(db.exec("ALTER TABLE usage ADD COLUMN cache_read INTEGER NOT NULL DEFAULT 0").ok());
  }
  TestApp app(data);
  Db& db = app.db_unlocked();
  // Names all three cache columns, so the insert fails if one was not added.
  EXPECT_TRUE(db.run("INSERT INTO usage(model, input, output, cost, created_at, cache_read, "
                     "cache_write, saved) VALUES ('m', 1, 2, 0.5, 3, 4, 5, 0.1)")
                  .ok());
  // cache_read was there already: accounting did not start now.
  EXPECT_EQ(kv(db, "usage.cache_since"), "<none>");
}

TEST(Setup, NoTrashLeavesStaleSearchRows) {
  TempDir tmp;
  auto data = tmp.path() / "data";
  {
    TestApp first(data);
    // No message has the id x, so a sweep of the search rows would remove this one.
    ASSERT_TRUE(
        first.db_unlocked().run("INSERT INTO msg_fts(text, msg_id) VALUES ('old', 'x')").ok());
  }
  // This start finds an empty trash, and the sweep comes only with a purge, so the row is still
  // there.
  TestApp app(data);
  EXPECT_EQ(count(app.db_unlocked(), "SELECT COUNT(*) FROM msg_fts"), 1);
}

// A file from before the search rows had keys: its rows stay byte for byte, and each gets its
// key (NULL for a message without one) at the first start.
TEST(Setup, KeysTheSearchRowsOfAnOlderFile) {
  TempDir tmp;
  auto data = tmp.path() / "data";
  write_old_file(data / "vardel.db");
  // The rowid is part of the text because the keys point at rows by it; a rebuilt index with equal
  // texts but new rowids would still be a change.
  auto rows = [](Db& db) {
    std::string out;
    auto q = MUST(db.prepare("SELECT rowid, msg_id, text FROM msg_fts ORDER BY rowid"));
    while (MUST(q.step()))
      out += fmt::format("{} {} {}\n", q.int64(0), MUST(q.text(1)), MUST(q.text(2)));
    return out;
  };
  std::string before;
  {
    // The first start upgrades the file and fills the search rows; dropping the key table
    // afterwards leaves those rows without keys.
    TestApp first(data);
    Db& db = first.db_unlocked();
    ASSERT_TRUE(db.exec("DROP TABLE msg_fts_keys").ok());  // as the older version left it
    before = rows(db);
  }
  TestApp app(data);
  Db& db = app.db_unlocked();
  EXPECT_EQ(rows(db), before);
  // Joined on both rowid and message id, so a key pointing at another message's row is not
  // counted.
  EXPECT_EQ(count(db,
                  "SELECT COUNT(*) FROM msg_fts_keys k JOIN msg_fts f ON f.rowid = k.row "
                  "AND f.msg_id = k.msg_id"),
            2);                                                                    // m1, m4
  // The NULL records that the message was looked at and has no search row, which differs from
  // having no key at all.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM msg_fts_keys WHERE row IS NULL"), 2);  // m2, m3
  // The update has to find the old row through its new key and replace it; a wrong key would leave
  // two rows for m4.
  ASSERT_TRUE(app.json_call("message_update", {{"id", "m4"}, {"body", {{"text", "novo"}}}}).ok());
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM msg_fts WHERE msg_id = 'm4'"), 1);
}

TEST(Setup, FailedPurgeRollsBackAndReportsTheFatalText) {
  TempDir tmp;
  auto data = tmp.path() / "data";
  {
    TestApp first(data);
    Db& db = first.db_unlocked();
    // Session t is in the trash and alone holds node n, so the next start's purge deletes both.
    // The trigger makes the node's deletion fail with the text boom.
    ASSERT_TRUE(db.exec("INSERT INTO sessions(id,title,goal,mode,phase,created_at,updated_at,"
                        "deleted_at) VALUES ('t','t','g','teach','teach',1,1,5);"
                        "INSERT INTO nodes VALUES ('n','N','n','t',1);"
                        "INSERT INTO node_sessions VALUES ('n','t');"
                        "CREATE TRIGGER boom BEFORE DELETE ON nodes BEGIN "
                        "SELECT RAISE(ABORT,'boom'); END;")
                    .ok());
  }
  FixedClock clock;
  MemorySecretStore secrets;
  CountingRandom random;
  Runtime runtime;
  Services services{&secrets, nullptr, nullptr, &clock, &random, &runtime, tmp.path()};
  auto state = setup_app(data, services);
  ASSERT_FALSE(state.ok());
  // The database's own message reaches the end of the fatal text unchanged.
  EXPECT_EQ(setup_failure_text(state.error()),
            "Failed to setup app: error encountered during setup hook: boom");
  // Opened without the setup step, so no second purge touches the rows before they are counted.
  Db db = MUST(Db::open(data / "vardel.db"));
  // Both rows are back, so the purge is one transaction: a session must not vanish while its nodes
  // stay.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sessions WHERE id = 't'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM nodes WHERE id = 'n'"), 1);
}

// An instance that takes the data folder alone and never lets go (stuck while clearing what an
// earlier run left) does not keep the next start waiting without a word.
TEST(Setup, AFolderHeldAloneByAnotherProcessEndsTheStartAfterABoundedWait) {
  using namespace std::chrono_literals;
  TempDir tmp;
  auto data = tmp.path() / "data";
  // The lock file is made before any start has run, so its folder must be there already.
  fs::create_directories(data);
  Fd stuck(::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // A flock belongs to the opened file and not to the process, so the setup step's own open of the
  // same file conflicts with this one, just as another process would.
  ASSERT_EQ(::flock(stuck.get(), LOCK_EX), 0);
  FixedClock clock;
  MemorySecretStore secrets;
  CountingRandom random;
  Runtime runtime;
  Services services{&secrets, nullptr, nullptr, &clock, &random, &runtime, tmp.path()};

  // Runs on a thread of its own so the test can time it. It uses the services by reference, and
  // they are declared earlier, so they outlive it.
  auto start = std::async(std::launch::async, [&] { return setup_app(data, services, 300ms); });
  // Far past the bound: a start still waiting then waits without limit.
  bool ended = start.wait_for(30s) == std::future_status::ready;
  // The destructor of a future from std::async waits for its task. Letting go of the lock first
  // lets a stuck start finish, so the failed assertion is reported instead of hanging the test.
  if (!ended) ::flock(stuck.get(), LOCK_UN);
  ASSERT_TRUE(ended) << "the start waited without limit";
  auto state = start.get();
  ASSERT_FALSE(state.ok());
  // The message names the lock file's full path and gives the wait in whole seconds: 300 ms is
  // told as 1 s.
  EXPECT_EQ(setup_failure_text(state.error()),
            "Failed to setup app: error encountered during setup hook: " +
                (data / "instance.lock").string() +
                ": another Vardel process holds the data folder and did not let go of it within "
                "1 s");
  // The lock comes before the database, so a refused start must not even create the file.
  EXPECT_FALSE(fs::exists(data / "vardel.db")) << "the start went on without the lock";

  // Once it lets go, the next start goes on.
  ::flock(stuck.get(), LOCK_UN);
  EXPECT_TRUE(setup_app(data, services, 300ms).ok());
}

#include "core/schema.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace vardel {

namespace {
// SQLite keeps foreign_keys per connection and ignores a change inside a transaction, so this runs
// on each open, outside one; without it the ON DELETE CASCADE clauses below do nothing.
constexpr std::string_view kPragmas = R"sql(
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
)sql";

// doc_fts stores no text of its own: the triggers mirror inserts and deletes of doc_chunks, and
// the delete must hand back the old text to find its index entries. No trigger covers updates, so
// change a chunk by deleting and reinserting it. msg_fts has no triggers at all; its writers keep
// it in step. edges and review_log reference no node, so their rows outlive one.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, goal TEXT NOT NULL, mode TEXT NOT NULL, phase TEXT NOT NULL, plan TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, role TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS messages_by_session ON messages(session_id, created_at);
CREATE TABLE IF NOT EXISTS nodes (id TEXT PRIMARY KEY, label TEXT NOT NULL, statement TEXT NOT NULL, session_id TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS edges (src TEXT NOT NULL, dst TEXT NOT NULL, PRIMARY KEY (src, dst));
CREATE INDEX IF NOT EXISTS edges_by_dst ON edges(dst);
CREATE TABLE IF NOT EXISTS node_sessions (node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE, session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, PRIMARY KEY (node_id, session_id));
CREATE INDEX IF NOT EXISTS node_sessions_by_session ON node_sessions(session_id);
CREATE TABLE IF NOT EXISTS reviews (node_id TEXT PRIMARY KEY REFERENCES nodes(id) ON DELETE CASCADE, stability REAL NOT NULL, difficulty REAL NOT NULL, due INTEGER NOT NULL, last_review INTEGER NOT NULL, reps INTEGER NOT NULL DEFAULT 0, lapses INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS reviews_by_due ON reviews(due);
CREATE TABLE IF NOT EXISTS review_log (id INTEGER PRIMARY KEY, node_id TEXT NOT NULL, rating INTEGER NOT NULL, at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS documents (id TEXT PRIMARY KEY, title TEXT NOT NULL, file_name TEXT NOT NULL, pages INTEGER NOT NULL, chars INTEGER NOT NULL, outline TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS doc_pages (doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE, page INTEGER NOT NULL, text TEXT NOT NULL, PRIMARY KEY (doc_id, page));
CREATE TABLE IF NOT EXISTS doc_chunks (id INTEGER PRIMARY KEY, doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE, page_start INTEGER NOT NULL, page_end INTEGER NOT NULL, text TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS doc_chunks_by_doc ON doc_chunks(doc_id);
CREATE TABLE IF NOT EXISTS unfinished_imports (doc_id TEXT PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE);
CREATE VIRTUAL TABLE IF NOT EXISTS doc_fts USING fts5(text, content='doc_chunks', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS doc_chunks_ai AFTER INSERT ON doc_chunks BEGIN INSERT INTO doc_fts(rowid, text) VALUES (new.id, new.text); END;
CREATE TRIGGER IF NOT EXISTS doc_chunks_ad AFTER DELETE ON doc_chunks BEGIN INSERT INTO doc_fts(doc_fts, rowid, text) VALUES ('delete', old.id, old.text); END;
CREATE VIRTUAL TABLE IF NOT EXISTS msg_fts USING fts5(text, msg_id UNINDEXED, tokenize='unicode61 remove_diacritics 2');
CREATE TABLE IF NOT EXISTS msg_fts_keys (msg_id TEXT PRIMARY KEY, row INTEGER UNIQUE) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS usage (id INTEGER PRIMARY KEY, session_id TEXT, model TEXT NOT NULL, input INTEGER NOT NULL, output INTEGER NOT NULL, cost REAL NOT NULL, created_at INTEGER NOT NULL);
)sql";

// Switching to write-ahead logging needs the file to itself, and SQLite answers busy at once
// rather than waiting while another process (also starting up) holds it: wait here, within
// the connection's busy timeout.
Result<void> use_write_ahead_log(Db& db) {
  constexpr int kWaitMs = 5000;
  constexpr int kStepMs = 5;
  for (int waited = 0;; waited += kStepMs) {
    auto r = db.exec("PRAGMA journal_mode = WAL");
    // The mask reduces an extended code to its primary one: 261 (busy during recovery) & 0xff
    // gives 5, SQLITE_BUSY. Other errors return at once; a lasting busy is returned after 1000
    // sleeps of 5 ms.
    if (r || (sqlite3_errcode(db.raw()) & 0xff) != SQLITE_BUSY || waited >= kWaitMs) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
}

}  // namespace

Result<void> apply_schema(Db& db) {
  TRY(use_write_ahead_log(db));
  TRY(db.exec(kPragmas));
  return db.exec(kSchema);
}

Result<bool> add_column_if_missing(Db& db, const char* table, const char* column,
                                   const char* type) {
  // The name comparison is case-sensitive, so pass the column as it was declared. A table that
  // does not exist also counts 0, and the ALTER then reports the error.
  auto count = TRY(db.scalar_int(
      fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name = ?1", table), column));
  if (count != 0) return false;
  // Identifiers cannot be bound as parameters, hence the formatted text. SQLite accepts a NOT NULL
  // column here only with a non-null default in `type`.
  TRY(db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, type)));
  return true;
}

}  // namespace vardel

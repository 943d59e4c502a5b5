/*
 * Wraps a SQLite connection and its prepared statements, turning SQLite's result codes into Result
 * values. Db hands out a Stmt that either owns its statement or borrows it from the cache; the
 * caller binds, steps and reads columns, and the destructor finalizes the statement or gives it
 * back. Error texts are read from the connection, so they must be taken before another call on it
 * replaces them. The connection is opened without SQLite's own mutex, so callers must keep two
 * threads from using it at once. A borrowed Stmt must be gone before its Db closes.
 */
#include "core/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace vardel {

Stmt::~Stmt() {
  if (!s_) return;
  if (!lent_) {
    sqlite3_finalize(s_);
    return;
  }
  // Given back to the cache. A reset can fail only by repeating the error of a failed last
  // step, which that step has already answered; the statement is reset all the same.
  sqlite3_reset(s_);
  // A reset keeps the bound values. Without this, the next borrower would run with old values in
  // the parameters it leaves unbound.
  sqlite3_clear_bindings(s_);
  *lent_ = false;
}

Error Stmt::fail() const {
  return error(sqlite3_errmsg(db_));
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call. Parameter
// indexes start at 1, while column indexes start at 0.
Result<void> Stmt::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(s_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    return fail();
  return ok();
}
Result<void> Stmt::bind(int index, int64_t v) {
  if (sqlite3_bind_int64(s_, index, v) != SQLITE_OK) return fail();
  return ok();
}
Result<void> Stmt::bind(int index, double v) {
  if (sqlite3_bind_double(s_, index, v) != SQLITE_OK) return fail();
  return ok();
}
Result<void> Stmt::bind(int index, Null) {
  if (sqlite3_bind_null(s_, index) != SQLITE_OK) return fail();
  return ok();
}

// True means a row is ready to read, false that the statement has finished. Views taken from the
// previous row are no longer valid after this call.
Result<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail();
}

Result<void> Stmt::reset() {
  // The code repeats the error of a failed last step. The bindings are cleared before it is looked
  // at, so they are gone on failure too.
  int rc = sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  if (rc != SQLITE_OK) return fail();
  return ok();
}

int Stmt::type(int col) const {
  return sqlite3_column_type(s_, col);
}
bool Stmt::is_null(int col) const {
  return sqlite3_column_type(s_, col) == SQLITE_NULL;
}
int64_t Stmt::int64(int col) const {
  return sqlite3_column_int64(s_, col);
}
double Stmt::real(int col) const {
  return sqlite3_column_double(s_, col);
}

Result<std::string> Stmt::text(int col) const {
  // The type is read first because column_text may convert the value, after which SQLite leaves
  // the reported type undefined. Numbers are let through: an integer 42 comes back as "42".
  int type = sqlite3_column_type(s_, col);
  if (type == SQLITE_BLOB || type == SQLITE_NULL) {
    const char* name = sqlite3_column_name(s_, col);
    return errorf("Invalid column type {} at index: {}, name: {}",
                  type == SQLITE_BLOB ? "Blob" : "Null", col, name ? name : "");
  }
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  // Asked after column_text, so the length is that of the converted UTF-8 text.
  int n = sqlite3_column_bytes(s_, col);
  return std::string(p ? p : "", static_cast<size_t>(n));
}

// The view points into SQLite's memory and holds only until the statement is stepped, reset or
// finalized, or the column is converted to another type.
Result<std::string_view> Stmt::text_view(int col) const {
  int type = sqlite3_column_type(s_, col);
  // text() refuses the same two types, so its error can be taken here without a check.
  if (type == SQLITE_BLOB || type == SQLITE_NULL) return text(col).take_error();
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  int n = sqlite3_column_bytes(s_, col);
  return std::string_view(p ? p : "", static_cast<size_t>(n));
}

// Unlike text(), null is an answer here and a blob is read as text instead of being refused.
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  int n = sqlite3_column_bytes(s_, col);
  return std::string(p ? p : "", static_cast<size_t>(n));
}

std::optional<int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::string_view Stmt::blob(int col) const {
  // SQLite gives a null pointer for an empty blob as well as for null, so both come out as an
  // empty view. The view lasts no longer than one from text_view().
  auto p = static_cast<const char*>(sqlite3_column_blob(s_, col));
  int n = sqlite3_column_bytes(s_, col);
  return {p ? p : "", static_cast<size_t>(n)};
}

Result<Db> Db::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the message and has to be closed.
    // The message is copied first because closing frees it; with no handle, the text comes from
    // the code alone.
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return error(msg);
  }
  sqlite3_extended_result_codes(raw, 1);
  // A lock held by another connection is waited for up to 5 seconds before the call fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  return Db(raw);
}

// Statements by text. Nodes keep their place when the table grows, so a lent statement's
// mark stays where its handle points.
struct Db::Cache {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  // Lets the table be searched with a string_view, without building a string for each lookup.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries;
  // Tables whose row writes are counted, few enough to look through on each write.
  struct Watched {
    std::string table;
    uint64_t writes = 0;
  };
  std::vector<Watched> watched;
  std::unordered_map<std::type_index, std::shared_ptr<void>> attached;

  static void on_update(void* self, int, const char*, const char* table, sqlite3_int64) {
    for (Watched& w : static_cast<Cache*>(self)->watched)
      if (w.table == table) ++w.writes;
  }
};

Db::Db(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

Db::Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

void Db::close() {
  // The hook holds a raw pointer to the cache, so it is removed before the cache is freed.
  if (db_) sqlite3_update_hook(db_, nullptr, nullptr);
  if (cache_) {
    // Lent statements are finalized here too, which is why no borrowed Stmt may still be in use.
    for (auto& [sql, entry] : cache_->entries) sqlite3_finalize(entry.stmt);
    cache_.reset();
  }
  // With a statement from prepare() still open, close_v2 puts off the real close until that
  // statement is finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Db::~Db() {
  close();
}

// Two numbers together show a change: data_version moves when another connection commits,
// whichever table it wrote, and the counter moves on this connection's own row writes. Counting
// starts with the first call for a table: that stamp has 0 writes, and after two inserted rows the
// next has 2. A write rolled back stays counted.
Result<Db::TableStamp> Db::table_stamp(std::string_view table) {
  auto& watched = cache_->watched;
  auto it = std::find_if(watched.begin(), watched.end(),
                         [&](const Cache::Watched& w) { return w.table == table; });
  if (it == watched.end()) {
    // One hook serves the watched tables. The cache lives on the heap, so this pointer stays good
    // when the Db is moved.
    if (watched.empty()) sqlite3_update_hook(db_, &Cache::on_update, cache_.get());
    watched.push_back({std::string(table)});
    it = watched.end() - 1;
  }
  uint64_t writes = it->writes;
  return TableStamp{TRY(scalar_int("PRAGMA data_version")), writes};
}

// The first request for a type creates an empty slot for the caller to fill; what is put there is
// kept until the connection closes.
std::shared_ptr<void>& Db::attachment(std::type_index type) {
  return cache_->attached[type];
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // Only the first statement in the text is compiled; what follows it is ignored.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    return error(sqlite3_errmsg(db_));
  if (!s) return Error::internal("empty statement");
  return Stmt(db_, s);
}

Result<Stmt> Db::cached(std::string_view sql) {
  auto found = cache_->entries.find(sql);
  if (found == cache_->entries.end()) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &s, nullptr) != SQLITE_OK)
      return error(sqlite3_errmsg(db_));
    if (!s) return Error::internal("empty statement");
    found = cache_->entries.emplace(std::string(sql), Cache::Entry{s, false}).first;
  }
  Cache::Entry& entry = found->second;
  // The same text is already in use, for instance by an outer loop still reading rows. Sharing the
  // statement would reset that loop, so this caller gets one of its own, finalized after use.
  if (entry.lent) return prepare(sql);
  entry.lent = true;
  return Stmt(db_, entry.stmt, &entry.lent);
}

Result<void> Db::exec(std::string_view sql) {
  const char* p = sql.data();
  const char* end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    // Each statement is compiled after the one before it has run, so it can use a table just
    // created. No transaction is opened here: when a later statement fails, the earlier ones keep
    // their effect.
    if (sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &s, &tail) != SQLITE_OK)
      return error(sqlite3_errmsg(db_));
    p = tail;
    if (!s) continue;  // white space or a comment
    Stmt stmt(db_, s);
    // Rows are stepped through and dropped.
    while (TRY(stmt.step())) {
    }
  }
  return ok();
}

int64_t Db::changes() const {
  return sqlite3_changes64(db_);
}
// SQLite turns autocommit off while a transaction is open. A Db that was moved from has no
// connection and answers false.
bool Db::in_transaction() const {
  return db_ && !sqlite3_get_autocommit(db_);
}
std::string Db::errmsg() const {
  return sqlite3_errmsg(db_);
}

}  // namespace vardel

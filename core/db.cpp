#include "core/db.h"

#include <sqlite3.h>

namespace vardel {

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

Error Stmt::fail() const {
  return error(sqlite3_errmsg(db_));
}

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

Result<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail();
}

Result<void> Stmt::reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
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
  int type = sqlite3_column_type(s_, col);
  if (type == SQLITE_BLOB || type == SQLITE_NULL) {
    const char* name = sqlite3_column_name(s_, col);
    return errorf("Invalid column type {} at index: {}, name: {}",
                  type == SQLITE_BLOB ? "Blob" : "Null", col, name ? name : "");
  }
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  int n = sqlite3_column_bytes(s_, col);
  return std::string(p ? p : "", static_cast<size_t>(n));
}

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
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return error(msg);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return Db(raw);
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Db::~Db() {
  if (db_) sqlite3_close_v2(db_);
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    return error(sqlite3_errmsg(db_));
  if (!s) return Error::internal("empty statement");
  return Stmt(db_, s);
}

Result<void> Db::exec(std::string_view sql) {
  const char* p = sql.data();
  const char* end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &s, &tail) != SQLITE_OK)
      return error(sqlite3_errmsg(db_));
    p = tail;
    if (!s) continue;  // white space or a comment
    Stmt stmt(db_, s);
    while (TRY(stmt.step())) {
    }
  }
  return ok();
}

int64_t Db::changes() const {
  return sqlite3_changes64(db_);
}
int64_t Db::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}
bool Db::in_transaction() const {
  return db_ && !sqlite3_get_autocommit(db_);
}
std::string Db::errmsg() const {
  return sqlite3_errmsg(db_);
}

}  // namespace vardel

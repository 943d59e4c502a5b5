#pragma once
// A thin RAII layer over the one SQLite connection: prepared statements bound positionally,
// batches, and a transaction helper that rolls back on any error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vardel {

struct Null {};

class Stmt {
 public:
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(std::exchange(o.s_, nullptr)) {}
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, int64_t v);
  Result<void> bind(int index, int v) { return bind(index, int64_t{v}); }
  Result<void> bind(int index, double v);
  Result<void> bind(int index, Null);
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, Null{});
    return bind(index, *v);
  }
  template <typename... A>
  Result<void> bind_all(A&&... args) {
    int i = 0;
    Result<void> r;
    ((r.ok() ? (void)(r = bind(++i, std::forward<A>(args))) : (void)0), ...);
    return r;
  }

  // Advances one row: true when a row is ready, false when done.
  Result<bool> step();
  Result<void> reset();

  bool is_null(int col) const;
  // The column's storage class (SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB,
  // SQLITE_NULL).
  int type(int col) const;
  int64_t int64(int col) const;
  double real(int col) const;
  // The column as text; a BLOB or NULL answers an error naming the column.
  Result<std::string> text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<int64_t> opt_int64(int col) const;
  std::string_view blob(int col) const;

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Error fail() const;
  sqlite3* db_;
  sqlite3_stmt* s_;
};

class Db {
 public:
  // Opens read-write, created when missing, URI names, no SQLite connection mutex (the
  // application's own lock serialises use), extended result codes, busy timeout 5000 ms.
  static Result<Db> open(const std::filesystem::path& file);

  Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Db& operator=(Db&& o) noexcept;
  ~Db();

  Result<Stmt> prepare(std::string_view sql);
  // Runs every statement of a batch in order.
  Result<void> exec(std::string_view sql);

  // Prepares, binds and runs one statement to its end, discarding rows.
  template <typename... A>
  Result<void> run(std::string_view sql, A&&... args) {
    auto s = TRY(prepare(sql));
    TRY(s.bind_all(std::forward<A>(args)...));
    while (TRY(s.step())) {
    }
    return ok();
  }
  // Runs a statement whose first row's first column is an integer (COUNT(*) and the like).
  template <typename... A>
  Result<int64_t> scalar_int(std::string_view sql, A&&... args) {
    auto s = TRY(prepare(sql));
    TRY(s.bind_all(std::forward<A>(args)...));
    if (!TRY(s.step())) return int64_t{0};
    return s.int64(0);
  }

  int64_t changes() const;
  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }
  std::string errmsg() const;

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Runs `body` inside a transaction ended by COMMIT. After any error (the body's or COMMIT's)
// ROLLBACK runs when the connection is still inside a transaction, and the error is answered.
// Every such body writes, so the transaction takes the write lock at BEGIN: that is where the
// busy timeout can wait for another process. A deferred transaction that had read first could
// not wait when it came to write, and failed with "database is locked".
template <typename F>
auto in_transaction(Db& db, F&& body) -> decltype(body()) {
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return r.take_error();
  auto result = body();
  if (result.ok()) {
    if (auto c = db.exec("COMMIT"); !c) {
      if (db.in_transaction()) (void)db.exec("ROLLBACK");
      return c.take_error();
    }
    return result;
  }
  if (db.in_transaction()) (void)db.exec("ROLLBACK");
  return result;
}

}  // namespace vardel

#pragma once
// A thin RAII layer over the one SQLite connection: prepared statements bound positionally,
// a cache of the program's statements, batches, and a transaction helper that rolls back on
// any error.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vardel {

struct Null {};

// A prepared statement: either its own, finalized with the handle, or lent from the
// connection's cache, given back with the handle (reset, bindings cleared).
class Stmt {
 public:
  Stmt(Stmt&& o) noexcept
      : db_(o.db_), s_(std::exchange(o.s_, nullptr)), lent_(std::exchange(o.lent_, nullptr)) {}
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
  // Back to the start with no bindings, ready to run again. Answers the error of the last
  // step when that step failed (SQLite repeats it here).
  Result<void> reset();

  bool is_null(int col) const;
  // The column's storage class (SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB,
  // SQLITE_NULL).
  int type(int col) const;
  int64_t int64(int col) const;
  double real(int col) const;
  // The column as text; a BLOB or NULL answers an error naming the column.
  Result<std::string> text(int col) const;
  // The same without a copy: valid until the next step or reset.
  Result<std::string_view> text_view(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<int64_t> opt_int64(int col) const;
  std::string_view blob(int col) const;

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* s, bool* lent = nullptr) : db_(db), s_(s), lent_(lent) {}
  Error fail() const;
  sqlite3* db_;
  sqlite3_stmt* s_;
  bool* lent_;  // the cache's mark of a lent statement; null for a statement of its own
};

class Db {
 public:
  // Opens read-write, created when missing, URI names, no SQLite connection mutex (the
  // application's own lock serialises use), extended result codes, busy timeout 5000 ms.
  static Result<Db> open(const std::filesystem::path& file);

  Db(Db&& o) noexcept;
  Db& operator=(Db&& o) noexcept;
  ~Db();

  // A statement of its own, finalized with its handle: for what runs once (set-up steps,
  // fixtures).
  Result<Stmt> prepare(std::string_view sql);
  // The connection's statement for `sql`, prepared on its first use and kept as long as the
  // connection, keyed by the text: pass the program's own texts, never text built from
  // input. The handle lends it and gives it back reset, bindings cleared, so no statement
  // holds a read open between uses. A text whose statement is already lent (a nested use)
  // gets a statement of its own. The handle must go before the connection does.
  Result<Stmt> cached(std::string_view sql);
  // Runs every statement of a batch in order.
  Result<void> exec(std::string_view sql);

  // Binds and runs one cached statement to its end, discarding rows.
  template <typename... A>
  Result<void> run(std::string_view sql, A&&... args) {
    auto s = TRY(cached(sql));
    TRY(s.bind_all(std::forward<A>(args)...));
    while (TRY(s.step())) {
    }
    return s.reset();
  }
  // Runs a cached statement whose first row's first column is an integer (COUNT(*) and the
  // like).
  template <typename... A>
  Result<int64_t> scalar_int(std::string_view sql, A&&... args) {
    auto s = TRY(cached(sql));
    TRY(s.bind_all(std::forward<A>(args)...));
    int64_t value = TRY(s.step()) ? s.int64(0) : 0;
    TRY(s.reset());
    return value;
  }

  // Where `table` stands: equal stamps mean no row of it changed in between, through this
  // connection (counted as rows are written, rolled back or not) or by a commit of another
  // one (the database's data version). Counting starts at a table's first stamp.
  struct TableStamp {
    int64_t data_version = 0;
    uint64_t writes = 0;
    bool operator==(const TableStamp&) const = default;
  };
  Result<TableStamp> table_stamp(std::string_view table);

  // State a module keeps beside this connection (for example data derived from its rows),
  // made on first use and gone with the connection.
  template <typename T>
  T& attached() {
    std::shared_ptr<void>& slot = attachment(std::type_index(typeid(T)));
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  int64_t changes() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }
  std::string errmsg() const;

 private:
  struct Cache;
  explicit Db(sqlite3* db);
  void close();
  std::shared_ptr<void>& attachment(std::type_index type);
  sqlite3* db_;
  std::unique_ptr<Cache> cache_;
};

// Runs `body` inside a transaction ended by COMMIT. After any error (the body's or COMMIT's)
// ROLLBACK runs when the connection is still inside a transaction, and the error is answered.
// Every such body writes, so the transaction takes the write lock at BEGIN: that is where the
// busy timeout can wait for another process. A deferred transaction that had read first could
// not wait when it came to write, and failed with "database is locked".
template <typename F>
auto in_transaction(Db& db, F&& body) -> decltype(body()) {
  if (auto r = db.run("BEGIN IMMEDIATE"); !r) return r.take_error();
  auto result = body();
  if (result.ok()) {
    if (auto c = db.run("COMMIT"); !c) {
      if (db.in_transaction()) (void)db.exec("ROLLBACK");
      return c.take_error();
    }
    return result;
  }
  if (db.in_transaction()) (void)db.exec("ROLLBACK");
  return result;
}

}  // namespace vardel

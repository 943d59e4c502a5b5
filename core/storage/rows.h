#pragma once
// Column readers shared by the stores.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/db.h"

namespace vardel::store {

// A text column that may be NULL; a BLOB is refused as Stmt::text refuses it.
Result<std::optional<std::string>> nullable_text(const Stmt& row, int col);

// Integer and real columns that refuse a NULL where a value is required.
Result<int64_t> required_int(const Stmt& row, int col);
Result<double> required_real(const Stmt& row, int col);

// A stored JSON text as a value: null when the text is missing or is not JSON, so a damaged
// row still reads.
json stored_json(const std::optional<std::string>& text);

// Readers of the first column as text, and of the first two as a pair of texts.
Result<std::string> first_text(const Stmt& row);
Result<std::pair<std::string, std::string>> text_pair(const Stmt& row);

// What a row reader reads: the T of the Result<T> it answers for a row.
template <typename Read>
using RowType =
    std::remove_cvref_t<decltype(std::declval<std::invoke_result_t<Read, const Stmt&>>().value())>;

// Runs the cached statement `sql` with `params` and reads every row with `read`.
template <typename Read, typename... P>
Result<std::vector<RowType<Read>>> read_rows(Db& db, std::string_view sql, Read read,
                                             const P&... params) {
  auto stmt = TRY(db.cached(sql));
  TRY(stmt.bind_all(params...));
  std::vector<RowType<Read>> out;
  while (TRY(stmt.step())) out.push_back(TRY(read(std::as_const(stmt))));
  return out;
}

// The same for the first row only: none when there is no row.
template <typename Read, typename... P>
Result<std::optional<RowType<Read>>> read_row(Db& db, std::string_view sql, Read read,
                                              const P&... params) {
  auto stmt = TRY(db.cached(sql));
  TRY(stmt.bind_all(params...));
  if (!TRY(stmt.step())) return std::optional<RowType<Read>>();
  return std::optional<RowType<Read>>(TRY(read(std::as_const(stmt))));
}

// Rows of three texts read in place, handed over while the statement holds them: the views
// die with the next row. The visitor answers false to stop.
using TextRowVisitor =
    std::function<bool(std::string_view a, std::string_view b, std::string_view c)>;

// Runs `sql` (a statement of the program's own, no parameters) and hands each row's first
// three columns to `visit` until it stops or the rows end.
Result<void> visit_text_rows(Db& db, std::string_view sql, const TextRowVisitor& visit);

}  // namespace vardel::store

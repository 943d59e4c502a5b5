/*
 * Turns statement columns into values for the stores, each reader with its own answer to NULL:
 * none, an error or a JSON null. Failures pass up to the caller through TRY.
 */
#include "core/storage/rows.h"

namespace vardel::store {

Result<std::optional<std::string>> nullable_text(const Stmt& row, int col) {
  if (row.is_null(col)) return std::optional<std::string>();
  return std::optional<std::string>(TRY(row.text(col)));
}

Result<int64_t> required_int(const Stmt& row, int col) {
  // SQLite itself reads a NULL integer as 0, which would pass for a stored value, so NULL is
  // tested before the read.
  if (row.is_null(col)) return errorf("Invalid column type Null at index: {}", col);
  return row.int64(col);
}

Result<double> required_real(const Stmt& row, int col) {
  if (row.is_null(col)) return errorf("Invalid column type Null at index: {}", col);
  return row.real(col);
}

json stored_json(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  json v = parse_json_or_discarded(*text);
  if (v.is_discarded()) return nullptr;
  return v;
}

Result<std::string> first_text(const Stmt& row) {
  return row.text(0);
}

Result<std::pair<std::string, std::string>> text_pair(const Stmt& row) {
  return std::pair(TRY(row.text(0)), TRY(row.text(1)));
}

Result<void> visit_text_rows(Db& db, std::string_view sql, const TextRowVisitor& visit) {
  auto stmt = TRY(db.cached(sql));
  while (TRY(stmt.step())) {
    std::string_view a = TRY(stmt.text_view(0));
    std::string_view b = TRY(stmt.text_view(1));
    std::string_view c = TRY(stmt.text_view(2));
    // Stopping early is no error: the caller gets ok() whether the visitor or the rows ended the
    // loop.
    if (!visit(a, b, c)) break;
  }
  return ok();
}

}  // namespace vardel::store

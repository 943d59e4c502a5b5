#pragma once
// Column readers shared by the stores.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/json.h"

namespace vardel::store {

// A text column that may be NULL; a BLOB is refused as Stmt::text refuses it.
Result<std::optional<std::string>> nullable_text(const Stmt& row, int col);

// Integer and real columns that refuse a NULL where a value is required.
Result<int64_t> required_int(const Stmt& row, int col);
Result<double> required_real(const Stmt& row, int col);

// A stored JSON text as a value: null when the text is missing or is not JSON, so a damaged
// row still reads.
json stored_json(const std::optional<std::string>& text);

// Rows of three texts read in place, handed over while the statement holds them: the views
// die with the next row. The visitor answers false to stop.
using TextRowVisitor =
    std::function<bool(std::string_view a, std::string_view b, std::string_view c)>;

// Runs `sql` (a statement of the program's own, no parameters) and hands each row's first
// three columns to `visit` until it stops or the rows end.
Result<void> visit_text_rows(Db& db, std::string_view sql, const TextRowVisitor& visit);

}  // namespace vardel::store

#pragma once
// The database's format.
#include <string_view>

#include "core/db.h"

namespace vardel {

// The idempotent schema batch (pragmas, then every table, index, trigger and FTS table).
Result<void> apply_schema(Db& db);

// Adds a column unless the table has it; true when added. Only literals may be passed.
Result<bool> add_column_if_missing(Db& db, const char* table, const char* column, const char* type);

}  // namespace vardel

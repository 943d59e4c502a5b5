#pragma once
// The database's format and the shared maintenance statements on it.
#include <cstdint>
#include <string_view>

#include "core/db.h"

namespace vardel {

// First review state of a new idea: as if it had just been answered well once.
inline constexpr double kInitialStability = 3.173;
inline constexpr double kInitialDifficulty = 5.282434422319005;
inline constexpr int64_t kInitialReviewDelayMs = 259'200'000;  // 3 days

// The idempotent schema batch (pragmas, then every table, index, trigger and FTS table).
Result<void> apply_schema(Db& db);

// Adds a column unless the table has it; true when added. Only literals may be passed.
Result<bool> add_column_if_missing(Db& db, const char* table, const char* column, const char* type);

// Deletes the ideas that no session teaches any more, with their edges (reviews and
// node_sessions rows go by cascade; the review log stays).
Result<void> sweep_orphan_nodes(Db& db);

// The first review state of a node; a node that has one keeps it.
Result<void> insert_initial_review(Db& db, std::string_view node_id, int64_t created_at);

}  // namespace vardel

#pragma once
// Functions of our own for the full-text indexes, registered on the connection at start.
#include "core/db.h"

namespace vardel {

// Registers, for full-text queries:
//   hit_count(table): how many matches the query has in the current row;
//   first_hit_snippet(table, column, open, close, ellipsis, tokens): a snippet of the given
//     number of tokens that starts at the first match of the column, matches marked and
//     ellipses where text was left out, in time linear in the row (no scoring of windows).
Result<void> register_search_functions(Db& db);

// Above this many matches in one row, the database's own snippet (whose work grows with the
// square of the matches) gives way to first_hit_snippet. Ordinary messages stay well below it.
inline constexpr int kMaxScoredSnippetHits = 500;

}  // namespace vardel

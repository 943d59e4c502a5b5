/*
 * Adds two auxiliary functions to SQLite's FTS5 on one connection, which FTS5 then calls for a
 * query's current row. The snippet takes two passes: the match list gives the starting token and
 * the tokens to mark, then the column is tokenized again to turn token positions into byte ranges.
 * Window carries the state of that second pass from one token callback to the next.
 */
#include "core/fts.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace vardel {

namespace {

// FTS5 hands out its API only through SQL: the statement's step writes the pointer into the bound
// `api`. Without FTS5 the prepare fails, and a failed step leaves `api` null, so null covers both.
fts5_api* fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(s);
  sqlite3_finalize(s);
  return api;
}

// Counts the phrase matches of the row over all its columns.
void hit_count(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int,
               sqlite3_value**) {
  int n = 0;
  int rc = api->xInstCount(fts, &n);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(out, rc);
  sqlite3_result_int(out, n);
}

struct Window {
  int first = 0;  // token index of the window's first token
  int size = 0;
  int seen = 0;                            // tokens seen so far
  std::vector<std::pair<int, int>> spans;  // byte ranges of the window's tokens
};

// Colocated tokens, such as synonyms, share the position of the token before them; counting them
// would put the index out of step with the match offsets. With first 4 and size 3, tokens 4, 5 and
// 6 are kept and the last one ends the pass.
int collect_token(void* p, int flags, const char*, int, int start, int end) {
  auto* w = static_cast<Window*>(p);
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  int index = w->seen++;
  if (index >= w->first) w->spans.emplace_back(start, end);
  // Enough tokens: stop reading the rest of the text.
  return static_cast<int>(w->spans.size()) >= w->size ? SQLITE_DONE : SQLITE_OK;
}

const char* text_arg(sqlite3_value* v) {
  auto t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return t ? t : "";
}

void first_hit_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out,
                       int argc, sqlite3_value** argv) {
  // FTS5 takes the table argument for itself, so the six arguments written in SQL arrive as five.
  if (argc != 5) return sqlite3_result_error(out, "wrong number of arguments", -1);
  int column = sqlite3_value_int(argv[0]);
  std::string open = text_arg(argv[1]), close = text_arg(argv[2]), ellipsis = text_arg(argv[3]);
  int tokens = sqlite3_value_int(argv[4]);
  // The count becomes a vector size below, where a negative number would turn into a huge one.
  if (tokens < 1) tokens = 1;

  int hits = 0;
  int rc = api->xInstCount(fts, &hits);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(out, rc);
  // The first match of the column (matches come in no promised order).
  int first = -1;
  for (int i = 0; i < hits; ++i) {
    int phrase, col, offset;
    if ((rc = api->xInst(fts, i, &phrase, &col, &offset)) != SQLITE_OK)
      return sqlite3_result_error_code(out, rc);
    if (col == column && (first < 0 || offset < first)) first = offset;
  }
  // Without a match in this column the snippet starts at the text's beginning, with nothing
  // marked.
  if (first < 0) first = 0;
  std::vector<bool> marked(tokens, false);
  for (int i = 0; i < hits; ++i) {
    int phrase, col, offset;
    api->xInst(fts, i, &phrase, &col, &offset);
    // Offsets 9, 4 and 6 with three tokens give first 4 and mark slots 0 and 2; 9 lies beyond the
    // window.
    if (col == column && offset >= first && offset < first + tokens) marked[offset - first] = true;
  }

  const char* text = nullptr;
  int length = 0;
  if ((rc = api->xColumnText(fts, column, &text, &length)) != SQLITE_OK)
    return sqlite3_result_error_code(out, rc);
  Window w;
  w.first = first;
  w.size = tokens;
  rc = api->xTokenize(fts, text, length, &w, collect_token);
  // SQLITE_DONE is collect_token's own early stop, not a failure.
  if (rc != SQLITE_OK && rc != SQLITE_DONE) return sqlite3_result_error_code(out, rc);
  int total = 0;
  if (api->xColumnSize(fts, column, &total) != SQLITE_OK) total = 0;

  std::string snippet;
  if (first > 0) snippet += ellipsis;
  for (size_t i = 0; i < w.spans.size(); ++i) {
    auto [start, end] = w.spans[i];
    // The bytes between two tokens come from the original text, so spaces and punctuation survive
    // and stay outside the marks.
    if (i > 0) snippet.append(text + w.spans[i - 1].second, start - w.spans[i - 1].second);
    if (marked[i]) snippet += open;
    snippet.append(text + start, end - start);
    if (marked[i]) snippet += close;
  }
  // From token 4 with three tokens shown, a column of 10 gets the ellipsis and a column of 7 does
  // not.
  if (first + static_cast<int>(w.spans.size()) < total) snippet += ellipsis;
  // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because `snippet` dies on return.
  sqlite3_result_text(out, snippet.data(), static_cast<int>(snippet.size()), SQLITE_TRANSIENT);
}

}  // namespace

// The registration belongs to this connection, so another connection needs its own call before its
// queries use these names.
Result<void> register_search_functions(Db& db) {
  fts5_api* api = fts5_api_of(db.raw());
  if (!api) return error("full-text search is not available");
  if (api->xCreateFunction(api, "hit_count", nullptr, hit_count, nullptr) != SQLITE_OK ||
      api->xCreateFunction(api, "first_hit_snippet", nullptr, first_hit_snippet, nullptr) !=
          SQLITE_OK)
    return error(db.errmsg());
  return ok();
}

}  // namespace vardel

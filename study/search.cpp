// search: the quick search of the interface, four short lists from one consistent state.
#include "study/search.h"

#include <algorithm>

#include "base/unicode.h"
#include "core/app_state.h"
#include "core/fts.h"
#include "core/storage/documents.h"
#include "core/storage/graph.h"
#include "core/storage/messages.h"
#include "core/storage/sessions.h"
#include "study/commands.h"

namespace vardel {

namespace global_search {

namespace {

constexpr size_t kMaxSessionHits = 5;
constexpr size_t kMaxIdeaHits = 5;

char32_t fold_accent(char32_t c) {
  if (c >= U'\u00E0' && c <= U'\u00E4') return U'a';
  if (c == U'\u00E7') return U'c';
  if (c >= U'\u00E8' && c <= U'\u00EB') return U'e';
  if (c >= U'\u00EC' && c <= U'\u00EF') return U'i';
  if (c == U'\u00F1') return U'n';
  if (c >= U'\u00F2' && c <= U'\u00F6') return U'o';
  if (c >= U'\u00F9' && c <= U'\u00FC') return U'u';
  return c;
}

// The full lower-case mapping of one character taken alone (root locale), accent-folded.
void append_folded(std::string& out, char32_t c) {
  if (c < 0x100) {
    // Latin-1 answers without ICU: its capitals (not U+00D7, the multiplication sign) map one
    // to one onto the small letters 0x20 above; ß, µ and ÿ have no single-character change.
    bool capital = c >= 0xC0 && c <= 0xDE && c != 0xD7;
    append_utf8(out, fold_accent(capital ? c + 0x20 : c));
    return;
  }
  LowerScalar lower = lower_scalar(c);
  for (int i = 0; i < lower.count; ++i) append_utf8(out, fold_accent(lower.chars[i]));
}

// Appends the folded text to `out`. Each character folds on its own, so folding two texts
// one after the other gives the fold of the two joined.
void append_folded_text(std::string& out, std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
      ++at;
      continue;
    }
    Scalar c = scalar_at(text, at);
    if (c.value == U'\uFFFD' && c.length == 1) {
      out.push_back(text[at]);  // a malformed byte is kept, never matched by a word
    } else {
      append_folded(out, c.value);
    }
    at += c.length;
  }
}

}  // namespace

std::string fold_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_folded_text(out, text);
  return out;
}

std::vector<std::string> split_search_words(std::string_view text) {
  auto runs = alphanumeric_runs(text);
  return std::vector<std::string>(runs.begin(), runs.end());
}

std::vector<std::string> index_words(std::string_view text) {
  std::vector<std::string> kept;
  for (const std::string& w : split_search_words(text)) {
    if (kept.size() == kMaxIndexWords) break;
    std::string lower = to_lower(w);
    if (std::find(kept.begin(), kept.end(), lower) == kept.end()) kept.push_back(std::move(lower));
  }
  return kept;
}

std::string prefix_query(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += fts_phrase(w) + "*";
  }
  return out;
}

bool contains_all(std::string_view haystack, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
    return haystack.find(w) != std::string_view::npos;
  });
}

namespace {

// Where the scanned rows of (id, text a, text b) come from, newest first, and how one row's
// two texts are read again by its id.
struct ScannedTable {
  const char* table;
  Result<void> (*rows)(Db&, const store::TextRowVisitor&);
  Result<std::optional<std::pair<std::string, std::string>>> (*texts)(Db&, std::string_view id);
  const char* key_a;
  const char* key_b;
};

const ScannedTable kSessions{"sessions", store::visit_live_session_texts,
                             store::session_title_and_goal, "title", "goal"};
const ScannedTable kIdeas{"nodes", store::visit_idea_texts, store::idea_label_and_statement,
                          "label", "statement"};

// The folded "a b" of every scanned row in scan order, kept beside the connection until a row
// of the table changes: searches in between fold nothing and read only their hits.
struct FoldedRow {
  std::string id;
  std::string folded;
};
struct FoldedTable {
  bool filled = false;
  Db::TableStamp stamp;
  std::vector<FoldedRow> rows;
};
struct SearchFolds {
  FoldedTable sessions;
  FoldedTable ideas;
};

Result<const std::vector<FoldedRow>*> folded_rows(Db& db, const ScannedTable& from,
                                                  FoldedTable& kept) {
  // Stamped before reading, so a change while the rows are read shows at the next search.
  Db::TableStamp stamp = TRY(db.table_stamp(from.table));
  if (kept.filled && kept.stamp == stamp) return &kept.rows;
  kept.filled = false;
  kept.rows.clear();
  TRY(from.rows(db, [&](std::string_view id, std::string_view a, std::string_view b) {
    FoldedRow row{std::string(id), {}};
    row.folded.reserve(a.size() + 1 + b.size());
    append_folded_text(row.folded, a);
    row.folded += ' ';
    append_folded_text(row.folded, b);
    kept.rows.push_back(std::move(row));
    return true;
  }));
  kept.stamp = stamp;
  kept.filled = true;
  return &kept.rows;
}

// The first `limit` rows whose folded "a b" holds every match word.
Result<ordered_json> scan_for_words(Db& db, const ScannedTable& from, FoldedTable& kept,
                                    const std::vector<std::string>& words, size_t limit) {
  ordered_json hits = ordered_json::array();
  for (const FoldedRow& row : *TRY(folded_rows(db, from, kept))) {
    if (hits.size() == limit) break;
    if (!contains_all(row.folded, words)) continue;
    auto texts = TRY(from.texts(db, row.id));
    if (!texts) continue;  // cannot happen while the stamp holds
    ordered_json hit = ordered_json::object();
    hit["id"] = row.id;
    hit[from.key_a] = std::move(texts->first);
    hit[from.key_b] = std::move(texts->second);
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace

}  // namespace global_search

Result<ordered_json> search(AppState& state, Args& args) {
  std::string text = TRY(args.text("text"));
  // The lock comes first so that a poisoned database is reported even for a text without words.
  auto db = TRY(lock_db(state));
  std::vector<std::string> match_words =
      global_search::split_search_words(global_search::fold_search_text(text));
  std::vector<std::string> index_words = global_search::index_words(text);

  ordered_json out = ordered_json::object();
  if (index_words.empty()) {
    for (const char* list : {"sessions", "messages", "ideas", "passages"})
      out[list] = ordered_json::array();
    return out;
  }
  std::string query = global_search::prefix_query(index_words);
  auto& folds = db->attached<global_search::SearchFolds>();
  out["sessions"] = TRY(global_search::scan_for_words(*db, global_search::kSessions, folds.sessions,
                                                      match_words, global_search::kMaxSessionHits));
  out["messages"] = records_json(TRY(store::matching_messages(*db, query)));
  out["ideas"] = TRY(global_search::scan_for_words(*db, global_search::kIdeas, folds.ideas,
                                                   match_words, global_search::kMaxIdeaHits));
  out["passages"] = records_json(TRY(store::matching_passages(*db, query)));
  return out;
}

}  // namespace vardel

// doc_search: the passages of one document that best match a free text, through doc_fts.
#include "study/docs/search.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "core/app_state.h"
#include "core/storage/documents.h"
#include "study/commands.h"

namespace vardel {

namespace docs {

namespace {

// Compared byte for byte with the lower-cased word (UTF-8, composed form).
constexpr std::array<std::string_view, 86> kStopWords = {
    "que",      "para",     "com",     "uma",      "como",   "mais",  "por",        "dos",
    "das",      "nos",      "nas",     "não",      "sim",    "ser",   "são",        "foi",
    "tem",      "sua",      "seu",     "isso",     "esse",   "essa",  "este",       "esta",
    "qual",     "quais",    "quando",  "onde",     "porque", "pelo",  "pela",       "entre",
    "também",   "muito",    "sobre",   "ele",      "ela",    "eles",  "elas",       "você",
    "vou",      "vai",      "está",    "estou",    "então",  "assim", "aqui",       "quero",
    "entender", "aprender", "explica", "explicar", "agora",  "ainda", "cada",       "todo",
    "toda",     "num",      "numa",    "aos",      "the",    "and",   "for",        "with",
    "that",     "this",     "from",    "are",      "was",    "what",  "how",        "why",
    "you",      "your",     "about",   "into",     "want",   "learn", "understand", "explain",
    "can",      "not",      "but",     "its",      "has",    "have",
};

// Counted in characters, not bytes: "pé" takes 3 bytes but has 2 characters, and is dropped.
constexpr int64_t kMinWordChars = 3;

bool is_stop_word(std::string_view w) {
  return std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end();
}

}  // namespace

// "Quero entender a Fotossíntese e a fotossíntese" gives just "fotossíntese": the first two words
// are stop words, "a" and "e" are too short, and the repeat is skipped.
std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string_view run : alphanumeric_runs(text)) {
    // The limit counts kept words, so stop words and repeats do not use it up.
    if (kept.size() == kMaxSearchWords) break;
    // Lower-casing comes first because the stop-word and duplicate checks below compare exact
    // bytes.
    std::string word = to_lower(run);
    if (count_scalars(word) < kMinWordChars || is_stop_word(word)) continue;
    if (std::find(kept.begin(), kept.end(), word) != kept.end()) continue;
    kept.push_back(std::move(word));
  }
  return kept;
}

// The words are joined with OR, so a passage holding just one of them already matches. An empty
// list would give an empty expression; doc_search returns before that can happen.
std::string match_expression(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += " OR ";
    out += fts_phrase(w);
  }
  return out;
}

}  // namespace docs

Result<ordered_json> doc_search(AppState& state, Args& args) {
  constexpr int64_t kMaxRows = 20;
  std::string id = TRY(args.text("id"));
  std::string text = TRY(args.text("text"));
  // Out-of-range limits are moved to the nearest bound instead of refused: 0 becomes 1 and 100
  // becomes 20.
  int64_t limit = std::clamp<int64_t>(TRY(args.integer("limit")), 1, kMaxRows);

  std::vector<std::string> words = docs::search_words(text);
  // A text made up only of short or stop words is not an error; it finds nothing, and the database
  // is not touched.
  if (words.empty()) return ordered_json::array();
  std::string expression = docs::match_expression(words);

  // The lock is taken only now, once the words and the expression are ready, so it covers just the
  // query and the conversion of its rows.
  auto db = TRY(lock_db(state));
  return records_json(TRY(store::search_document(*db, id, expression, limit)));
}

}  // namespace vardel

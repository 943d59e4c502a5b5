// The library's document records: list, fetch, rename, delete, and page texts for the tutor.
#include "study/documents.h"

#include <algorithm>

#include "base/arith.h"
#include "base/unicode.h"
#include "core/app_state.h"
#include "core/storage/documents.h"
#include "study/commands.h"

namespace vardel {

namespace docs {

namespace {

// The ranges are spelled out in ASCII, so the answer does not depend on the locale and a negative
// char is simply not a digit.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An empty run would pass, so the length has to be settled first, as the switch in is_document_id
// does.
bool is_hex_run(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_hex);
}

// The groups 8-4-4-4-12 put the hyphens at 8, 13, 18 and 23: eight digits fill 0 to 7, the next
// four fill 9 to 12, and so on. A hyphen anywhere else fails as a non-digit.
bool is_hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

}  // namespace

// The length alone picks the form to test: 38 is the 36-character form plus two braces, 45 is the
// same form after the nine characters of "urn:uuid:".
bool is_document_id(std::string_view id) {
  switch (id.size()) {
    case 32:
      return is_hex_run(id);
    case 36:
      return is_hyphenated(id);
    case 38:
      return id.front() == '{' && id.back() == '}' && is_hyphenated(id.substr(1, 36));
    case 45:
      return equals_ignoring_ascii_case(id.substr(0, 9), "urn:uuid:") &&
             is_hyphenated(id.substr(9));
    default:
      return false;
  }
}

std::filesystem::path pdf_path(const std::filesystem::path& docs_dir, std::string_view id) {
  return docs_dir / (std::string(id) + ".pdf");
}

}  // namespace docs

Result<ordered_json> docs_list(AppState& state, Args&) {
  auto db = TRY(lock_db(state));
  return records_json(TRY(store::all_documents(*db)));
}

Result<ordered_json> doc_get(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  auto doc = TRY(store::find_document(*db, id));
  return ordered_json(doc);
}

Result<json> doc_rename(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  std::string title = TRY(args.text("title"));
  auto db = TRY(lock_db(state));
  // Surrounding white space is cut as in doc_create, so both ways of setting a title store it
  // alike.
  TRY(store::rename_document(*db, id, trim_white_space(title)));
  return json(nullptr);
}

Result<json> doc_delete(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  {
    auto db = TRY(lock_db(state));
    // The record goes first: if this fails, the command returns here and the PDF stays with its
    // record. The inner block then frees the database before the disk is touched.
    TRY(store::delete_document(*db, id));
  }
  // pdf_path puts the id into a file name unchecked, so this test must stay ahead of the removal.
  if (!docs::is_document_id(id)) return error("invalid document id");
  std::error_code ignored;  // a file that never arrived is not an error
  std::filesystem::remove(docs::pdf_path(state.docs_dir, id), ignored);
  return json(nullptr);
}

Result<ordered_json> doc_pages(AppState& state, Args& args) {
  // At most 12 pages per call; the upper bound saturates near the largest page number.
  constexpr int64_t kMaxSpan = 11;
  std::string id = TRY(args.text("id"));
  int64_t from = std::max<int64_t>(TRY(args.integer("from")), 1);
  // Asking for 5 to 40 gives 5 to 16, and a `to` below `from` gives the single page `from`. The
  // saturating sum keeps the upper bound from falling below `from`, which std::clamp requires.
  int64_t to = std::clamp(TRY(args.integer("to")), from, sat_add(from, kMaxSpan));
  auto db = TRY(lock_db(state));
  return records_json(TRY(store::page_texts(*db, id, from, to)));
}

}  // namespace vardel

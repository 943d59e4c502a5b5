// The library's document records: list, fetch, rename, delete, and page texts for the tutor.
#include "study/docs_store.h"

#include <algorithm>

#include "core/app_state.h"
#include "core/arith.h"
#include "core/unicode.h"
#include "study/commands.h"

namespace vardel {

namespace docs {

ordered_json document_json(const Document& d) {
  ordered_json out = ordered_json::object();
  out["id"] = d.id;
  out["title"] = d.title;
  out["file_name"] = d.file_name;
  out["pages"] = d.pages;
  out["chars"] = d.chars;
  out["outline"] = ordered_json(d.outline);
  out["created_at"] = d.created_at;
  return out;
}

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hex_run(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_hex);
}

bool is_hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// Column order shared by every statement that reads documents.
Result<Document> read_document(const Stmt& row) {
  Document d;
  d.id = TRY(row.text(0));
  d.title = TRY(row.text(1));
  d.file_name = TRY(row.text(2));
  d.pages = row.int64(3);
  d.chars = row.int64(4);
  // An outline text that does not parse (a damaged row) still lists the document.
  d.outline = parse_json_or_discarded(TRY(row.text(5)));
  if (d.outline.is_discarded()) d.outline = json::array();
  d.created_at = row.int64(6);
  return d;
}

}  // namespace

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
  auto stmt = TRY(
      db->cached("SELECT id, title, file_name, pages, chars, outline, created_at FROM documents "
                 "ORDER BY created_at DESC"));
  ordered_json out = ordered_json::array();
  while (TRY(stmt.step())) out.push_back(docs::document_json(TRY(docs::read_document(stmt))));
  return out;
}

Result<ordered_json> doc_get(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  auto stmt = TRY(
      db->cached("SELECT id, title, file_name, pages, chars, outline, created_at FROM documents "
                 "WHERE id = ?1"));
  TRY(stmt.bind_all(id));
  if (!TRY(stmt.step())) return ordered_json(nullptr);
  return docs::document_json(TRY(docs::read_document(stmt)));
}

Result<json> doc_rename(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  std::string title = TRY(args.text("title"));
  std::string_view trimmed = trim_white_space(title);
  auto db = TRY(lock_db(state));
  TRY(db->run("UPDATE documents SET title = ?2 WHERE id = ?1", id, trimmed));
  return json(nullptr);
}

Result<json> doc_delete(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  {
    // Pages and chunks follow by cascade; the chunks leave the search index by trigger.
    auto db = TRY(lock_db(state));
    TRY(db->run("DELETE FROM documents WHERE id = ?1", id));
  }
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
  int64_t to = std::clamp(TRY(args.integer("to")), from, sat_add(from, kMaxSpan));
  auto db = TRY(lock_db(state));
  auto stmt = TRY(
      db->cached("SELECT page, text FROM doc_pages WHERE doc_id = ?1 AND page BETWEEN ?2 AND ?3 "
                 "ORDER BY page"));
  TRY(stmt.bind_all(id, from, to));
  ordered_json out = ordered_json::array();
  while (TRY(stmt.step())) {
    int64_t page = stmt.int64(0);
    out.push_back(
        ordered_json{{"page_start", page}, {"page_end", page}, {"text", TRY(stmt.text(1))}});
  }
  return out;
}

}  // namespace vardel

#pragma once
// The library's tables: documents, their page texts (doc_pages) and the passages of the search
// index (doc_chunks, indexed in doc_fts by trigger).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/db.h"

namespace vardel::store {

struct Document {
  std::string id;
  std::string title;
  std::string file_name;
  int64_t pages = 0;
  int64_t chars = 0;  // Unicode scalar values over all page texts
  json outline;       // stored and answered without being looked into
  int64_t created_at = 0;
};

// The Document record, members in declared order; the outline keeps its keys sorted.
RECORD_JSON(Document, id, title, file_name, pages, chars, outline, created_at)

// A stretch of a document's text: one page, or a search passage over one or more pages.
struct Passage {
  std::string text;
  int64_t page_start = 0;  // 1-based, inclusive
  int64_t page_end = 0;
};

// The Passage record: page_start, page_end, text.
RECORD_JSON(Passage, page_start, page_end, text)

// The document with its page texts (page 1 first) and its search passages. The caller holds
// the transaction.
Result<void> insert_document(Db& db, const Document& d, const std::vector<std::string>& pages,
                             const std::vector<Passage>& chunks);

// An import is unfinished from its record until its PDF is in place: the mark is written in the
// record's transaction and cleared once the file has arrived. Documents of earlier versions
// carry no mark and count as finished.
Result<void> mark_import_unfinished(Db& db, std::string_view id);
Result<void> finish_import(Db& db, std::string_view id);
Result<std::vector<std::string>> unfinished_imports(Db& db);

// Every document, newest first.
Result<std::vector<Document>> all_documents(Db& db);
Result<std::optional<Document>> find_document(Db& db, std::string_view id);
Result<void> rename_document(Db& db, std::string_view id, std::string_view title);
// The document with its pages and passages (by cascade; the passages leave the index by
// trigger).
Result<void> delete_document(Db& db, std::string_view id);

// The texts of pages `from` to `to` that exist, one passage a page, in page order.
Result<std::vector<Passage>> page_texts(Db& db, std::string_view id, int64_t from, int64_t to);

// The document's passages that best match a full-text expression, at most `limit`.
Result<std::vector<Passage>> search_document(Db& db, std::string_view id,
                                             std::string_view expression, int64_t limit);

// A passage the global search found, with a snippet whose matches sit between the control
// characters 2 and 3.
struct PassageHit {
  std::string doc_id;
  std::string doc_title;
  int64_t page = 0;  // where the passage starts
  std::string snippet;
};

RECORD_JSON(PassageHit, doc_id, doc_title, page, snippet)

// The five best passages of all documents for a full-text query.
Result<std::vector<PassageHit>> matching_passages(Db& db, std::string_view query);

}  // namespace vardel::store

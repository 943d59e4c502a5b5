/*
 * Stores imported documents in SQLite and reads them back, as whole records, page texts or search
 * passages. insert_document writes the record with its pages and passages; mark_import_unfinished
 * and finish_import bracket the wait for the PDF, and start-up code settles the marks that remain
 * by finishing or deleting the import. The queries go through shared row readers that pick columns
 * by position, so a SELECT and its reader must change together. No function here opens a
 * transaction, so a caller that needs several writes to stand or fall together holds one.
 */
#include "core/storage/documents.h"

#include "core/storage/rows.h"

namespace vardel::store {

namespace {

// A row of kAllDocuments or kDocumentById, which select the same columns.
Result<Document> read_document(const Stmt& row) {
  Document d;
  d.id = TRY(row.text(0));
  d.title = TRY(row.text(1));
  d.file_name = TRY(row.text(2));
  d.pages = row.int64(3);
  d.chars = row.int64(4);
  // An outline text that does not parse (a damaged row) still lists the document.
  d.outline = parse_json_or_discarded(TRY(row.text(5)));
  // The empty array replaces the value in memory only; the row keeps its damaged text.
  if (d.outline.is_discarded()) d.outline = json::array();
  d.created_at = row.int64(6);
  return d;
}

// A row of (page_start, page_end, text).
Result<Passage> read_passage(const Stmt& row) {
  // Passage declares its text first while the queries select it last, hence the column order 2, 0,
  // 1.
  return Passage{TRY(row.text(2)), row.int64(0), row.int64(1)};
}

// Column 2 is the passage's first page, so a hit in a passage over pages 3 to 5 answers page 3
// even if the match is on page 5.
Result<PassageHit> read_passage_hit(const Stmt& row) {
  return PassageHit{TRY(row.text(0)), TRY(row.text(1)), row.int64(2), TRY(row.text(3))};
}

}  // namespace

constexpr const char* kInsertDocument =
    "INSERT INTO documents(id, title, file_name, pages, chars, outline, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kInsertPage = "INSERT INTO doc_pages(doc_id, page, text) VALUES (?1, ?2, ?3)";
// Each chunk also enters doc_fts through the table's insert trigger.
constexpr const char* kInsertChunk =
    "INSERT INTO doc_chunks(doc_id, page_start, page_end, text) VALUES (?1, ?2, ?3, ?4)";

// The document's row goes in first because pages and passages refer to its id. A failing insert
// returns at once and leaves the earlier rows to the caller's rollback.
Result<void> insert_document(Db& db, const Document& d, const std::vector<std::string>& pages,
                             const std::vector<Passage>& chunks) {
  TRY(db.run(kInsertDocument, d.id, d.title, d.file_name, d.pages, d.chars, dump_json(d.outline),
             d.created_at));
  int64_t n = 0;
  // Page numbers come from the position in `pages`: {"a", "", "c"} is stored as pages 1, 2 and 3.
  // A blank page therefore needs its empty string, or the pages after it would move down by one.
  for (const std::string& text : pages) TRY(db.run(kInsertPage, d.id, ++n, text));
  for (const Passage& c : chunks) TRY(db.run(kInsertChunk, d.id, c.page_start, c.page_end, c.text));
  return ok();
}

constexpr const char* kMarkImportUnfinished = "INSERT INTO unfinished_imports(doc_id) VALUES (?1)";

// Written outside the record's transaction, a stop between the two could leave a document without
// file or mark, which start-up would take for finished.
Result<void> mark_import_unfinished(Db& db, std::string_view id) {
  return db.run(kMarkImportUnfinished, id);
}

constexpr const char* kFinishImport = "DELETE FROM unfinished_imports WHERE doc_id = ?1";

Result<void> finish_import(Db& db, std::string_view id) {
  return db.run(kFinishImport, id);
}

constexpr const char* kUnfinishedImports = "SELECT doc_id FROM unfinished_imports";

Result<std::vector<std::string>> unfinished_imports(Db& db) {
  return read_rows(db, kUnfinishedImports, first_text);
}

constexpr const char* kAllDocuments =
    "SELECT id, title, file_name, pages, chars, outline, created_at FROM documents "
    "ORDER BY created_at DESC";

Result<std::vector<Document>> all_documents(Db& db) {
  return read_rows(db, kAllDocuments, read_document);
}

constexpr const char* kDocumentById =
    "SELECT id, title, file_name, pages, chars, outline, created_at FROM documents WHERE id = ?1";

Result<std::optional<Document>> find_document(Db& db, std::string_view id) {
  return read_row(db, kDocumentById, read_document, id);
}

constexpr const char* kRenameDocument = "UPDATE documents SET title = ?2 WHERE id = ?1";

Result<void> rename_document(Db& db, std::string_view id, std::string_view title) {
  return db.run(kRenameDocument, id, title);
}

constexpr const char* kDeleteDocument = "DELETE FROM documents WHERE id = ?1";

// Touches the database only; a PDF in the docs folder is left to the caller.
Result<void> delete_document(Db& db, std::string_view id) {
  return db.run(kDeleteDocument, id);
}

// The page is selected twice so that read_passage fills page_start and page_end with the same
// number. BETWEEN includes both ends, and a `from` above `to` matches nothing.
constexpr const char* kPageTexts =
    "SELECT page, page, text FROM doc_pages WHERE doc_id = ?1 AND page BETWEEN ?2 AND ?3 "
    "ORDER BY page";

Result<std::vector<Passage>> page_texts(Db& db, std::string_view id, int64_t from, int64_t to) {
  return read_rows(db, kPageTexts, read_passage, id, from, to);
}

// bm25 gives better matches lower numbers, so the ascending order puts the best first. The limit
// applies after the filter on doc_id, so hits in other documents use up none of it.
constexpr const char* kSearchDocument =
    "SELECT c.page_start, c.page_end, c.text\n"
    "    FROM doc_fts JOIN doc_chunks c ON c.id = doc_fts.rowid\n"
    "    WHERE doc_fts MATCH ?2 AND c.doc_id = ?1\n"
    "    ORDER BY bm25(doc_fts) LIMIT ?3";

Result<std::vector<Passage>> search_document(Db& db, std::string_view id,
                                             std::string_view expression, int64_t limit) {
  return read_rows(db, kSearchDocument, read_passage, id, expression, limit);
}

// Ordered by FTS5's rank pinned to bm25, as the message search is (see kMatchingMessages).
constexpr const char* kMatchingPassages =
    "SELECT c.doc_id, d.title, c.page_start, snippet(doc_fts, 0, char(2), char(3), '…', 16)\n"
    "    FROM doc_fts JOIN doc_chunks c ON c.id = doc_fts.rowid "
    "JOIN documents d ON d.id = c.doc_id\n"
    "    WHERE doc_fts MATCH ?1 AND rank MATCH 'bm25()'\n"
    "    ORDER BY rank LIMIT 5";

// `query` is FTS5 query syntax, and text that breaks it makes the search fail. The limit of five
// counts passages, so one document can fill the whole answer.
Result<std::vector<PassageHit>> matching_passages(Db& db, std::string_view query) {
  return read_rows(db, kMatchingPassages, read_passage_hit, query);
}

}  // namespace vardel::store

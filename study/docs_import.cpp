// doc_create: a document enters the library with its page texts and its search chunks, all in
// one transaction. The PDF itself arrives later through doc_file_put.
#include <exception>

#include "core/app_state.h"
#include "core/decode.h"
#include "core/unicode.h"
#include "platform/os/clock.h"
#include "study/commands.h"
#include "study/docs_chunking.h"
#include "study/docs_store.h"

namespace vardel {

namespace {

struct DocInput {
  std::string title;
  std::string file_name;
  std::vector<std::string> pages;  // page 1 first; a page may be empty
  json outline;
};

Result<DocInput> decode_doc_input(const json& v) {
  auto r = TRY(RecordReader::open(v, "DocInput", {"title", "file_name", "pages", "outline"}));
  DocInput in;
  in.title = TRY(r.text("title"));
  in.file_name = TRY(r.text("file_name"));
  in.pages = TRY(read_list<std::string>(*TRY(r.require("pages")), read_text));
  in.outline = *TRY(r.require("outline"));
  return in;
}

Result<void> store_document(Db& db, const docs::Document& d, const std::vector<std::string>& pages,
                            const std::vector<docs::Chunk>& chunks) {
  TRY(
      db.run("INSERT INTO documents(id, title, file_name, pages, chars, outline, created_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
             d.id, d.title, d.file_name, d.pages, d.chars, dump_json(d.outline), d.created_at));

  auto page = TRY(db.cached("INSERT INTO doc_pages(doc_id, page, text) VALUES (?1, ?2, ?3)"));
  int64_t n = 0;
  for (const std::string& text : pages) {
    TRY(page.bind_all(d.id, ++n, text));
    TRY(page.step());
    TRY(page.reset());
  }

  // Each chunk also enters doc_fts through the table's insert trigger.
  auto chunk = TRY(db.cached(
      "INSERT INTO doc_chunks(doc_id, page_start, page_end, text) VALUES (?1, ?2, ?3, ?4)"));
  for (const docs::Chunk& c : chunks) {
    TRY(chunk.bind_all(d.id, c.page_start, c.page_end, c.text));
    TRY(chunk.step());
    TRY(chunk.reset());
  }
  return ok();
}

}  // namespace

Result<ordered_json> doc_create(AppState& state, Args& args) {
  DocInput in = TRY(args.record("input", decode_doc_input));

  docs::Document d;
  d.id = TRY(uuid_v4(*state.services.random));
  d.title = std::string(trim_white_space(in.title));
  d.file_name = std::move(in.file_name);
  d.pages = static_cast<int64_t>(in.pages.size());
  for (const std::string& page : in.pages) d.chars += count_scalars(page);
  d.created_at = state.services.clock->now_ms();
  d.outline = std::move(in.outline);

  // The text is cut before the lock: only the inserts hold the database.
  std::vector<docs::Chunk> chunks = docs::chunk_pages(in.pages);

  {
    auto db = TRY(lock_db(state));
    TRY(in_transaction(*db, [&] { return store_document(*db, d, in.pages, chunks); }));
  }
  return docs::document_json(d);
}

}  // namespace vardel

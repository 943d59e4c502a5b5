// doc_create: a document enters the library with its page texts and its search chunks, all in
// one transaction. The PDF itself arrives later through doc_file_put.
#include <exception>

#include "base/unicode.h"
#include "core/app_state.h"
#include "core/decode.h"
#include "core/services.h"
#include "core/storage/documents.h"
#include "study/commands.h"
#include "study/docs/chunking.h"
#include "study/documents.h"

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

}  // namespace

Result<ordered_json> doc_create(AppState& state, Args& args) {
  DocInput in = TRY(args.record("input", decode_doc_input));
  // A PDF without a single page has nothing to read or show.
  if (in.pages.empty()) return error(docs::kNoTextRefusal);

  store::Document d;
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
    TRY(in_transaction(*db, [&]() -> Result<void> {
      TRY(store::insert_document(*db, d, in.pages, chunks));
      // Until doc_file_put brings the PDF: an import cut off before it is undone at the next
      // start.
      return store::mark_import_unfinished(*db, d.id);
    }));
  }
  return ordered_json(std::move(d));
}

}  // namespace vardel

#pragma once
// The document record as the library answers it, and the file of its PDF.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vardel::docs {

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
ordered_json document_json(const Document& d);

// A UUID written in one of its four forms (32 digits, 8-4-4-4-12, in braces, urn:uuid:),
// hexadecimal digits in either case. None of them can hold a path separator or a dot, which is
// what keeps a document's file inside the documents folder.
bool is_document_id(std::string_view id);

// The PDF of a document: `<docs_dir>/<id>.pdf`, with the id as received. Only for ids that
// passed is_document_id.
std::filesystem::path pdf_path(const std::filesystem::path& docs_dir, std::string_view id);

}  // namespace vardel::docs

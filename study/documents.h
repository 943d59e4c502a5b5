#pragma once
// Where a document's PDF is kept.
#include <filesystem>
#include <string_view>

namespace vardel::docs {

// The answer to a PDF with nothing to read: the library's words for a file without text.
inline constexpr const char* kNoTextRefusal =
    "Quase sem texto: parece um PDF escaneado, então o tutor não consegue ler o conteúdo.";

// A UUID written in one of its four forms (32 digits, 8-4-4-4-12, in braces, urn:uuid:),
// hexadecimal digits in either case. None of them can hold a path separator or a dot, which is
// what keeps a document's file inside the documents folder.
bool is_document_id(std::string_view id);

// The PDF of a document: `<docs_dir>/<id>.pdf`, with the id as received. Only for ids that
// passed is_document_id.
std::filesystem::path pdf_path(const std::filesystem::path& docs_dir, std::string_view id);

}  // namespace vardel::docs

#pragma once
// Cutting page texts into the passages of the document search index. All lengths are UTF-8
// byte lengths.
#include <cstdint>
#include <string>
#include <vector>

#include "core/storage/documents.h"

namespace vardel::docs {

// A passage of the search index: its text and the pages it spans.
using Chunk = store::Passage;

// Paragraphs (parts between blank lines, trimmed) are joined while their lengths, separators
// excluded, stay within 1,100 bytes; a paragraph above 2,200 bytes is cut into heads of at most
// 1,100 bytes, preferring a sentence end; a page's tail of up to 365 bytes is carried on to the
// next page. Never splits a UTF-8 character; linear in the text's length.
std::vector<Chunk> chunk_pages(const std::vector<std::string>& pages);

}  // namespace vardel::docs

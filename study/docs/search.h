#pragma once
// Turning a free text into the full-text query of one document's passages.
#include <string>
#include <string_view>
#include <vector>

namespace vardel::docs {

// At most this many words go into one query.
inline constexpr size_t kMaxSearchWords = 32;

// The distinctive words of `text` in order of appearance: alphanumeric runs, fully lower-cased
// (accents kept), at least 3 characters, not a stop word, each once; reading stops at the 32nd.
std::vector<std::string> search_words(std::string_view text);

// The words as quoted FTS5 phrases joined by OR. Quoting makes every word a literal phrase, so
// no learner text can become query syntax.
std::string match_expression(const std::vector<std::string>& words);

}  // namespace vardel::docs

#pragma once
// The word rules of the global search: an accent-insensitive substring matcher for sessions
// and ideas, and prefix phrases for the full-text indexes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vardel::global_search {

// At most this many distinct words constrain the full-text lists.
inline constexpr size_t kMaxIndexWords = 12;

// Each character lower-cased on its own (full mapping), then the Portuguese accents of
// Latin-1 folded to their plain letter; nothing else changes. Bytes that are not UTF-8 stay.
std::string fold_search_text(std::string_view text);

// The maximal runs of alphanumeric characters (Alphabetic, Nd, Nl, No), in order.
std::vector<std::string> split_search_words(std::string_view text);

// The words of the raw text, each lower-cased as a whole, each once, the first 12 only.
std::vector<std::string> index_words(std::string_view text);

// Every word as a quoted prefix phrase ("w"*), joined by blanks: all are required. Quoting
// keeps learner text literal; it can never become query syntax.
std::string prefix_query(const std::vector<std::string>& words);

// True when every word occurs in `haystack` byte for byte (inside longer words too).
bool contains_all(std::string_view haystack, const std::vector<std::string>& words);

}  // namespace vardel::global_search

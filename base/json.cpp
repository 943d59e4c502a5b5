#include "base/json.h"

namespace vardel {

bool json_text_within_depth(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

namespace {

template <typename J>
Result<J> parse_bounded(std::string_view text, int limit) {
  if (!json_text_within_depth(text, limit))
    return errorf("JSON nested deeper than {} levels", limit);
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return error(e.what());
  }
}

template <typename J>
J parse_bounded_or_discarded(std::string_view text) {
  if (!json_text_within_depth(text, kJsonDepthLimit)) return J(J::value_t::discarded);
  return J::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace

Result<json> parse_json(std::string_view text, int limit) {
  return parse_bounded<json>(text, limit);
}
json parse_json_or_discarded(std::string_view text) {
  return parse_bounded_or_discarded<json>(text);
}
ordered_json parse_ordered_json_or_discarded(std::string_view text) {
  return parse_bounded_or_discarded<ordered_json>(text);
}

}  // namespace vardel

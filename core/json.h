#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vardel {

// Free-form values: objects keep their members sorted in byte order.
using json = nlohmann::json;
// Records with fixed members keep their declared member order.
using ordered_json = nlohmann::ordered_json;

// Compact text that never throws: invalid UTF-8 (for example read back from the database)
// is replaced rather than aborting the answer.
inline std::string dump_json(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}
inline std::string dump_json(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Parses text; anything that is not exactly one JSON value (white space around it allowed)
// answers a discarded value.
inline json parse_json_or_discarded(std::string_view text) {
  return json::parse(text.begin(), text.end(), nullptr, false);
}

// The text at "/error/message" of an error body ({"error": {"message": "..."}}), when it is
// a string.
template <typename J>
std::optional<std::string> error_message(const J& body) {
  if (!body.is_object()) return std::nullopt;
  auto e = body.find("error");
  if (e == body.end() || !e->is_object()) return std::nullopt;
  auto m = e->find("message");
  if (m == e->end() || !m->is_string()) return std::nullopt;
  return m->template get<std::string>();
}

}  // namespace vardel

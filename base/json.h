#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vardel {

// Free-form values: objects keep their members sorted in byte order.
using json = nlohmann::json;
// Records with fixed members keep their declared member order.
using ordered_json = nlohmann::ordered_json;

// Defines how a record is answered: an object of the members listed, in that order (the
// declared one), each under its own name. RECORD_JSON(Edge, src, dst) makes ordered_json(edge)
// {"src": …, "dst": …}; an empty optional member is written as null. A record converted as an
// rvalue gives its members up instead of copying them.
#define RECORD_JSON_COPY(member) nlohmann_json_j[#member] = nlohmann_json_t.member;
#define RECORD_JSON_MOVE(member) nlohmann_json_j[#member] = std::move(nlohmann_json_t.member);
#define RECORD_JSON(Type, ...)                                                                \
  inline void to_json(::vardel::ordered_json& nlohmann_json_j, const Type& nlohmann_json_t) { \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(RECORD_JSON_COPY, __VA_ARGS__))                  \
  }                                                                                           \
  inline void to_json(::vardel::ordered_json& nlohmann_json_j, Type&& nlohmann_json_t) {      \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(RECORD_JSON_MOVE, __VA_ARGS__))                  \
  }

// Records as an array, each moved in (converting the vector itself would copy every member).
template <typename T>
ordered_json records_json(std::vector<T>&& records) {
  ordered_json out = ordered_json::array();
  out.get_ref<ordered_json::array_t&>().reserve(records.size());
  for (T& r : records) out.push_back(ordered_json(std::move(r)));
  return out;
}

// How deep arrays and objects may nest in JSON taken from outside: command arguments, values
// stored and read back, server replies. Copying, comparing and writing a value recurse once
// per level, so a value nested thousands of levels deep would overflow a thread's stack; real
// values (message bodies, plans, document outlines, account records) stay within a few dozen
// levels. At this depth a copy uses well under a megabyte of stack even in sanitizer builds,
// and the database's own JSON functions can still read every value stored.
inline constexpr int kJsonDepthLimit = 256;

// True when no array or object of `text` nests deeper than `limit`. A linear scan that skips
// strings; the text need not be valid JSON.
bool json_text_within_depth(std::string_view text, int limit = kJsonDepthLimit);

// Exactly one JSON value (white space around it allowed), nested at most `limit` levels:
// deeper text is refused before it is parsed, with "JSON nested deeper than {limit} levels";
// other text answers the parser's message.
Result<json> parse_json(std::string_view text, int limit = kJsonDepthLimit);

// The members given more than once inside the objects of one parsed value. The value keeps
// the last of the repeated members, like any JSON object here; a record decoded from it
// refuses the repeat instead (see RecordReader). Objects are told apart by identity, so the
// notes hold for the parsed value itself, moved as a whole but neither copied nor changed.
class RepeatedMembers {
 public:
  // The names repeated in `object`, in the order their repeats came; empty when none.
  std::span<const std::string> in(const json& object) const;
  bool empty() const { return names_.empty(); }

 private:
  friend class RepeatNotingBuilder;
  std::unordered_map<const json::object_t*, std::vector<std::string>> names_;
};

struct ParsedJson {
  json value;
  RepeatedMembers repeated;
};

// As parse_json, noting the members repeated inside each object.
Result<ParsedJson> parse_json_noting_repeats(std::string_view text, int limit = kJsonDepthLimit);

// As parse_json; anything refused answers a discarded value.
json parse_json_or_discarded(std::string_view text);
ordered_json parse_ordered_json_or_discarded(std::string_view text);

// Compact text that never throws: invalid UTF-8 (for example read back from the database)
// is replaced rather than aborting the answer.
inline std::string dump_json(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}
inline std::string dump_json(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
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

namespace nlohmann {

// An optional value is null when empty.
template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename J>
  static void to_json(J& j, const std::optional<T>& v) {
    if (v)
      j = *v;
    else
      j = nullptr;
  }
  template <typename J>
  static void to_json(J& j, std::optional<T>&& v) {
    if (v)
      j = std::move(*v);
    else
      j = nullptr;
  }
};

}  // namespace nlohmann

#pragma once
// Reading JSON values into records, with the JSON reader's own message forms:
// "invalid type: {}, expected {}", "invalid value: {}, expected {}", "invalid length {}, expected
// {}", "missing field `{}`", "duplicate field `{}`". Records are accepted as an object or as an
// array of their members in declared order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vardel {

// How an unexpected value is named: "string \"3\"", "integer `300`", "floating point `90.5`",
// "boolean `true`", "null", "sequence", "map".
std::string describe_json(const json& v);
Error invalid_type(const json& v, std::string_view expected);

Result<std::string> read_text(const json& v);                     // expected "a string"
Result<std::optional<std::string>> read_opt_text(const json& v);  // null → none
Result<int64_t> read_i64(const json& v);                          // a JSON integer in i64 range
Result<double> read_f64(const json& v);                           // any JSON number
Result<bool> read_bool(const json& v);

// The members that the parse of the value being decoded saw repeated, for the records read on
// this thread while the scope lives. The decoders take plain values, which keep only the last
// of a repeated member; the parse's notes travel beside them (scopes nest).
class RepeatedMembersScope {
 public:
  explicit RepeatedMembersScope(const RepeatedMembers& repeated);
  ~RepeatedMembersScope();
  RepeatedMembersScope(const RepeatedMembersScope&) = delete;
  RepeatedMembersScope& operator=(const RepeatedMembersScope&) = delete;

 private:
  const RepeatedMembers* outer_;
};

// "duplicate field `{}`" for the first of `fields` that the parse saw repeated in `v`, in the
// order the repeats came. Members of other names are ignored, repeated or not.
Result<void> refuse_repeated_members(const json& v, std::span<const std::string_view> fields);

class RecordReader {
 public:
  // `fields` in declared order (the order of the array form). A member of `fields` given twice
  // refuses the record.
  static Result<RecordReader> open(const json& v, std::string_view name,
                                   std::vector<std::string_view> fields);

  // The member's value, or nullptr when absent.
  const json* find(std::string_view field) const;
  // The member's value; "missing field `{}`" when absent.
  Result<const json*> require(std::string_view field) const;

  Result<std::string> text(std::string_view field) const;
  // Absent or null: none.
  Result<std::optional<std::string>> opt_text(std::string_view field) const;
  // Absent: the default (null is a wrong type).
  Result<std::string> text_or(std::string_view field, std::string fallback) const;
  Result<int64_t> i64(std::string_view field) const;
  Result<double> f64(std::string_view field) const;
  Result<bool> boolean(std::string_view field) const;

 private:
  RecordReader(const json* v, std::string name, std::vector<std::string_view> fields)
      : v_(v), name_(std::move(name)), fields_(std::move(fields)) {}
  const json* v_;
  std::string name_;
  std::vector<std::string_view> fields_;
};

// A JSON array decoded element by element; expected "a sequence" otherwise.
template <typename T, typename F>
Result<std::vector<T>> read_list(const json& v, F&& decode_one) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(TRY(decode_one(e)));
  return out;
}

}  // namespace vardel

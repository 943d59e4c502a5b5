/*
 * Turns parsed JSON values into typed results, answering a worded error when a value has the wrong
 * kind. RecordReader::open checks the record's shape once; the typed getters then look a member up
 * with find or require and convert it with the matching read function. Repeated members, which the
 * parsed value no longer shows, reach open through a thread-local pointer that
 * RepeatedMembersScope sets and puts back.
 */
#include "core/decode.h"

#include <limits>

namespace vardel {

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", dump_json(v));
    case json::value_t::string:
      return fmt::format("string {}", dump_json(v));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const json& v, std::string_view expected) {
  return errorf("invalid type: {}, expected {}", describe_json(v), expected);
}

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> read_opt_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(read_text(v)));
}

Result<int64_t> read_i64(const json& v) {
  // is_number_integer is also true for unsigned values, hence the second test. Here -5 returns at
  // once, while an unsigned 9223372036854775808 goes on to the range check and is refused instead
  // of wrapping to a negative number.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return errorf("invalid value: integer `{}`, expected i64", u);
    return static_cast<int64_t>(u);
  }
  return invalid_type(v, "i64");
}

Result<double> read_f64(const json& v) {
  // Integers count as numbers too, so 90 reads as 90.0; very large ones lose precision beyond 53
  // bits.
  if (!v.is_number()) return invalid_type(v, "f64");
  return v.get<double>();
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

namespace {
// Null while no scope lives on this thread, and then no repeat is refused. The pointer is
// borrowed: the notes must outlive the scope that set it.
thread_local const RepeatedMembers* repeated_in_scope = nullptr;
}  // namespace

RepeatedMembersScope::RepeatedMembersScope(const RepeatedMembers& repeated)
    : outer_(repeated_in_scope) {
  repeated_in_scope = &repeated;
}

// Putting the outer pointer back is right only if scopes end in reverse order on the thread that
// made them.
RepeatedMembersScope::~RepeatedMembersScope() {
  repeated_in_scope = outer_;
}

Result<void> refuse_repeated_members(const json& v, std::span<const std::string_view> fields) {
  if (!repeated_in_scope) return ok();
  for (const std::string& name : repeated_in_scope->in(v))
    for (std::string_view field : fields)
      if (name == field) return errorf("duplicate field `{}`", name);
  return ok();
}

// The reader keeps a pointer to `v` and views of the field names, so both must outlive it. An
// array longer than `fields` is refused here, but a shorter one opens: its missing tail counts as
// absent members.
Result<RecordReader> RecordReader::open(const json& v, std::string_view name,
                                        std::vector<std::string_view> fields) {
  TRY(refuse_repeated_members(v, fields));
  if (v.is_array() && v.size() > fields.size())
    return errorf("invalid length {}, expected struct {} with {} elements", v.size(), name,
                  fields.size());
  if (!v.is_object() && !v.is_array()) return invalid_type(v, fmt::format("struct {}", name));
  return RecordReader(&v, std::string(name), std::move(fields));
}

// An object is searched by name, an array by the name's position in `fields`. A member holding
// null is found and gives a pointer to that null, not nullptr.
const json* RecordReader::find(std::string_view field) const {
  if (v_->is_object()) {
    auto it = v_->find(field);
    return it == v_->end() ? nullptr : &*it;
  }
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return i < v_->size() ? &(*v_)[i] : nullptr;
  return nullptr;
}

// An array has no member names to report, so its length is named: two elements for three fields
// answer "invalid length 2" when the third is required.
Result<const json*> RecordReader::require(std::string_view field) const {
  if (const json* f = find(field)) return f;
  if (v_->is_array())
    return errorf("invalid length {}, expected struct {} with {} elements", v_->size(), name_,
                  fields_.size());
  return errorf("missing field `{}`", field);
}

Result<std::string> RecordReader::text(std::string_view field) const {
  return read_text(*TRY(require(field)));
}

Result<std::optional<std::string>> RecordReader::opt_text(std::string_view field) const {
  const json* f = find(field);
  if (!f) return std::optional<std::string>();
  return read_opt_text(*f);
}

Result<std::string> RecordReader::text_or(std::string_view field, std::string fallback) const {
  const json* f = find(field);
  if (!f) return fallback;
  return read_text(*f);
}

Result<int64_t> RecordReader::i64(std::string_view field) const {
  return read_i64(*TRY(require(field)));
}

Result<double> RecordReader::f64(std::string_view field) const {
  return read_f64(*TRY(require(field)));
}

Result<bool> RecordReader::boolean(std::string_view field) const {
  return read_bool(*TRY(require(field)));
}

}  // namespace vardel

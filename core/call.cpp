/*
 * Turns the JSON text of a command's arguments into typed values, and an answer back into JSON
 * text. parse_call_args checks the depth before it parses and accepts only an object; the Args
 * getters then look a key up through find and convert what it points at. A failed lookup or
 * conversion goes through wrap, which adds the key and the command name. The pointers find returns
 * lead into call_.args, so that value must stay unchanged while a getter works.
 */
#include "core/call.h"

namespace vardel {

// Bytes come out as the text null, not as an error.
std::string reply_json_text(const Reply& reply) {
  if (auto* j = std::get_if<json>(&reply)) return dump_json(*j);
  if (auto* o = std::get_if<ordered_json>(&reply)) return dump_json(*o);
  return "null";
}

std::string args_too_deep_text() {
  return fmt::format("command arguments hold a value nested deeper than {} levels",
                     kJsonDepthLimit);
}

Result<ParsedJson> parse_call_args(std::string_view text) {
  // An empty object, not an absent one: a later lookup then reports a missing key instead of a
  // bytes payload.
  if (text.empty()) return ParsedJson{json::object(), {}};
  // The object of arguments is one level above the values it holds.
  if (!json_text_within_depth(text, kJsonDepthLimit + 1)) return error(args_too_deep_text());
  auto args = parse_json_noting_repeats(text, kJsonDepthLimit + 1);
  if (!args || !args.value().value.is_object())
    return error("command arguments are not a JSON object");
  return args;
}

Error Args::wrap(const char* key, const std::string& reason) const {
  return errorf("invalid args `{}` for command `{}`: {}", key, call_.command, reason);
}

Result<const json*> Args::find(const char* key, bool optional) {
  // Tested before `optional`, so a raw-body call fails even for an argument that may be left out.
  if (!call_.args)
    return wrap(key, fmt::format("command {} expected a value for key {} but the IPC call used a "
                                 "bytes payload",
                                 call_.command, key));
  const json& args = *call_.args;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  // A null pointer means the key is absent. A key given as JSON null yields a pointer to that
  // null, and the getter decides what it means.
  if (optional) return static_cast<const json*>(nullptr);
  return wrap(key, fmt::format("command {} missing required key {}", call_.command, key));
}

Result<std::string> Args::text(const char* key) {
  const json* v = TRY(find(key, false));
  auto r = read_text(*v);
  if (!r) return wrap(key, r.error());
  return r;
}

Result<std::optional<std::string>> Args::opt_text(const char* key) {
  const json* v = TRY(find(key, true));
  if (!v) return std::optional<std::string>();
  auto r = read_opt_text(*v);
  if (!r) return wrap(key, r.error());
  return r;
}

Result<int64_t> Args::integer(const char* key) {
  const json* v = TRY(find(key, false));
  auto r = read_i64(*v);
  if (!r) return wrap(key, r.error());
  return r;
}

Result<std::optional<int64_t>> Args::opt_integer(const char* key) {
  const json* v = TRY(find(key, true));
  if (!v || v->is_null()) return std::optional<int64_t>();
  auto r = read_i64(*v);
  if (!r) return wrap(key, r.error());
  return std::optional<int64_t>(r.value());
}

Error Args::out_of_range(const char* key, int64_t v, std::string_view expected) const {
  return wrap(key, fmt::format("invalid value: integer `{}`, expected {}", v, expected));
}

Result<int64_t> Args::integer_in(const char* key, int64_t lo, int64_t hi,
                                 std::string_view expected) {
  int64_t v = TRY(integer(key));
  // Both ends are allowed: with lo 1 and hi 5, 5 passes and 6 is refused.
  if (v < lo || v > hi) return out_of_range(key, v, expected);
  return v;
}

Result<std::optional<int64_t>> Args::opt_integer_in(const char* key, int64_t lo, int64_t hi,
                                                    std::string_view expected) {
  // An absent or null argument skips the range check and stays empty.
  auto v = TRY(opt_integer(key));
  if (v && (*v < lo || *v > hi)) return out_of_range(key, *v, expected);
  return v;
}

Result<uint8_t> Args::rating(const char* key) {
  const json* v = TRY(find(key, false));
  if (v->is_number_unsigned() || v->is_number_integer()) {
    // The number is compared in its own signedness, so the cast below cannot change it. 255
    // passes, 256 and -1 are an invalid value, and 3.5 is refused further down as a wrong type.
    bool in_range = v->is_number_unsigned() ? v->get<uint64_t>() <= 255
                                            : (v->get<int64_t>() >= 0 && v->get<int64_t>() <= 255);
    if (in_range) return static_cast<uint8_t>(v->get<int64_t>());
    return wrap(key, fmt::format("invalid value: {}, expected u8", describe_json(*v)));
  }
  return wrap(key, invalid_type(*v, "u8").text());
}

Result<json> Args::value(const char* key) {
  const json* v = TRY(find(key, false));
  return *v;
}

Result<std::shared_ptr<Channel>> Args::channel(const char* key) {
  const json* v = TRY(find(key, false));
  // Without an opener no value can become a channel, so the argument is refused as being of the
  // wrong type.
  if (!call_.open_channel) return wrap(key, invalid_type(*v, "a channel").text());
  auto r = call_.open_channel(*v);
  if (!r) return wrap(key, r.error());
  return r;
}

}  // namespace vardel

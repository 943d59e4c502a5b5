/*
 * Decodes the interface's JSON into a ChatRequest from the outside in: the request reads its
 * messages, each message its parts, and each part picks its fields by its "type" tag. Every step
 * returns a Result, and TRY passes the first error straight up, so a caller gets either a complete
 * request or one error text. Optional members that are absent leave the struct's defaults
 * standing.
 */
#include "models/chat_request.h"

#include <limits>

#include "core/decode.h"

namespace vardel {

namespace {

// 4294967295 is accepted and 4294967296 is an invalid value; 1.5 or a text is an invalid type
// instead.
Result<uint32_t> read_u32(const json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(u);
    return errorf("invalid value: {}, expected u32", describe_json(v));
  }
  // The JSON parser stores non-negative integers as unsigned, so from parsed text only negative
  // ones such as -1 get here.
  if (v.is_number_integer()) return errorf("invalid value: {}, expected u32", describe_json(v));
  return invalid_type(v, "u32");
}

Result<ChatPart> decode_part(const json& v) {
  if (!v.is_object()) return invalid_type(v, "internally tagged enum Part");
  // The tag is read before the variant is known, so its repeat is refused before anything else.
  static constexpr std::string_view kTag[] = {"type"};
  TRY(refuse_repeated_members(v, kTag));
  auto tag = v.find("type");
  if (tag == v.end()) return error("missing field `type`");
  if (!tag->is_string()) return invalid_type(*tag, "variant identifier");
  const std::string& type = tag->get_ref<const std::string&>();
  // Fields of the kind not chosen keep their defaults.
  ChatPart part;
  if (type == "text") {
    auto r = TRY(RecordReader::open(v, "variant Part::Text", {"text", "cache"}));
    part.kind = ChatPart::Kind::Text;
    part.text = TRY(r.text("text"));
    if (const json* c = r.find("cache")) part.cache = TRY(read_bool(*c));
    return part;
  }
  if (type == "image") {
    auto r = TRY(RecordReader::open(v, "variant Part::Image", {"media_type", "data"}));
    part.kind = ChatPart::Kind::Image;
    part.media_type = TRY(r.text("media_type"));
    part.data = TRY(r.text("data"));
    return part;
  }
  return errorf("unknown variant `{}`, expected `text` or `image`", type);
}

Result<ChatMessage> decode_message(const json& v) {
  auto r = TRY(RecordReader::open(v, "ChatMessage", {"role", "content"}));
  ChatMessage m;
  // Any text is accepted as a role; it is not compared with known names here.
  m.role = TRY(r.text("role"));
  m.content = TRY(read_list<ChatPart>(*TRY(r.require("content")), decode_part));
  return m;
}

}  // namespace

Result<ChatRequest> decode_chat_request(const json& v) {
  auto r = TRY(RecordReader::open(
      v, "ChatRequest",
      {"provider_id", "model", "system", "prompt", "messages", "max_tokens", "cache_system"}));
  ChatRequest req;
  // Members are read in this order, which decides the error reported: with both "model" and
  // "messages" missing, the text names "model".
  req.provider_id = TRY(r.text("provider_id"));
  req.model = TRY(r.text("model"));
  req.system = TRY(r.text_or("system", ""));
  // Any JSON type other than null is kept as it came, without a look at its shape.
  if (const json* p = r.find("prompt"); p && !p->is_null()) req.prompt = *p;
  req.messages = TRY(read_list<ChatMessage>(*TRY(r.require("messages")), decode_message));
  // When absent the limit stays 4096; an explicit 0 is kept as 0.
  if (const json* m = r.find("max_tokens")) req.max_tokens = TRY(read_u32(*m));
  if (const json* c = r.find("cache_system")) req.cache_system = TRY(read_bool(*c));
  return req;
}

}  // namespace vardel

#pragma once
// The tutor request as the interface hands it over (the `request` argument of llm_stream).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vardel {

struct ChatPart {
  enum class Kind { Text, Image };
  Kind kind = Kind::Text;
  std::string text;        // Text
  bool cache = false;      // Text: cache the conversation up to and including this part
  std::string media_type;  // Image
  std::string data;        // Image: standard base64, not checked
};

struct ChatMessage {
  std::string role;
  std::vector<ChatPart> content;
};

struct ChatRequest {
  std::string provider_id;  // kept, never used to choose a provider
  std::string model;
  std::string system;          // empty: none
  std::optional<json> prompt;  // a server-side prompt reference; null counts as absent
  std::vector<ChatMessage> messages;
  uint32_t max_tokens = 4096;
  bool cache_system = false;
};

// Errors are the JSON reader's texts ("missing field `model`", "unknown variant `audio`, ...").
Result<ChatRequest> decode_chat_request(const json& v);

}  // namespace vardel

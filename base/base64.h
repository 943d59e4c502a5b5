#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vardel {

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; none for malformed text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vardel

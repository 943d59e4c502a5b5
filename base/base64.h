#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vardel {

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; none for malformed text.
std::optional<std::string> base64_decode(std::string_view text);

// Z85 text of `n` bytes (n a multiple of 4): four bytes to five characters.
std::string z85_encode(const unsigned char* data, size_t n);

}  // namespace vardel

#pragma once
// UTF-8 helpers for text that arrives from the network.
#include <string>
#include <string_view>

namespace vardel {

bool is_valid_utf8(std::string_view s);
// Each ill-formed sequence (maximal subpart) becomes U+FFFD.
std::string lossy_utf8(std::string_view s);
// Without leading (and, for trim_white_space, trailing) Unicode White_Space. `s` must be
// valid UTF-8.
std::string_view trim_leading_white_space(std::string_view s);
std::string_view trim_white_space(std::string_view s);

}  // namespace vardel

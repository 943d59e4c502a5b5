#pragma once
// UTF-8 helpers for text that arrives from the network.
#include <string>
#include <string_view>

#include "core/unicode.h"  // white-space trimming

namespace vardel {

bool is_valid_utf8(std::string_view s);
// Each ill-formed sequence (maximal subpart) becomes U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace vardel

#pragma once
#include <cstdint>

namespace vardel {

// The largest token count taken for one reply, from the page or from a server. No model comes
// near a billion tokens in one reply, and with counts this size no sum over the usage table
// can reach the 64-bit limit.
inline constexpr int64_t kMaxTokenCount = 1'000'000'000;

}  // namespace vardel

#pragma once
// The system's clock and entropy.
#include <cstddef>
#include <cstdint>

namespace vardel::os {

// Unix epoch milliseconds of the system clock; a clock before 1970 reads as 0.
int64_t now_ms();
// Fills `out` with `n` bytes from the kernel's entropy source; false when it failed.
bool fill_random(void* out, size_t n);

}  // namespace vardel::os

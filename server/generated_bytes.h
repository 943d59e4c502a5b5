#pragma once
// The content of the stand-in voice-model files: the same byte at the same offset on every
// run, so a download can be checked byte for byte without storing the file anywhere.
#include <cstdint>

namespace stand_in {

inline char generated_byte(uint64_t offset) {
  return static_cast<char>((offset * 2654435761u) >> 13);
}

}  // namespace stand_in

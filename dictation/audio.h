#pragma once
// Audio arithmetic of a dictation, free of threads and devices: mixing the device's frames to
// mono, the level meter, resampling to 16 kHz, cutting the recording into partial and final
// segments, and the events sent to the page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"

namespace vardel {

enum class ChunkKind { Partial, Final };

// A piece of a recording on its way to transcription: mono samples at 16 kHz.
struct AudioChunk {
  ChunkKind kind = ChunkKind::Final;
  std::vector<float> samples;
};

enum class SampleFormat { F32, I16 };

// Appends the mono mix of each whole frame of `count` interleaved samples to `out` and answers
// the running peak, raised from `peak` to the largest |mono| appended.
float mix_to_mono(SampleFormat format, const void* samples, size_t count, int channels,
                  std::vector<float>& out, float peak);

// The range [from, to) of `buffer` (recorded at `rate`) at 16,000 Hz: each output sample is the
// mean of its share of the input; upsampling repeats input samples.
std::vector<float> resample_to_16k(uint32_t rate, std::span<const float> buffer, size_t from,
                                   size_t to);

// The level shown for a peak: the square root of min(peak, 1).
float level_of_peak(float peak);

// {"type":"level","value":v}, the value as the shortest decimal that reads back to the float.
ordered_json level_event(float value);
// {"type":"partial"|"text","text":...}.
ordered_json text_event(ChunkKind kind, const std::string& text);

// A segment to send: a range of the recording.
struct Cut {
  ChunkKind kind;
  size_t from;
  size_t to;
};

// Where the open segment starts, when the last chunk was sent and the loudest window so far.
// Fed the whole recording at each tick; answers at most one chunk per tick.
class Segmenter {
 public:
  explicit Segmenter(uint32_t rate);

  // Whether the recording has reached its length limit (300 s).
  bool at_cap(size_t length) const { return length >= cap_; }
  std::optional<Cut> tick(std::span<const float> buffer);
  // The last final chunk: whatever follows the last cut, possibly nothing.
  Cut finish(size_t length) const { return {ChunkKind::Final, seg_start_, length}; }

  size_t window() const { return window_; }
  size_t partial_step() const { return step_; }
  size_t min_partial() const { return min_partial_; }
  size_t cap() const { return cap_; }

 private:
  uint32_t rate_;
  size_t window_, step_, min_partial_, cap_;
  size_t seg_start_ = 0;
  size_t last_sent_ = 0;
  float max_rms_ = 0;
};

}  // namespace vardel

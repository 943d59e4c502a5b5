/*
 * Turns raw device frames into mono floats, measures how loud they are, decides where the
 * recording is cut and converts each piece to 16 kHz. Segmenter keeps positions and a loudness
 * mark but no samples, so the caller must pass the same recording from its start each time, grown
 * but not trimmed. Its cuts are index ranges that resample_to_16k takes as `from` and `to`.
 */
#include "dictation/audio.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vardel {

float mix_to_mono(SampleFormat format, const void* samples, size_t count, int channels,
                  std::vector<float>& out, float peak) {
  if (channels <= 0) return peak;
  size_t c = static_cast<size_t>(channels);
  // A trailing partial frame is dropped: 5 samples in 2 channels make 2 frames.
  size_t frames = count / c;
  out.reserve(out.size() + frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (size_t k = 0; k < c; ++k) {
      size_t i = f * c + k;
      if (format == SampleFormat::F32)
        sum += static_cast<const float*>(samples)[i];
      else
        sum += static_cast<float>(static_cast<const int16_t*>(samples)[i]) / 32768.0f;
    }
    float mono = sum / static_cast<float>(c);
    out.push_back(mono);
    peak = std::max(peak, std::fabs(mono));
  }
  return peak;
}

std::vector<float> resample_to_16k(uint32_t rate, std::span<const float> buffer, size_t from,
                                   size_t to) {
  size_t n = to - from;
  if (n == 0) return {};
  const float* in = buffer.data() + from;
  if (rate == 16000) return std::vector<float>(in, in + n);
  double r = static_cast<double>(rate) / 16000.0;
  auto len = static_cast<size_t>(std::floor(static_cast<double>(n) / r));
  std::vector<float> out(len);
  for (size_t i = 0; i < len; ++i) {
    auto start = static_cast<size_t>(std::floor(static_cast<double>(i) * r));
    auto end = static_cast<size_t>(std::floor(static_cast<double>(i + 1) * r));
    // At 48,000 Hz r is 3 and output 1 averages inputs 3 to 5. At 8,000 Hz r is 0.5 and output 0
    // would span 0 to 0, so its end is raised to 1; without that the mean would divide by zero.
    end = std::min(std::max(end, start + 1), n);
    double sum = 0;
    for (size_t j = start; j < end; ++j) sum += in[j];
    out[i] = static_cast<float>(sum / static_cast<double>(end - start));
  }
  return out;
}

float level_of_peak(float peak) {
  return std::sqrt(std::min(peak, 1.0f));
}

ordered_json level_event(float value) {
  // The float's own shortest text, read back as the double the JSON writer prints the same.
  char text[32];
  // The last byte is kept back for the terminator that strtod needs.
  auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  ordered_json e;
  e["type"] = "level";
  e["value"] = std::strtod(text, nullptr);
  return e;
}

ordered_json text_event(ChunkKind kind, const std::string& text) {
  ordered_json e;
  e["type"] = kind == ChunkKind::Partial ? "partial" : "text";
  e["text"] = text;
  return e;
}

Segmenter::Segmenter(uint32_t rate)
    : rate_(rate),
      window_(rate / 2),
      step_(2 * static_cast<size_t>(rate) / 5),
      min_partial_(rate / 2),
      cap_(300 * static_cast<size_t>(rate)) {}

std::optional<Cut> Segmenter::tick(std::span<const float> buffer) {
  size_t length = buffer.size();
  if (window_ > 0 && length >= seg_start_ + window_) {
    double sum = 0;
    for (size_t i = length - window_; i < length; ++i)
      sum += static_cast<double>(buffer[i]) * buffer[i];
    auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(window_)));
    max_rms_ = std::max(max_rms_, rms);
    float seconds = static_cast<float>(length - seg_start_) / static_cast<float>(rate_);
    // With a loudest window of 0.5, a pause is a window below 0.06. A pause ends the segment from
    // 6 s on, and 20 s ends it regardless. The loudest value carries over from one segment to the
    // next.
    if (seconds >= 20.0f || (seconds >= 6.0f && rms < 0.12f * max_rms_)) {
      Cut cut{ChunkKind::Final, seg_start_, length};
      seg_start_ = last_sent_ = length;
      return cut;
    }
  }
  // A partial covers the open segment from its start, so successive partials overlap and grow.
  if (length >= last_sent_ + step_ && length - seg_start_ >= min_partial_) {
    last_sent_ = length;
    return Cut{ChunkKind::Partial, seg_start_, length};
  }
  return std::nullopt;
}

}  // namespace vardel

#pragma once
// The transcription thread of a dictation: turns each chunk into text with the speech engine,
// sending partial and final text to the page, and answers the text of the whole recording.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/call.h"
#include "dictation/audio.h"
#include "dictation/engine.h"
#include "dictation/mailbox.h"
#include "dictation/state.h"

namespace vardel {

struct TranscribeArgs {
  std::shared_ptr<Mailbox<AudioChunk>> audio;
  std::filesystem::path model;
  std::string language;
  std::string hint;
  std::optional<std::filesystem::path> partial_model;
  std::shared_ptr<VoiceModelCache> cache;
  std::shared_ptr<SpeechEngine> engine;
  bool reduced_context = false;
  std::shared_ptr<Channel> events;
  std::shared_ptr<std::atomic<bool>> cancel;
  int threads = 4;
};

// The thread body: the final texts joined with single blanks, or the first error. Closes its
// end of the audio channel when it returns.
Result<std::string> transcribe_worker(const TranscribeArgs& args);

// The steps of one chunk, each on its own.
inline constexpr size_t kShortestChunk = 4000;
inline constexpr size_t kPaddedLength = 17600;
// Whether the frame loudness spreads like speech rather than silence or a steady hum.
bool holds_speech(std::span<const float> samples);
// Raises a quiet chunk's peak toward 0.5, by at most 20 times.
void apply_gain(std::vector<float>& samples);
// The greeting of the language, the hint and the end of what was heard, or none.
std::optional<std::string> build_prompt(const std::string& language, const std::string& hint,
                                        const std::string& heard);
// The encoder context for `padded` samples: narrowed for short partial chunks or when every
// chunk must be fast; none keeps the model's own.
std::optional<int> audio_context(size_t padded, bool partial, bool reduced_context);
// The text after "A transcrição falhou: " for a failure code of the run.
std::string run_failure_text(int code);
// The kept segments' texts, trimmed and joined with single blanks.
std::string segments_text(const std::vector<EngineSegment>& segments);

}  // namespace vardel

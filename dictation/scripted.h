#pragma once
// Dictation without a speech engine or a microphone: models that remember their file, a
// microphone that plays given samples, and an engine that answers a written script. The unit
// tests build their stand-ins from these; the app installs the scripted set only in automation
// runs that name a script file, so the window's own tests can dictate on a machine that has
// neither an engine nor a microphone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dictation/capture.h"
#include "dictation/engine.h"
#include "dictation/services.h"

namespace vardel {

// A model the scripted engine loaded: nothing but its file. `on_free` runs when it is freed.
class ScriptedModel final : public VoiceModel {
 public:
  explicit ScriptedModel(std::filesystem::path file, std::function<void()> on_free = {})
      : file(std::move(file)), on_free_(std::move(on_free)) {}
  ~ScriptedModel() override {
    if (on_free_) on_free_();
  }
  const std::filesystem::path file;

 private:
  std::function<void()> on_free_;
};

// The answer of a run, read back as its segments.
class ScriptedState final : public DecodeState {
 public:
  std::vector<EngineSegment> segments;
};

// Samples played as the default microphone, in `config`'s format (interleaved floats or
// 16-bit integers), 50 ms per tick. Once played out it goes quiet, or starts over with `loop`.
class SampleFeed {
 public:
  // A device reading this feed; the feed must outlive it and its streams.
  std::unique_ptr<CaptureDevice> device();
  // Delivers the next 50 ms to the running stream; without one (or with nothing left to play)
  // it only waits a little, so a capture loop driven by it does not spin.
  void tick();
  // Whether every sample was delivered.
  bool played_all();
  // Whether a stream of this feed is running.
  bool running();

  CaptureConfig config;
  std::vector<float> samples;        // for F32
  std::vector<int16_t> samples_i16;  // for I16
  bool loop = false;

 private:
  friend class FeedDevice;
  friend class FeedStream;
  std::mutex mutex_;
  CaptureData on_data_;
  size_t played_ = 0;
  bool running_ = false;
};

// What the scripted engine says: while the microphone is open, the live texts one per run (the
// last one repeated); once it has closed, the final text. Without a scripted engine the
// built-in one listens to the scripted microphone.
struct DictationScript {
  bool scripted_engine = true;
  std::vector<std::string> partials;
  std::string final_text;
};

// Reads {"partials": [text, …], "final": text}, or {"engine": "built-in"}.
Result<DictationScript> parse_dictation_script(std::string_view text);

// A microphone that speaks in bursts of tone (so every chunk holds speech) for as long as it is
// open, with a real 50 ms tick; an engine without a GPU that answers `script` (unless it asks
// for the built-in one); and the built-in timer.
DictationServices scripted_dictation_services(DictationScript script);

}  // namespace vardel

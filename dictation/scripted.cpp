/*
 * Plays prepared samples as a microphone and answers prepared texts as a speech engine, behind the
 * ordinary capture and engine interfaces. The sample feed is the shared centre: building a stream
 * stores its data callback there, starting and destroying the stream switch the running flag, and
 * each tick pushes a slice of samples to the callback on the ticking thread. The scripted engine
 * reads the same flag to choose between a partial and the final text.
 */
#include "dictation/scripted.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include "base/json.h"

namespace vardel {

class FeedStream final : public CaptureStream {
 public:
  explicit FeedStream(SampleFeed& feed) : feed_(feed) {}
  // tick() holds this mutex while it calls the callback, so once the destructor returns no
  // delivery is under way or can follow. Destroying the stream from inside its own callback would
  // deadlock.
  ~FeedStream() override {
    std::lock_guard lock(feed_.mutex_);
    feed_.running_ = false;
    feed_.on_data_ = nullptr;
  }
  Result<void> start() override {
    std::lock_guard lock(feed_.mutex_);
    feed_.running_ = true;
    return ok();
  }

 private:
  SampleFeed& feed_;
};

class FeedDevice final : public CaptureDevice {
 public:
  explicit FeedDevice(SampleFeed& feed) : feed_(feed) {}
  Result<CaptureConfig> default_config() override { return feed_.config; }
  // The requested configuration is ignored: samples go out in the feed's own format. The feed has
  // one callback slot, so an earlier stream must be gone before the next is built, or its
  // destructor clears the new callback.
  Result<std::unique_ptr<CaptureStream>> build(const CaptureConfig&, CaptureData on_data,
                                               CaptureError) override {
    std::lock_guard lock(feed_.mutex_);
    feed_.on_data_ = std::move(on_data);
    return std::unique_ptr<CaptureStream>(std::make_unique<FeedStream>(feed_));
  }

 private:
  SampleFeed& feed_;
};

std::unique_ptr<CaptureDevice> SampleFeed::device() {
  return std::make_unique<FeedDevice>(*this);
}

void SampleFeed::tick() {
  std::unique_lock lock(mutex_);
  // Dividing before multiplying keeps whole frames: 22050 Hz stereo gives 1102 · 2 = 2204 samples,
  // so interleaved channels never slip.
  size_t per_tick = config.rate / 20 * static_cast<size_t>(config.channels);
  bool i16 = config.format == SampleFormat::I16;
  size_t total = i16 ? samples_i16.size() : samples.size();
  if (loop && total > 0 && played_ >= total) played_ = 0;
  if (!running_ || played_ >= total) {
    // Unlocked before the sleep so that a stream can start or close meanwhile.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return;
  }
  size_t n = std::min(per_tick, total - played_);
  const void* data = i16 ? static_cast<const void*>(samples_i16.data() + played_)
                         : static_cast<const void*>(samples.data() + played_);
  played_ += n;
  if (on_data_) on_data_(data, n);
}

bool SampleFeed::played_all() {
  std::lock_guard lock(mutex_);
  return played_ >= (config.format == SampleFormat::I16 ? samples_i16.size() : samples.size());
}

bool SampleFeed::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

Result<DictationScript> parse_dictation_script(std::string_view text) {
  json v = parse_json_or_discarded(text);
  if (!v.is_object()) return error("the dictation script is not a JSON object");
  DictationScript script;
  // An "engine" key decides alone: any partials or final text beside it are not looked at.
  if (auto engine = v.find("engine"); engine != v.end()) {
    if (*engine != "built-in")
      return error("the dictation script's engine can only be \"built-in\"");
    script.scripted_engine = false;
    return script;
  }
  // Missing partials count as an empty list; a missing final text becomes null and fails the check
  // below.
  const json& partials = v.value("partials", json::array());
  const json& final_text = v.value("final", json());
  if (!partials.is_array() || !final_text.is_string())
    return error("the dictation script needs \"partials\" (texts) and \"final\" (a text)");
  for (const json& p : partials) {
    if (!p.is_string()) return error("the dictation script's partials must be texts");
    script.partials.push_back(p.get<std::string>());
  }
  script.final_text = final_text.get<std::string>();
  return script;
}

namespace {

class MicrophoneLayer final : public CaptureLayer {
 public:
  explicit MicrophoneLayer(std::shared_ptr<SampleFeed> feed) : feed_(std::move(feed)) {}
  // The device holds a plain reference to the feed, so this layer or another owner must outlive
  // it.
  std::unique_ptr<CaptureDevice> default_input() override { return feed_->device(); }

 private:
  std::shared_ptr<SampleFeed> feed_;
};

class ScriptedSpeech final : public SpeechEngine {
 public:
  ScriptedSpeech(DictationScript script, std::shared_ptr<SampleFeed> microphone)
      : script_(std::move(script)), microphone_(std::move(microphone)) {}

  std::vector<EngineDevice> devices() override { return {}; }
  std::shared_ptr<VoiceModel> load(const std::filesystem::path& file, const LoadParams&) override {
    return std::make_shared<ScriptedModel>(file);
  }
  std::unique_ptr<DecodeState> init_state(VoiceModel&) override {
    return std::make_unique<ScriptedState>();
  }
  // The audio is ignored. With partials "a" and "b", runs on an open microphone answer a, b, b;
  // the position is not reset for a later recording. Without partials the final text is used
  // throughout.
  int run(VoiceModel&, DecodeState& state, const RunParams&, std::span<const float>) override {
    std::string text = script_.final_text;
    if (microphone_->running()) {
      std::lock_guard lock(mutex_);
      if (!script_.partials.empty())
        text = script_.partials[std::min(next_partial_++, script_.partials.size() - 1)];
    }
    static_cast<ScriptedState&>(state).segments = {{text, 0}};
    return 0;
  }
  std::vector<EngineSegment> segments(DecodeState& state) override {
    return static_cast<ScriptedState&>(state).segments;
  }

 private:
  const DictationScript script_;
  std::shared_ptr<SampleFeed> microphone_;
  std::mutex mutex_;
  size_t next_partial_ = 0;
};

// A quarter second of a 220 Hz tone then 0.15 s of quiet: loud enough and uneven enough to
// pass as speech.
std::vector<float> syllable(uint32_t rate) {
  std::vector<float> out(rate * 2 / 5, 0.0f);
  // At 16000 Hz this fills 4000 of 6400 samples, exactly 55 cycles of the tone.
  for (size_t i = 0; i < rate / 4; ++i)
    out[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * i / rate));
  return out;
}

}  // namespace

DictationServices scripted_dictation_services(DictationScript script) {
  auto feed = std::make_shared<SampleFeed>();
  feed->samples = syllable(feed->config.rate);
  feed->loop = true;
  DictationServices s = builtin_dictation_services();
  // The flag is tested before the script is moved from; otherwise the built-in engine stays in
  // place.
  if (script.scripted_engine) s.engine = std::make_shared<ScriptedSpeech>(std::move(script), feed);
  s.capture = std::make_shared<MicrophoneLayer>(feed);
  // Sleeping as long as the slice lasts makes the feed play in real time.
  s.wait_tick = [feed] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    feed->tick();
  };
  return s;
}

}  // namespace vardel

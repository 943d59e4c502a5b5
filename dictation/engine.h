#pragma once
// The speech engine as dictation sees it: the compute devices, loading a model, a decoding
// state per run, running it over 16 kHz samples and reading the segments. The cache and the
// transcription worker are written against this interface only; the whisper.cpp adapter is
// built where the library is installed, the absent engine everywhere else.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vardel {

enum class DeviceKind { Cpu, Gpu, IntegratedGpu, Accelerator };

struct EngineDevice {
  DeviceKind kind = DeviceKind::Cpu;
  std::string description;  // as the library gives it; may be invalid UTF-8
};

struct LoadParams {
  bool use_gpu = true;
  bool flash_attn = false;
  int gpu_device = 0;
  bool dtw_token_timestamps = false;  // no alignment-heads preset, no heads
  int dtw_n_top = -1;
  size_t dtw_mem_size = 128u << 20;
};

struct EngineSegment;

struct RunParams {
  int threads = 4;
  std::string language;
  bool translate = false;
  bool no_context = true;
  bool suppress_non_speech = true;  // the print options are all off
  std::optional<std::string> initial_prompt;
  std::optional<int> audio_ctx;  // none: the model's full context
  // Once raised, the run stops at its next step and answers a failure code.
  const std::atomic<bool>* cancel = nullptr;
  // Hears each segment as soon as it is decoded, in order.
  std::function<void(const EngineSegment&)> on_segment;
};

struct EngineSegment {
  std::string text;  // raw bytes; may be invalid UTF-8
  float no_speech_prob = 0;
  int64_t start_ms = 0;  // within the samples of the run
  int64_t end_ms = 0;
};

// A loaded model; freed when the last holder lets go.
class VoiceModel {
 public:
  virtual ~VoiceModel() = default;
};

// The scratch state of one run.
class DecodeState {
 public:
  virtual ~DecodeState() = default;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual std::vector<EngineDevice> devices() = 0;
  // None when the library cannot load the file.
  virtual std::shared_ptr<VoiceModel> load(const std::filesystem::path& file,
                                           const LoadParams& params) = 0;
  // What a failed load is explained with.
  virtual std::string load_failure_detail() const {
    return "Failed to create a new whisper context.";
  }
  // None when no state can be made.
  virtual std::unique_ptr<DecodeState> init_state(VoiceModel& model) = 0;
  // 0 on success, else the library's failure code (also when `cancel` stopped it).
  virtual int run(VoiceModel& model, DecodeState& state, const RunParams& params,
                  std::span<const float> samples) = 0;
  virtual std::vector<EngineSegment> segments(DecodeState& state) = 0;
};

// The engine this build carries: whisper.cpp when it was found at build time, otherwise one
// that has no devices and loads nothing ("speech engine not built in").
std::shared_ptr<SpeechEngine> builtin_speech_engine();
// Whether builtin_speech_engine() can transcribe at all.
bool speech_engine_built_in();

}  // namespace vardel

// The speech engine over whisper.cpp and ggml (the bundled copy or an installed one). Every
// structure comes from the library's headers: parameters start from the library's own defaults
// and only the members dictation decides are set.
#include <ggml-backend.h>
#include <ggml.h>
#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dictation/engine.h"
#include "dictation/model_format.h"
#include "dictation/whisper/context_params.h"

namespace vardel {

namespace {

// The library writes its progress and its faults through this; they reach stderr only when
// VARDEL_DEBUG is set, as "[whisper] …" lines.
void log_line(enum ggml_log_level, const char* text, void*) {
  static const bool enabled = [] {
    const char* v = std::getenv("VARDEL_DEBUG");
    return v && *v;
  }();
  if (!enabled || !text) return;
  // Continuation pieces come without a level of their own; each piece is written as it is.
  std::fprintf(stderr, "[whisper] %s", text);
}

void route_logs() {
  // Also ggml's own log.
  static const bool routed = [] {
    whisper_log_set(log_line, nullptr);
    return true;
  }();
  (void)routed;
}

class WhisperModel final : public VoiceModel {
 public:
  explicit WhisperModel(whisper_context* ctx) : ctx(ctx) {}
  ~WhisperModel() override { whisper_free(ctx); }
  whisper_context* ctx;
};

class WhisperState final : public DecodeState {
 public:
  explicit WhisperState(whisper_state* st) : st(st) {}
  ~WhisperState() override { whisper_free_state(st); }
  whisper_state* st;
  int64_t audio_ms = 0;  // of the last run
};

DeviceKind kind_of(enum ggml_backend_dev_type t) {
  switch (t) {
    case GGML_BACKEND_DEVICE_TYPE_GPU:
      return DeviceKind::Gpu;
    case GGML_BACKEND_DEVICE_TYPE_IGPU:
      return DeviceKind::IntegratedGpu;
    case GGML_BACKEND_DEVICE_TYPE_ACCEL:
      return DeviceKind::Accelerator;
    default:
      // The CPU, and devices that only group others: none of them is a GPU of its own.
      return DeviceKind::Cpu;
  }
}

// `audio_ms`: the length of the run's samples. The library counts in hundredths of a second,
// and a segment of the last window may end where the window would have ended.
EngineSegment segment_of(whisper_state* st, int i, int64_t audio_ms) {
  const char* text = whisper_full_get_segment_text_from_state(st, i);
  return {text ? text : "", whisper_full_get_segment_no_speech_prob_from_state(st, i),
          std::clamp<int64_t>(whisper_full_get_segment_t0_from_state(st, i) * 10, 0, audio_ms),
          std::clamp<int64_t>(whisper_full_get_segment_t1_from_state(st, i) * 10, 0, audio_ms)};
}

bool cancelled(void* flag) {
  return static_cast<const std::atomic<bool>*>(flag)->load();
}

struct SegmentHook {
  const std::function<void(const EngineSegment&)>* on_segment;
  int64_t audio_ms;
};

void new_segments(whisper_context*, whisper_state* st, int n_new, void* data) {
  const auto& hook = *static_cast<const SegmentHook*>(data);
  int n = whisper_full_n_segments_from_state(st);
  // Nothing may unwind through the library.
  try {
    for (int i = std::max(0, n - n_new); i < n; ++i)
      (*hook.on_segment)(segment_of(st, i, hook.audio_ms));
  } catch (...) {
  }
}

constexpr int64_t kSampleRate = 16000;

class WhisperEngine final : public SpeechEngine {
 public:
  WhisperEngine() { route_logs(); }

  std::vector<EngineDevice> devices() override {
    std::vector<EngineDevice> out;
    size_t n = ggml_backend_dev_count();
    for (size_t i = 0; i < n; ++i) {
      ggml_backend_dev_t dev = ggml_backend_dev_get(i);
      const char* desc = ggml_backend_dev_description(dev);
      out.push_back({kind_of(ggml_backend_dev_type(dev)), desc ? desc : ""});
    }
    return out;
  }

  std::shared_ptr<VoiceModel> load(const std::filesystem::path& file,
                                   const LoadParams& p) override {
    // The library believes every count in the file: one that is damaged could make it read and
    // allocate without bound, or stop the process. Only a file whose structure holds together
    // within its own size reaches it.
    auto checked = check_model_file(file);
    if (!checked) {
      log_line(GGML_LOG_LEVEL_ERROR, ("voice model refused: " + checked.error() + "\n").c_str(),
               nullptr);
      return nullptr;
    }
    whisper_context* ctx =
        whisper_init_from_file_with_params_no_state(file.c_str(), whisper_context_params_for(p));
    if (!ctx) return nullptr;
    return std::make_shared<WhisperModel>(ctx);
  }

  std::unique_ptr<DecodeState> init_state(VoiceModel& model) override {
    whisper_state* st = whisper_init_state(static_cast<WhisperModel&>(model).ctx);
    if (!st) return nullptr;
    return std::make_unique<WhisperState>(st);
  }

  int run(VoiceModel& model, DecodeState& state, const RunParams& p,
          std::span<const float> samples) override {
    whisper_full_params fp = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    fp.n_threads = p.threads;
    fp.language = p.language.c_str();
    fp.translate = p.translate;
    fp.no_context = p.no_context;
    fp.print_special = false;
    fp.print_progress = false;
    fp.print_realtime = false;
    fp.print_timestamps = false;
    fp.suppress_nst = p.suppress_non_speech;
    if (p.initial_prompt) fp.initial_prompt = p.initial_prompt->c_str();
    if (p.audio_ctx) fp.audio_ctx = *p.audio_ctx;
    // Checked once per encoder pass and per decoding step.
    if (p.cancel) {
      fp.abort_callback = cancelled;
      fp.abort_callback_user_data = const_cast<std::atomic<bool>*>(p.cancel);
    }
    auto& ws = static_cast<WhisperState&>(state);
    ws.audio_ms = static_cast<int64_t>(samples.size()) * 1000 / kSampleRate;
    SegmentHook hook{&p.on_segment, ws.audio_ms};
    if (p.on_segment) {
      fp.new_segment_callback = new_segments;
      fp.new_segment_callback_user_data = &hook;
    }
    return whisper_full_with_state(static_cast<WhisperModel&>(model).ctx, ws.st, fp, samples.data(),
                                   static_cast<int>(samples.size()));
  }

  std::vector<EngineSegment> segments(DecodeState& state) override {
    auto& ws = static_cast<WhisperState&>(state);
    std::vector<EngineSegment> out;
    int n = whisper_full_n_segments_from_state(ws.st);
    for (int i = 0; i < n; ++i) out.push_back(segment_of(ws.st, i, ws.audio_ms));
    return out;
  }
};

}  // namespace

std::shared_ptr<SpeechEngine> builtin_speech_engine() {
  static auto engine = std::make_shared<WhisperEngine>();
  return engine;
}

bool speech_engine_built_in() {
  return true;
}

}  // namespace vardel

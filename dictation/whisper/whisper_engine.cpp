// The speech engine over whisper.cpp and ggml, compiled only where the build found the
// installed library. Every structure comes from the installed headers: parameters start from
// the library's own defaults and only the members dictation decides are set.
#include <ggml-backend.h>
#include <whisper.h>

#include "dictation/engine.h"

namespace vardel {

namespace {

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
      return DeviceKind::Cpu;
  }
}

class WhisperEngine final : public SpeechEngine {
 public:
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
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = p.use_gpu;
    cp.flash_attn = p.flash_attn;
    cp.gpu_device = p.gpu_device;
    cp.dtw_token_timestamps = p.dtw_token_timestamps;
    cp.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    cp.dtw_n_top = p.dtw_n_top;
    cp.dtw_aheads.n_heads = 0;
    cp.dtw_aheads.heads = nullptr;
    cp.dtw_mem_size = p.dtw_mem_size;
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(file.c_str(), cp);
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
    return whisper_full_with_state(static_cast<WhisperModel&>(model).ctx,
                                   static_cast<WhisperState&>(state).st, fp, samples.data(),
                                   static_cast<int>(samples.size()));
  }

  std::vector<EngineSegment> segments(DecodeState& state) override {
    whisper_state* st = static_cast<WhisperState&>(state).st;
    std::vector<EngineSegment> out;
    int n = whisper_full_n_segments_from_state(st);
    for (int i = 0; i < n; ++i) {
      const char* text = whisper_full_get_segment_text_from_state(st, i);
      out.push_back({text ? text : "", whisper_full_get_segment_no_speech_prob_from_state(st, i)});
    }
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

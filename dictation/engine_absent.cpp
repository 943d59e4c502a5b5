#include "dictation/engine.h"

// Without whisper.cpp every load fails with a plain reason, so a dictation still records and
// meters and its stop answers why nothing was transcribed.
#ifndef VARDEL_HAVE_WHISPER
namespace vardel {

namespace {

class AbsentEngine final : public SpeechEngine {
 public:
  std::vector<EngineDevice> devices() override { return {}; }
  std::shared_ptr<VoiceModel> load(const std::filesystem::path&, const LoadParams&) override {
    return nullptr;
  }
  std::string load_failure_detail() const override { return "speech engine not built in"; }
  std::unique_ptr<DecodeState> init_state(VoiceModel&) override { return nullptr; }
  int run(VoiceModel&, DecodeState&, const RunParams&, std::span<const float>) override {
    return -1;
  }
  std::vector<EngineSegment> segments(DecodeState&) override { return {}; }
};

}  // namespace

std::shared_ptr<SpeechEngine> builtin_speech_engine() {
  static auto engine = std::make_shared<AbsentEngine>();
  return engine;
}

bool speech_engine_built_in() {
  return false;
}

}  // namespace vardel
#endif

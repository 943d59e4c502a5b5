#pragma once
// The dictation module's own state, one per application: where voice models are kept, the
// dictation in progress, the loaded models, and the seams it runs on.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/lock.h"
#include "core/app_state.h"

namespace vardel {

struct DictationServices;
struct Recording;
class VoiceModel;

// Loaded voice models, shared with the dictation threads; released after a while unused.
struct VoiceModelCache {
  struct Entry {
    std::filesystem::path file;
    std::shared_ptr<VoiceModel> model;
  };
  struct Contents {
    std::vector<Entry> entries;  // oldest load first
    uint64_t generation = 0;     // raised by every load
  };
  Guarded<Contents> contents;
};

struct DictationState {
  explicit DictationState(std::filesystem::path models, DictationServices* seams = nullptr)
      : models_dir(std::move(models)), services(seams) {}

  // The data folder + "whisper"; the first voice-model download creates it.
  std::filesystem::path models_dir;
  Guarded<std::shared_ptr<Recording>> recording_slot;
  std::shared_ptr<VoiceModelCache> voice_models = std::make_shared<VoiceModelCache>();
  // The speech engine, microphone and timers; none: the built-in ones.
  DictationServices* services = nullptr;
};

// The application's dictation state, or an internal error when it was composed without one.
inline Result<DictationState*> dictation_state(AppState& state) {
  return state_part<DictationState>(state, "dictation");
}

}  // namespace vardel

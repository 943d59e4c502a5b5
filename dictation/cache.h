#pragma once
// The voice-model cache: at most two loaded models, kept between dictations and released when
// no dictation has loaded anything for 180 seconds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.h"
#include "dictation/engine.h"
#include "dictation/services.h"
#include "dictation/state.h"

namespace vardel {

inline constexpr std::chrono::milliseconds kVoiceModelIdleRelease{180'000};

using CacheContents = VoiceModelCache::Contents;

// The loaded model of `file` (the caller holds the cache lock). Every call raises the
// generation, also a failed one or a cache hit; the file is checked before the cache.
Result<std::shared_ptr<VoiceModel>> load_voice_model(CacheContents& cache, SpeechEngine& engine,
                                                     const std::filesystem::path& file);
// Removes every entry of `file`; the generation stays.
void remove_voice_model(CacheContents& cache, const std::filesystem::path& file);
// Paths compared component by component.
bool same_model_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Reads the generation and asks `timer` to release the models after the idle delay unless a
// load happens first. A poisoned lock skips it.
void schedule_voice_model_release(const std::shared_ptr<VoiceModelCache>& cache,
                                  ReleaseTimer& timer);
// The release itself: empties the cache when its generation is still `generation`.
void release_idle_voice_model(VoiceModelCache& cache, uint64_t generation);

}  // namespace vardel

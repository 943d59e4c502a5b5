/*
 * Loads voice models on demand, keeps them for the next dictation and drops them after an idle
 * spell. A generation counter links the two halves: loading raises it, and a scheduled release
 * acts only if the counter still holds the number it was given. Entries stand in load order and a
 * hit does not move them, so eviction takes the one loaded first.
 */
#include "dictation/cache.h"

#include <algorithm>

#include "dictation/catalogue.h"

namespace vardel {

bool same_model_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

Result<std::shared_ptr<VoiceModel>> load_voice_model(CacheContents& cache, SpeechEngine& engine,
                                                     const std::filesystem::path& file) {
  ++cache.generation;
  if (!is_regular_model_file(file)) return error(kDownloadModelFirst);
  for (const auto& e : cache.entries)
    if (same_model_file(e.file, file)) return e.model;
  LoadParams params;
  params.gpu_device = gpu_device_choice(engine.devices());
  // Loading comes before eviction, so a failed load leaves the cached models in place.
  std::shared_ptr<VoiceModel> model = engine.load(file, params);
  if (!model)
    return errorf("Não consegui carregar o modelo de voz: {}", engine.load_failure_detail());
  // A model still decoding keeps its own reference, so evicting it frees nothing under it.
  if (cache.entries.size() >= 2) cache.entries.erase(cache.entries.begin());
  cache.entries.push_back({file, model});
  return model;
}

void remove_voice_model(CacheContents& cache, const std::filesystem::path& file) {
  std::erase_if(cache.entries, [&](const auto& e) { return same_model_file(e.file, file); });
}

void schedule_voice_model_release(const std::shared_ptr<VoiceModelCache>& cache,
                                  ReleaseTimer& timer) {
  uint64_t generation;
  {
    auto guard = cache->contents.lock();
    if (!guard) return;
    generation = (*guard)->generation;
  }
  // If the generation was 5 here and a load makes it 6, this release does nothing when it fires.
  // The captured pointer keeps the cache alive until then.
  timer.after(kVoiceModelIdleRelease,
              [cache, generation] { release_idle_voice_model(*cache, generation); });
}

void release_idle_voice_model(VoiceModelCache& cache, uint64_t generation) {
  auto guard = cache.contents.lock();
  if (!guard) return;
  if ((*guard)->generation == generation) (*guard)->entries.clear();
}

}  // namespace vardel

// Loading voice models into the cache, evicting, removing and the idle release.
#include <gtest/gtest.h>

#include <fstream>

#include "dictation/cache.h"
#include "dictation/catalogue.h"
#include "tests/dictation/fakes.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder with three small files, a scripted engine and an empty cache. The
// files only need to exist, since the engine never gets a real model from them.
class Cache : public ::testing::Test {
 protected:
  Cache() {
    for (const char* f : {"a.bin", "b.bin", "c.bin"}) std::ofstream(tmp.path() / f) << "model";
  }
  fs::path file(const char* name) { return tmp.path() / name; }
  // The cache lock is held for the whole load and dropped on return, so entries() and generation()
  // can take it afterwards.
  Result<std::shared_ptr<VoiceModel>> load(const fs::path& f) {
    auto guard = cache->contents.lock();
    return load_voice_model(**guard, engine, f);
  }
  std::vector<fs::path> entries() {
    auto guard = cache->contents.lock();
    std::vector<fs::path> out;
    for (auto& e : (*guard)->entries) out.push_back(e.file.filename());
    return out;
  }
  uint64_t generation() {
    auto guard = cache->contents.lock();
    return (*guard)->generation;
  }

  TempDir tmp;
  ScriptedEngine engine;
  std::shared_ptr<VoiceModelCache> cache = std::make_shared<VoiceModelCache>();
};

TEST_F(Cache, KeepsTheTwoLatestModelsAndCountsEveryLoad) {
  auto a = MUST(load(file("a.bin")));
  // The same file, written differently, is the same model.
  EXPECT_EQ(MUST(load(tmp.path() / "." / "a.bin")), a);
  // Both requests raise the generation, but the engine loaded once: the second was answered from
  // the cache.
  EXPECT_EQ(generation(), 2u);
  EXPECT_EQ(engine.loads, 1);

  MUST(load(file("b.bin")));
  MUST(load(file("c.bin")));
  EXPECT_EQ(entries(), (std::vector<fs::path>{"b.bin", "c.bin"}));
  // The evicted model lives on while a decoding holds it.
  EXPECT_EQ(*engine.freed, 0);
  // With the cache's own reference gone, this is the last one, so the model is freed here and not
  // at eviction.
  a.reset();
  EXPECT_EQ(*engine.freed, 1);

  EXPECT_EQ(load(file("missing.bin")).error(), kDownloadModelFirst);
  // Requests so far: a, a, b, c and the missing file, which makes 5. A refused load counts too.
  EXPECT_EQ(generation(), 5u);
  // The file is checked before the cache: a loaded model whose file went is not answered.
  fs::remove(file("c.bin"));
  EXPECT_EQ(load(file("c.bin")).error(), kDownloadModelFirst);
  EXPECT_EQ(load(tmp.path()).error(), kDownloadModelFirst);

  engine.failing_loads = {"a.bin"};
  EXPECT_EQ(load(file("a.bin")).error(),
            "Não consegui carregar o modelo de voz: Failed to create a new whisper context.");
  // Three more refusals since 5: the deleted c.bin, a folder, and a.bin, which the engine itself
  // rejects.
  EXPECT_EQ(generation(), 8u);

  {
    auto guard = cache->contents.lock();
    remove_voice_model(**guard, file("b.bin"));
  }
  // c.bin stays cached although its file is gone: a refused load does not drop the entry.
  EXPECT_EQ(entries(), (std::vector<fs::path>{"c.bin"}));
  EXPECT_EQ(generation(), 8u);
}

// The device number counts GPUs only, integrated ones included. In the last row the accelerator is
// skipped, so the discrete GPU is number 2 although it stands fourth in the list. A discrete GPU
// wins over an integrated one, and with no GPU the number is 0.
TEST_F(Cache, LoadsAskForTheGpuTheDescriptionNames) {
  struct Case {
    std::vector<DeviceKind> kinds;
    int device;
  } cases[] = {
      {{}, 0},
      {{DeviceKind::Cpu}, 0},
      {{DeviceKind::Cpu, DeviceKind::IntegratedGpu}, 0},
      {{DeviceKind::IntegratedGpu, DeviceKind::Gpu}, 1},
      {{DeviceKind::Cpu, DeviceKind::Gpu}, 0},
      {{DeviceKind::IntegratedGpu, DeviceKind::Accelerator, DeviceKind::IntegratedGpu,
        DeviceKind::Gpu},
       2},
  };
  for (const auto& c : cases) {
    std::vector<EngineDevice> devices;
    for (auto k : c.kinds) devices.push_back({k, "d"});
    EXPECT_EQ(gpu_device_choice(devices), c.device);
  }
  engine.device_list = {{DeviceKind::IntegratedGpu, "igpu"}, {DeviceKind::Gpu, "gpu"}};
  MUST(load(file("a.bin")));
  LoadParams p = engine.load_params().at(0);
  EXPECT_TRUE(p.use_gpu);
  EXPECT_FALSE(p.flash_attn);
  EXPECT_EQ(p.gpu_device, 1);
  EXPECT_FALSE(p.dtw_token_timestamps);
  EXPECT_EQ(p.dtw_n_top, -1);
  EXPECT_EQ(p.dtw_mem_size, 134'217'728u);
}

TEST_F(Cache, IdleReleaseEmptiesOnlyWhenNothingLoadedSince) {
  ManualTimer timer;
  MUST(load(file("a.bin")));
  schedule_voice_model_release(cache, timer);  // a first dictation stops
  MUST(load(file("a.bin")));                   // the next starts within the delay
  schedule_voice_model_release(cache, timer);  // and stops
  EXPECT_EQ(timer.delays(), (std::vector<std::chrono::milliseconds>{kVoiceModelIdleRelease,
                                                                    kVoiceModelIdleRelease}));
  // Both releases run. The load at the start of the second dictation came after the first was
  // scheduled, so it is the second that empties the cache.
  EXPECT_EQ(timer.fire(), 2u);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(*engine.freed, 1);

  // The first release alone keeps the models of a later dictation.
  MUST(load(file("b.bin")));
  schedule_voice_model_release(cache, timer);
  MUST(load(file("b.bin")));
  EXPECT_EQ(timer.fire(), 1u);
  EXPECT_EQ(entries(), (std::vector<fs::path>{"b.bin"}));
}

}  // namespace
}  // namespace vardel::testing

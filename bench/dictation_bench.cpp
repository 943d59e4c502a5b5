// Dictation figures: how many seconds of audio the segmenter and the resampler get through per
// second, and the delay from a final segment's last sample to its "text" event when the
// engine itself costs nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <numbers>

#include "dictation/audio.h"
#include "dictation/transcribe.h"
#include "tests/support/test_app.h"

namespace vardel {
namespace {

// Bursts of tone and quiet, like syllables, then a pause.
std::vector<float> speech(uint32_t rate, double seconds, double pause) {
  // The buffer starts as silence and only the voiced part is written, so the pause is the
  // untouched tail. At 48 kHz each 19200-sample cycle holds 12000 samples of a 220 Hz tone and
  // 7200 of quiet, or 0.25 s and 0.15 s.
  std::vector<float> out(static_cast<size_t>((seconds + pause) * rate), 0.0f);
  size_t voiced = static_cast<size_t>(seconds * rate);
  for (size_t i = 0; i < voiced; ++i)
    if (i % (rate * 2 / 5) < rate / 4)
      out[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * i / rate));
  return out;
}

void BM_Segmentation(benchmark::State& state) {
  const uint32_t rate = 48000;
  auto audio = speech(rate, 60, 0);
  // A tick every 50 ms of audio, 2400 samples at this rate. Each tick gets the whole recording so
  // far, not just the new samples.
  size_t step = rate / 20;
  for (auto _ : state) {
    // A new segmenter for each iteration, since its state carries over from tick to tick.
    Segmenter s(rate);
    for (size_t length = step; length <= audio.size(); length += step) {
      if (auto cut = s.tick(std::span(audio.data(), length)))
        benchmark::DoNotOptimize(resample_to_16k(rate, audio, cut->from, cut->to));
    }
  }
  // Each iteration handles 60 s of audio, so 10 iterations in 2 s of measured time report 300.
  state.counters["audio_s_per_s"] = benchmark::Counter(
      60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Segmentation)->Unit(benchmark::kMillisecond);

void BM_Resampling(benchmark::State& state) {
  auto rate = static_cast<uint32_t>(state.range(0));
  auto audio = speech(rate, 20, 0);
  for (auto _ : state) benchmark::DoNotOptimize(resample_to_16k(rate, audio, 0, audio.size()));
  state.counters["audio_s_per_s"] = benchmark::Counter(
      20.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resampling)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

class InstantModel final : public VoiceModel {};
class InstantState final : public DecodeState {};
// Answers each decode with the same one-word segment without looking at the samples, so that the
// measured delay is that of the code around the engine.
class InstantEngine final : public SpeechEngine {
 public:
  std::vector<EngineDevice> devices() override { return {}; }
  std::shared_ptr<VoiceModel> load(const std::filesystem::path&, const LoadParams&) override {
    return std::make_shared<InstantModel>();
  }
  std::unique_ptr<DecodeState> init_state(VoiceModel&) override {
    return std::make_unique<InstantState>();
  }
  int run(VoiceModel&, DecodeState&, const RunParams&, std::span<const float>) override {
    return 0;
  }
  std::vector<EngineSegment> segments(DecodeState&) override { return {{"olá", 0}}; }
};

class TextWaiter final : public Channel {
 public:
  void deliver(std::string) override {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // `n` is a running total since construction, not a number of further events, so a delivery that
  // comes before the call is still counted.
  void wait(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
};

// From the tick that finds the pause after 7 s of speech at 48 kHz to the page's event.
void BM_FinalTextDelay(benchmark::State& state) {
  const uint32_t rate = 48000;
  auto audio = speech(rate, 7, 1);
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "m.bin") << "m";
  TranscribeArgs args;
  args.audio = std::make_shared<Mailbox<AudioChunk>>();
  args.model = tmp.path() / "m.bin";
  args.language = "pt";
  args.cache = std::make_shared<VoiceModelCache>();
  args.engine = std::make_shared<InstantEngine>();
  auto events = std::make_shared<TextWaiter>();
  args.events = events;
  args.cancel = std::make_shared<std::atomic<bool>>(false);
  // Started once, before the timed loop, so thread start-up is not part of each measured delay.
  auto worker = std::async(std::launch::async, [&] { return transcribe_worker(args); });
  size_t step = rate / 20, sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Segmenter s(rate);
    size_t length = step;
    for (; length <= audio.size(); length += step) {
      auto probe = s;  // ticks until the one that cuts
      auto cut = probe.tick(std::span(audio.data(), length));
      if (cut && cut->kind == ChunkKind::Final) break;
      // Keeps the probe's state only when it did not cut, so `s` stops just before the cutting
      // tick and the timed part below can perform that tick for real.
      s = probe;
    }
    state.ResumeTiming();
    auto cut = s.tick(std::span(audio.data(), length));
    args.audio->send({cut->kind, resample_to_16k(rate, audio, cut->from, cut->to)});
    // Expects at least one event for each final segment sent; with none, this would block for
    // good.
    events->wait(++sent);
  }
  // The channel is closed before get(), which blocks until the worker returns.
  args.audio->close_sender();
  if (!worker.get()) state.SkipWithError("the worker failed");
}
// Real time is used because the transcription runs on another thread, whose work the CPU time of
// the benchmark's own thread would leave out.
BENCHMARK(BM_FinalTextDelay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vardel

BENCHMARK_MAIN();

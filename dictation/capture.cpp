/*
 * Runs one recording from opening the microphone to the last chunk. The device callback appends
 * mono samples to a shared buffer, while the capture loop wakes at each tick, sends a level event
 * and asks the Segmenter for a cut, which it resamples and puts in the audio mailbox. The outcome
 * of opening goes to the start mailbox before the loop begins.
 */
#include "dictation/capture.h"

#include <cstdio>

#include "base/lock.h"

namespace vardel {

namespace {

// The whole recording, shared by the layer's audio thread (writer) and the capture thread.
struct CaptureBuffer {
  Guarded<std::vector<float>> samples;
  std::atomic<float> peak{0};
};

}  // namespace

void report_audio_error(const std::string& description) {
  std::fprintf(stderr, "[dictation] %s\n", description.c_str());
}

Result<void> capture_audio(const CaptureArgs& args) {
  // Closing in a destructor covers every way out, early errors and exceptions included.
  struct Ends {
    const CaptureArgs& a;
    ~Ends() {
      a.start->close_sender();
      a.audio->close_sender();
    }
  } ends{args};
  auto fail_start = [&](Error e) -> Result<void> {
    args.start->send(Result<void>(e));
    return e;
  };

  std::unique_ptr<CaptureDevice> device = args.layer->default_input();
  if (!device) return fail_start(error("Nenhum microfone encontrado."));
  auto config = device->default_config();
  if (!config) return fail_start(errorf("Não consegui abrir o microfone: {}", config.error()));
  const CaptureConfig cfg = *config;

  // The callback holds its own reference, so the buffer lives as long as the callback does.
  auto buffer = std::make_shared<CaptureBuffer>();
  CaptureData on_data = [buffer, cfg](const void* samples, size_t count) {
    try {
      auto guard = buffer->samples.lock();
      if (!guard) return;  // a poisoned buffer drops the slice
      float peak = buffer->peak.load();
      peak = mix_to_mono(cfg.format, samples, count, cfg.channels, **guard, peak);
      buffer->peak.store(peak);
    } catch (...) {
      // The buffer is poisoned by the unwinding guard; the capture thread ends on it.
    }
  };
  auto stream = device->build(cfg, std::move(on_data), report_audio_error);
  if (!stream) return fail_start(errorf("Não consegui abrir o microfone: {}", stream.error()));
  if (auto started = (*stream)->start(); !started)
    return fail_start(errorf("Não consegui gravar: {}", started.error()));
  args.start->send(ok());

  Segmenter segmenter(cfg.rate);
  auto send_chunk = [&](std::span<const float> samples, const Cut& cut) {
    args.audio->send(AudioChunk{cut.kind, resample_to_16k(cfg.rate, samples, cut.from, cut.to)});
  };
  while (!args.stop->load()) {
    args.wait_tick();
    // Taking the peak also clears it, so the meter can fall again after a loud moment.
    float peak = buffer->peak.exchange(0);
    args.events->send_ignoring_closed(level_event(level_of_peak(peak)));
    auto guard = buffer->samples.lock();
    if (!guard) {
      stream->reset();
      return error("audio lock poisoned");
    }
    // This refers into the vector that the callback grows, so the lock must stay held until the
    // chunk has been resampled.
    const std::vector<float>& samples = **guard;
    // At the cap the loop ends without asking for a cut; the open segment goes out as the final
    // chunk below.
    if (segmenter.at_cap(samples.size())) break;
    if (auto cut = segmenter.tick(samples)) send_chunk(samples, *cut);
  }

  stream->reset();  // no further samples arrive
  auto guard = buffer->samples.lock();
  if (!guard) return error("audio lock poisoned");
  send_chunk(**guard, segmenter.finish((*guard)->size()));
  return ok();
}

}  // namespace vardel

#pragma once
// The capture thread of a dictation: opens the default microphone through the audio-capture
// layer, keeps the whole recording as mono samples, meters it every tick and cuts it into
// chunks for transcription.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "core/call.h"
#include "dictation/audio.h"
#include "dictation/mailbox.h"

namespace vardel {

struct CaptureConfig {
  int channels = 1;
  uint32_t rate = 16000;
  SampleFormat format = SampleFormat::F32;
};

// `count` interleaved samples in the configured format; called on the layer's audio thread.
using CaptureData = std::function<void(const void* samples, size_t count)>;
using CaptureError = std::function<void(const std::string& description)>;

// A running input stream; destroying it stops it.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual Result<void> start() = 0;
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // Only 32-bit float and 16-bit integer PCM; anything else is the layer's error text.
  virtual Result<CaptureConfig> default_config() = 0;
  virtual Result<std::unique_ptr<CaptureStream>> build(const CaptureConfig& config,
                                                       CaptureData on_data,
                                                       CaptureError on_error) = 0;
};

class CaptureLayer {
 public:
  virtual ~CaptureLayer() = default;
  // None when the system has no default input device.
  virtual std::unique_ptr<CaptureDevice> default_input() = 0;
};

std::shared_ptr<CaptureLayer> portaudio_capture_layer();

struct CaptureArgs {
  std::shared_ptr<Mailbox<Result<void>>> start;  // one message: the microphone runs, or why not
  std::shared_ptr<Mailbox<AudioChunk>> audio;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Channel> events;
  std::shared_ptr<CaptureLayer> layer;
  // Waits for the next tick (50 ms).
  std::function<void()> wait_tick;
};

// The thread body. Closes its ends of the start and audio channels when it returns.
Result<void> capture_audio(const CaptureArgs& args);

// Writes "[dictation] {}" to standard error.
void report_audio_error(const std::string& description);

}  // namespace vardel

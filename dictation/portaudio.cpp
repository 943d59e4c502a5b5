// The audio-capture layer over PortAudio: the default input device, 32-bit float samples (the
// library converts from whatever the device delivers), at most two channels.
#include <portaudio.h>

#include <algorithm>
#include <mutex>

#include "dictation/capture.h"

namespace vardel {

namespace {

// PortAudio's set-up and tear-down are not safe to run from two threads at once, and a
// released dictation's capture thread may still be closing while the next one opens.
std::mutex& library_mutex() {
  static std::mutex m;
  return m;
}

// One reference to the initialised library.
class Library {
 public:
  Library() {
    std::lock_guard lock(library_mutex());
    error_ = Pa_Initialize();
  }
  ~Library() {
    std::lock_guard lock(library_mutex());
    if (error_ == paNoError) Pa_Terminate();
  }
  Library(const Library&) = delete;
  PaError error() const { return error_; }

 private:
  PaError error_;
};

struct Callbacks {
  CaptureData on_data;
  CaptureError on_error;
  int channels;
};

int on_audio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags flags, void* user) {
  auto* cb = static_cast<Callbacks*>(user);
  if (flags & paInputOverflow) cb->on_error("input overflow: samples were lost");
  if (input) cb->on_data(input, frames * static_cast<unsigned long>(cb->channels));
  return paContinue;
}

class PaCaptureStream final : public CaptureStream {
 public:
  PaCaptureStream(std::shared_ptr<Library> lib, std::unique_ptr<Callbacks> cb)
      : lib_(std::move(lib)), cb_(std::move(cb)) {}
  ~PaCaptureStream() override {
    if (!stream_) return;
    std::lock_guard lock(library_mutex());
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
  }
  Result<void> start() override {
    PaError err = Pa_StartStream(stream_);
    if (err != paNoError) return error(Pa_GetErrorText(err));
    return ok();
  }

  std::shared_ptr<Library> lib_;
  std::unique_ptr<Callbacks> cb_;
  PaStream* stream_ = nullptr;
};

class PaCaptureDevice final : public CaptureDevice {
 public:
  PaCaptureDevice(std::shared_ptr<Library> lib, PaDeviceIndex index)
      : lib_(std::move(lib)), index_(index) {}

  Result<CaptureConfig> default_config() override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return error("the device has no description");
    if (info->maxInputChannels < 1) return error("the device has no input channel");
    if (info->defaultSampleRate < 1 || info->defaultSampleRate > 1'000'000)
      return error("the device has no usable sample rate");
    CaptureConfig c;
    // An ALSA device may offer dozens of channels; speech needs no more than two.
    c.channels = std::min(info->maxInputChannels, 2);
    c.rate = static_cast<uint32_t>(info->defaultSampleRate);
    c.format = SampleFormat::F32;
    return c;
  }

  Result<std::unique_ptr<CaptureStream>> build(const CaptureConfig& config, CaptureData on_data,
                                               CaptureError on_error) override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return error("the device has no description");
    PaStreamParameters in{};
    in.device = index_;
    in.channelCount = config.channels;
    in.sampleFormat = config.format == SampleFormat::F32 ? paFloat32 : paInt16;
    in.suggestedLatency = info->defaultLowInputLatency;
    auto cb = std::make_unique<Callbacks>(
        Callbacks{std::move(on_data), std::move(on_error), config.channels});
    auto stream = std::make_unique<PaCaptureStream>(lib_, std::move(cb));
    std::lock_guard lock(library_mutex());
    PaError err =
        Pa_OpenStream(&stream->stream_, &in, nullptr, config.rate, paFramesPerBufferUnspecified,
                      paNoFlag, &on_audio, stream->cb_.get());
    if (err != paNoError) {
      stream->stream_ = nullptr;
      return error(Pa_GetErrorText(err));
    }
    return std::unique_ptr<CaptureStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Library> lib_;
  PaDeviceIndex index_;
};

class PaCaptureLayer final : public CaptureLayer {
 public:
  std::unique_ptr<CaptureDevice> default_input() override {
    auto lib = std::make_shared<Library>();
    if (lib->error() != paNoError) {
      report_audio_error(Pa_GetErrorText(lib->error()));
      return nullptr;
    }
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_unique<PaCaptureDevice>(std::move(lib), index);
  }
};

}  // namespace

std::shared_ptr<CaptureLayer> portaudio_capture_layer() {
  return std::make_shared<PaCaptureLayer>();
}

}  // namespace vardel

// The audio-capture layer over PortAudio: the default input device, 32-bit float samples (the
// library converts from whatever the device delivers), at most two channels.
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>

#include "base/log.h"
#include "dictation/capture.h"

namespace vardel {

namespace {

// The sound systems under PortAudio print their device probing (hundreds of lines from ALSA's
// configuration and from a JACK client that finds no server) straight to the standard error.
// Their own hooks send it to the app's log at debug level instead. The hooks are looked up in
// the libraries PortAudio has loaded, so nothing more is linked, and a system without them is
// left as it is.
extern "C" void alsa_diagnostic(const char* file, int line, const char* function, int err,
                                const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::string line_text = std::string("audio: ALSA ") + (file ? file : "?") + ":" +
                          std::to_string(line) + " (" + (function ? function : "?") + ") " + text;
  if (err != 0) line_text += " [error " + std::to_string(err) + "]";
  log_debug(line_text);
}

extern "C" void jack_diagnostic(const char* text) {
  log_debug(std::string("audio: JACK ") + (text ? text : ""));
}

using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using SetAlsaHandler = int (*)(AlsaHandler);
using SetJackFunction = void (*)(void (*)(const char*));

void quiet_sound_systems() {
  if (auto set =
          reinterpret_cast<SetAlsaHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) {
    set(alsa_diagnostic);
  }
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<SetJackFunction>(dlsym(RTLD_DEFAULT, name)))
      set(jack_diagnostic);
  }
}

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
    static std::once_flag quiet;
    std::call_once(quiet, quiet_sound_systems);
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

#pragma once
// What dictation reaches outside itself: the speech engine, the audio-capture layer, the timer
// of the idle release, and the limits tests shorten. The built-in set is used unless the
// application's services name another.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vardel {

struct DictationState;
class SpeechEngine;
class CaptureLayer;

// Runs a job once after a delay, on a thread of its own; never joined.
class ReleaseTimer {
 public:
  virtual ~ReleaseTimer() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> job) = 0;
};

struct DictationServices {
  std::shared_ptr<SpeechEngine> engine;
  std::shared_ptr<CaptureLayer> capture;
  std::shared_ptr<ReleaseTimer> timer;
  // The capture thread's wait between two ticks (50 ms).
  std::function<void()> wait_tick;
  // How long a start waits for the microphone to answer.
  std::chrono::milliseconds start_timeout{5000};
  // The engine's compute threads; 0: see engine_threads.
  int threads = 0;
};

// The built-in engine (whisper.cpp or the absent one), PortAudio, and a sleeping thread.
DictationServices builtin_dictation_services();
// The dictation state's services, or the built-in set.
DictationServices& dictation_services(DictationState& state);

// The engine's thread count: the processors this process may use, at most 8 (4 when the count
// is unknown), fewer when the machine is busy.
int engine_threads(const DictationServices& services);
// The same from the processor count (0 or less: unknown) and the one-minute load average: the
// processors left idle, at least 2 and at most min(processors, 8).
int engine_thread_count(long processors, std::optional<double> load);

}  // namespace vardel

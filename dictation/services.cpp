#include "dictation/services.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "dictation/capture.h"
#include "dictation/engine.h"
#include "dictation/state.h"

namespace vardel {

namespace {

class SleepingTimer final : public ReleaseTimer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> job) override {
    std::thread([delay, job = std::move(job)] {
      // sleep_for resumes after a signal until the whole delay has passed.
      std::this_thread::sleep_for(delay);
      try {
        job();
      } catch (...) {
        // An idle release that fails leaves the models loaded; nothing to report to.
      }
    }).detach();
  }
};

}  // namespace

DictationServices builtin_dictation_services() {
  DictationServices s;
  s.engine = builtin_speech_engine();
  s.capture = portaudio_capture_layer();
  s.timer = std::make_shared<SleepingTimer>();
  s.wait_tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  return s;
}

DictationServices& dictation_services(DictationState& state) {
  if (state.services) return *state.services;
  static DictationServices builtin = builtin_dictation_services();
  return builtin;
}

int engine_threads(const DictationServices& services) {
  if (services.threads > 0) return services.threads;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return 4;
  return static_cast<int>(std::min<long>(n, 8));
}

}  // namespace vardel

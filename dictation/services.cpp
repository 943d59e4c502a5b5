#include "dictation/services.h"

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

int engine_thread_count(long processors, std::optional<double> load) {
  if (processors <= 0) return 4;
  int n = static_cast<int>(std::min<long>(processors, 8));
  if (!load) return n;
  // ggml's threads wait for each other at every step: one that has to share its processor
  // holds all the others up, so only the processors left idle are taken, and at least two.
  auto idle = static_cast<long>(std::floor(static_cast<double>(processors) - *load));
  return static_cast<int>(std::clamp<long>(idle, std::min(n, 2), n));
}

int engine_threads(const DictationServices& services) {
  if (services.threads > 0) return services.threads;
  // The processors this process may run on (a container or a task set may allow fewer than
  // are online).
  long processors = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
  if (processors <= 0) processors = sysconf(_SC_NPROCESSORS_ONLN);
  double load = 0;
  if (getloadavg(&load, 1) == 1) return engine_thread_count(processors, load);
  return engine_thread_count(processors, std::nullopt);
}

}  // namespace vardel

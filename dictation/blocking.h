#pragma once
// Work that may wait long (joining threads, the voice-model lock) runs on the runtime's blocking
// pool, apart from the command workers; the command waits for its answer.
#include <exception>
#include <future>
#include <memory>

#include "base/result.h"
#include "core/app_state.h"

namespace vardel {

// Runs `job` on the runtime's blocking pool and waits for its answer.
template <typename T, typename F>
Result<T> on_blocking_pool(AppState& state, F job) {
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto answer = done->get_future();
  state.services.runtime->blocking.spawn([done, job = std::move(job)]() mutable {
    try {
      done->set_value(job());
    } catch (const std::exception& e) {
      done->set_value(errorf("internal error: {}", e.what()));
    } catch (...) {
      done->set_value(error("internal error"));
    }
  });
  return answer.get();
}

}  // namespace vardel

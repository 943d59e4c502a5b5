#pragma once
// The model module's own state, one per application: the running model streams by id.
#include <map>
#include <memory>
#include <string>

#include "base/lock.h"
#include "base/runtime.h"
#include "core/app_state.h"

namespace vardel {

// A running model stream: cancelling it stops its transfer at the next wait.
struct StreamHandle {
  std::shared_ptr<CancelToken> cancel;
};

struct ModelStreams {
  // Entries are added by llm_stream, removed by the stream task at its end and by llm_cancel.
  Guarded<std::map<std::string, StreamHandle>> streams;
};

// The application's model streams, or an internal error when it was composed without them.
inline Result<ModelStreams*> model_streams(AppState& state) {
  return state_part<ModelStreams>(state, "model streams");
}

}  // namespace vardel

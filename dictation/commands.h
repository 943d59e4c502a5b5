#pragma once
// The dictation commands: voice models, recording, transcription.
#include "core/app_state.h"
#include "core/call.h"

namespace vardel {

Result<json> dictation_models(AppState& state, Args& args);
Result<json> dictation_download(AppState& state, Args& args);
Result<json> dictation_remove(AppState& state, Args& args);
Result<json> dictation_start(AppState& state, Args& args);
Result<json> dictation_stop(AppState& state, Args& args);
Result<json> dictation_cancel(AppState& state, Args& args);

// Ends the dictation in progress, if any, as dictation_cancel does: the microphone closes and
// nothing is transcribed further.
Result<void> cancel_dictation(AppState& state);

}  // namespace vardel

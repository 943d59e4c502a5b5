#pragma once
#include "core/app_state.h"
#include "core/call.h"

namespace vardel {

// Opens an https address with the desktop's default handler.
Result<json> open_url(AppState& state, Args& args);
// Shows a desktop notification.
Result<json> remind(AppState& state, Args& args);

}  // namespace vardel

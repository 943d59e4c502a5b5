#pragma once
// The tutor model, usage and account commands. Commands answering a record with fixed members
// (`UsageSummary`, `UsageStats`, the offline account) or an account-server object passed
// through answer ordered_json, so the page sees the members in their declared or received order.
#include "core/app_state.h"
#include "core/call.h"

namespace vardel {

Result<json> llm_stream(AppState& state, Args& args);
Result<json> llm_cancel(AppState& state, Args& args);
Result<json> list_models(AppState& state, Args& args);
Result<ordered_json> usage_add(AppState& state, Args& args);
Result<ordered_json> usage_summary(AppState& state, Args& args);
Result<ordered_json> usage_stats(AppState& state, Args& args);
Result<ordered_json> account_get(AppState& state, Args& args);
Result<ordered_json> account_signup(AppState& state, Args& args);
Result<ordered_json> account_forgot(AppState& state, Args& args);
Result<ordered_json> account_verify(AppState& state, Args& args);
Result<ordered_json> account_login(AppState& state, Args& args);
Result<json> account_change_password(AppState& state, Args& args);
Result<ordered_json> account_set_name(AppState& state, Args& args);
Result<ordered_json> account_devices(AppState& state, Args& args);
Result<json> account_revoke_device(AppState& state, Args& args);
Result<json> account_delete(AppState& state, Args& args);
Result<json> account_logout(AppState& state, Args& args);

// Stops every running model stream (before the application state goes away at exit).
void cancel_all_streams(AppState& state);

}  // namespace vardel

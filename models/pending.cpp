/*
 * Answers each command it defines with one fixed error text and does nothing else. The parameters
 * are unnamed because neither the application state nor the arguments are read: no lock is taken,
 * no request is sent and nothing is stored. The answer is therefore the same whether or not an
 * account is signed in and whatever arguments come with the call. Callers receive a failed Result,
 * not an empty value, and have to treat it as an error.
 */
#include "models/commands.h"

// Commands of this subsystem that this build does not carry yet.
namespace vardel {

Result<json> llm_stream(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> llm_cancel(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> list_models(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> usage_add(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> usage_summary(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> usage_stats(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_get(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_signup(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_forgot(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_verify(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_login(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_change_password(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_set_name(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_devices(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_revoke_device(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_delete(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> account_logout(AppState&, Args&) { return Error{"not available in this build"}; }

}  // namespace vardel

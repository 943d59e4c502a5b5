/*
 * Answers each of the six dictation commands with the same error, that dictation is unavailable in
 * this version; the application state and the arguments are left unread, so a caller gets an
 * ordinary failed result.
 */
#include "dictation/commands.h"

// Commands of this subsystem that this build does not carry yet.
namespace vardel {

Result<json> dictation_models(AppState&, Args&) {
  return error("Ditado indisponível nesta versão.");
}
Result<json> dictation_download(AppState&, Args&) {
  return error("Ditado indisponível nesta versão.");
}
Result<json> dictation_remove(AppState&, Args&) {
  return error("Ditado indisponível nesta versão.");
}
Result<json> dictation_start(AppState&, Args&) {
  return error("Ditado indisponível nesta versão.");
}
Result<json> dictation_stop(AppState&, Args&) {
  return error("Ditado indisponível nesta versão.");
}
Result<json> dictation_cancel(AppState&, Args&) {
  return error("Ditado indisponível nesta versão.");
}

}  // namespace vardel

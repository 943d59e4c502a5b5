#include "core/links.h"

#include "core/services.h"

namespace vardel {

Result<json> open_url(AppState& state, Args& args) {
  std::string url = TRY(args.text("url"));
  if (url.rfind("https://", 0) != 0) return error("Só endereços https.");
  // One argument, no shell: blanks and metacharacters reach the handler as they are.
  TRY(state.services.spawner->spawn({"xdg-open", url}));
  return json(nullptr);
}

Result<json> remind(AppState& state, Args& args) {
  std::string title = TRY(args.text("title"));
  std::string body = TRY(args.text("body"));
  TRY(state.services.notifier->notify(title, body));
  return json(nullptr);
}

}  // namespace vardel

// Starting and stopping model streams: the stream map is the only place a running stream can
// be found again.
#include "core/services.h"
#include "models/chat_request.h"
#include "models/commands.h"
#include "models/provider.h"
#include "models/state.h"
#include "models/stream.h"

namespace vardel {

Result<json> llm_stream(AppState& state, Args& args) {
  ChatRequest request = TRY(args.record("request", decode_chat_request));
  std::shared_ptr<Channel> channel = TRY(args.channel("onEvent"));

  Provider provider;
  {
    auto db = TRY(lock_db(state));
    provider = TRY(builtin_server_provider(*db, *state.services.secrets));
  }
  if (provider.kind == "anthropic" && provider.api_key.empty())
    return errorf("{} está sem chave de API. Adicione uma em Configurações.", provider.name);

  std::string id = TRY(uuid_v4(*state.services.random));
  HttpClient client = state.client;
  StreamControl control = make_stream_control();

  ModelStreams& registry = *TRY(model_streams(state));
  auto streams = TRY(registry.streams.lock("lock poisoned"));
  // Started and registered under one holding of the lock: the task's own removal at its end
  // waits for this insert, however fast it fails.
  state.services.runtime->workers.spawn([&state, id, client, provider = std::move(provider),
                                         request = std::move(request), channel = std::move(channel),
                                         control]() mutable {
    run_provider_stream(state, id, std::move(client), std::move(provider), std::move(request),
                        std::move(channel), std::move(control));
  });
  (*streams)[id] = StreamHandle{control.cancel};
  return json(id);
}

Result<json> llm_cancel(AppState& state, Args& args) {
  std::string id = TRY(args.text("streamId"));
  std::shared_ptr<CancelToken> cancel;
  {
    ModelStreams& registry = *TRY(model_streams(state));
    auto streams = TRY(registry.streams.lock("lock poisoned"));
    auto it = streams->find(id);
    if (it != streams->end()) {
      cancel = std::move(it->second.cancel);
      streams->erase(it);
    }
  }
  // Outside the map's lock: firing wakes the transfer and waits for an event being posted,
  // so nothing reaches the page after this answer.
  if (cancel) cancel->cancel();
  return json(nullptr);
}

void cancel_all_streams(AppState& state) {
  std::vector<std::shared_ptr<CancelToken>> running;
  {
    ModelStreams* registry = state.part<ModelStreams>();
    if (!registry) return;
    auto streams = registry->streams.lock();
    if (!streams) return;
    for (auto& [id, handle] : **streams) running.push_back(handle.cancel);
    (*streams)->clear();
  }
  for (auto& c : running)
    if (c) c->cancel();
}

}  // namespace vardel

#pragma once
// One model stream: the request for the provider, sent on the shared client, the reply read
// as server-sent events and posted on the page's channel as stream events.
#include <memory>
#include <mutex>
#include <string>

#include "core/app_state.h"
#include "core/call.h"
#include "core/settings.h"
#include "models/chat_request.h"
#include "models/sse.h"

namespace vardel {

// The request body in the Messages form and in the chat-completions form.
json messages_body(const ChatRequest& req);
json chat_completions_body(const ChatRequest& req, std::string_view base);
// The whole request for `provider`, in the form its kind asks for.
HttpRequest provider_stream_request(const Provider& provider, const ChatRequest& req);

// What the task and its canceller share. Every event is posted under `emit_mutex` and only
// while `cancel` has not fired; the canceller takes the same mutex once after firing, so no
// event can follow a finished cancellation.
struct StreamControl {
  std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
  std::shared_ptr<std::mutex> emit_mutex = std::make_shared<std::mutex>();
};

// Makes a control whose cancellation waits for an event being posted to be out.
StreamControl make_stream_control();

// The task body: posts the events and, unless cancelled, removes its own entry from the stream
// map at its end.
void run_provider_stream(AppState& state, const std::string& stream_id, HttpClient client,
                         Provider provider, ChatRequest request, std::shared_ptr<Channel> channel,
                         StreamControl control);

}  // namespace vardel

#pragma once
// The shared HTTP client. Every transfer is its own libcurl easy handle driven by a multi
// handle, so a cancellation wakes it at once; DNS answers and TLS sessions are shared between
// transfers through one share handle.
//
// Every request is held to the same rules: only http and https, no redirects, TLS checks
// always on, no "Expect: 100-continue", no header value holding a control character.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vardel {

class CancelToken;
struct HttpShare;

// A transfer that stays below `bytes_per_second` for a whole `window_ms` is stopped: checked
// on consecutive windows from the start of the request, counting every byte received (the
// status line and headers too, so a server that never answers stalls as well). 0: no limit.
struct StallLimit {
  uint64_t bytes_per_second = 0;
  long window_ms = 0;
};

struct HttpClient {
  long connect_timeout_ms = 15'000;  // no overall limit on a request unless it sets one
  // The whole-exchange limit of the account read ("/me").
  long account_read_timeout_ms = 6'000;
  // Voice-model downloads: below 1 KiB/s for 30 s is a dead connection. Even the smallest
  // model would take most of a day at that rate, while 30 s rides out a short outage (a
  // network change, a router restarting) without failing a download that would resume.
  StallLimit download_stall{1024, 30'000};
  std::shared_ptr<HttpShare> share;
};

// Initialises libcurl once for the process; call before any thread uses it.
Result<HttpClient> make_http_client();

// An absolute address's scheme and host as the transfers read them. Errors: "invalid address",
// "out of memory".
struct UrlParts {
  std::string scheme;
  std::string host;
};
Result<UrlParts> url_parts(const std::string& url);

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // none: no body (a POST then sends an empty one)
  long timeout_ms = 0;              // 0: no overall limit
  StallLimit stall;                 // none unless set
  // A building step that failed (an address that does not parse, a body that could not be
  // written); sending fails at once with it.
  std::optional<std::string> error;

  bool has_header(std::string_view name) const;
};

// How a transfer ended.
enum class HttpEnd {
  NoReply,    // failed before a final status arrived (connect, TLS, address, header value)
  BodyError,  // a final status arrived, then the body failed
  Stopped,    // a handler asked to stop
  Cancelled,  // the cancel token fired
  Complete,   // the whole body was read
};

struct HttpOutcome {
  HttpEnd end = HttpEnd::NoReply;
  long status = 0;          // the final status, once it arrived
  std::string description;  // for NoReply and BodyError: what failed
  bool stalled = false;     // NoReply or BodyError because the transfer fell below its stall limit
  // For a 3xx status with a Location: the address it points to, resolved against the request.
  std::string redirect_url;
};

// What a transfer hands to its caller, on the sending thread.
struct HttpHandlers {
  // The final (non-1xx) status, once its header block is complete. false stops the transfer.
  std::function<bool(long status)> on_status;
  // Each piece of the body as it arrives. false stops the transfer.
  std::function<bool(std::string_view chunk)> on_body;
};

// Sends `req` and drives it to its end. `cancel` (may be null) stops it at once when fired.
HttpOutcome http_perform(const HttpClient& client, const HttpRequest& req, HttpHandlers& handlers,
                         CancelToken* cancel = nullptr);

// A whole reply, read into memory.
struct HttpReply {
  HttpOutcome outcome;
  std::string body;  // what arrived, even when the body failed part way
};
HttpReply http_fetch(const HttpClient& client, const HttpRequest& req,
                     CancelToken* cancel = nullptr);

// "401 Unauthorized"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_line(long status);
// The standard reason phrase of an HTTP status; nullptr for an unknown one.
const char* reason_phrase(long status);

// A header value the transfer refuses: a byte below 32 other than tab, or 127.
bool has_control_character(std::string_view value);

}  // namespace vardel

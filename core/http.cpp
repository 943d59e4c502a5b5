/*
 * Performs blocking HTTP transfers with libcurl, streaming the body to the caller's handlers and
 * answering how each transfer ended. http_perform prepares an easy handle and drives it through a
 * multi handle of its own, so that another thread can wake the wait and the stall watch can run
 * between polls. The callbacks note their progress in a Transfer; after the loop those notes, the
 * cancel token and libcurl's result become one HttpOutcome. http_fetch gathers the body in memory
 * on top of this, and the transfers of a client share caches through HttpShare.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "base/runtime.h"
#include "base/unicode.h"

namespace vardel {

// Caches used by transfers that may run on different threads. libcurl does no locking of its own
// for a share, so it calls back here, with one mutex for each kind of data.
struct HttpShare {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  HttpShare() {
    handle = curl_share_init();
    // A null handle is not an error: http_perform then runs without sharing.
    if (!handle) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &HttpShare::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &HttpShare::unlock);
    // libcurl keeps this address for the lock callbacks, so the object must stay where it is; the
    // deleted copy constructor also rules out moves.
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    // Name lookups and TLS sessions are shared, connections are not: those belong to each
    // transfer's multi handle and close with it.
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~HttpShare() {
    if (handle) curl_share_cleanup(handle);
  }
  HttpShare(const HttpShare&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HttpShare*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<HttpShare*>(self)->locks[data].unlock();
  }
};

Result<HttpClient> make_http_client() {
  // The static runs the global initialisation once, even with several threads calling; a failure
  // is remembered and answered on later calls too.
  static CURLcode init = [] { return curl_global_init(CURL_GLOBAL_DEFAULT); }();
  if (init != CURLE_OK) return error(curl_easy_strerror(init));
  HttpClient client;
  client.share = std::make_shared<HttpShare>();
  return client;
}

// With no flags set libcurl does not guess a scheme, so an address without one is invalid.
// curl_free accepts null, which lets success and failure share the same clean-up.
Result<UrlParts> url_parts(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return error("out of memory");
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<UrlParts> parts;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
    parts = UrlParts{scheme, host};
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  if (!parts) return error("invalid address");
  return *parts;
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equals_ignoring_ascii_case(n, name)) return true;
  return false;
}

// A line break in a value would start a new header line. Tab is allowed, and reading the bytes as
// unsigned lets UTF-8 bytes from 128 up pass instead of looking negative.
bool has_control_character(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return true;
  return false;
}

namespace {

// The multi handle a cancellation wakes; cleared before the handle is released, so a late
// cancellation never touches a freed handle.
struct Waker {
  std::mutex mutex;
  CURLM* multi = nullptr;
};

struct Transfer {
  CURL* easy = nullptr;
  HttpHandlers* handlers = nullptr;
  CancelToken* cancel = nullptr;
  // Set once a final status has arrived; it later decides whether a failure is a BodyError or a
  // NoReply.
  bool status_seen = false;
  long status = 0;
  // A handler asked to end. Without this mark the outcome would look like the write error that
  // libcurl reports for it.
  bool stopped = false;
  uint64_t received = 0;  // every byte of headers and body, for the stall watch
  std::string location;   // of the current header block
  std::string redirect_url;
};

// The Location of a redirect resolved against the address it came from.
std::string resolve_location(CURL* easy, const std::string& location) {
  // This string belongs to the easy handle and must not be freed here, unlike `full`.
  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
    return {};
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  char* full = nullptr;
  // Setting a second address on the same handle resolves it against the first: from path /a/b, the
  // location c gives /a/c. A failure leaves the result empty.
  if (curl_url_set(u, CURLUPART_URL, effective, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
    out = full;
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

// libcurl calls this once for each complete header line, blank line included, and goes on only
// when the full count is returned. Lines are not null-terminated, so comparisons stay within the
// view.
size_t on_header(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t total = size * n;
  t->received += total;
  std::string_view line(data, total);
  if (line != "\r\n" && line != "\n") {
    if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
      std::string_view value = line.substr(9);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      t->location = value;
    } else if (line.rfind("HTTP/", 0) == 0) {
      // A status line opens a new block, so a Location from an earlier block must not carry over.
      t->location.clear();
    }
    return total;
  }
  // End of a header block: interim (1xx) blocks are passed over.
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || t->status_seen) return total;
  t->status_seen = true;
  t->status = code;
  if (code >= 300 && code < 400 && !t->location.empty())
    t->redirect_url = resolve_location(t->easy, t->location);
  // Returning a count other than `total` makes libcurl abort the transfer before the body is read.
  if (t->handlers->on_status && !t->handlers->on_status(code)) {
    t->stopped = true;
    return 0;
  }
  return total;
}

// The same rule holds here: 0 for a non-empty chunk aborts. Asking the token ends a fast body at
// the next chunk; `stopped` stays false then, because http_perform asks the token itself.
size_t on_write(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t total = size * n;
  t->received += total;
  if (t->cancel && t->cancel->cancelled()) return 0;
  if (t->handlers->on_body && !t->handlers->on_body(std::string_view(data, total))) {
    t->stopped = true;
    return 0;
  }
  return total;
}

HttpOutcome no_reply(std::string description) {
  return HttpOutcome{HttpEnd::NoReply, 0, std::move(description)};
}

// Owns what one request hands to libcurl. The easy handle goes first because it refers to the
// address and the header list, which libcurl does not copy.
struct EasyParts {
  CURL* easy = nullptr;
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;
  ~EasyParts() {
    if (easy) curl_easy_cleanup(easy);
    if (url) curl_url_cleanup(url);
    if (headers) curl_slist_free_all(headers);
  }
};

// Parses the address without guessing a scheme and allows only http and https.
std::optional<std::string> set_url(EasyParts& parts, const std::string& url) {
  parts.url = curl_url();
  if (!parts.url) return "out of memory";
  CURLUcode rc = curl_url_set(parts.url, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return fmt::format("invalid address: {}", curl_url_strerror(rc));
  char* scheme = nullptr;
  if (curl_url_get(parts.url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return std::string("invalid address: no scheme");
  }
  // Copied because the scheme has to be freed before the two returns below.
  std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https") return fmt::format("unsupported address scheme `{}`", s);
  curl_easy_setopt(parts.easy, CURLOPT_CURLU, parts.url);
  return std::nullopt;
}

std::optional<std::string> set_headers(EasyParts& parts, const HttpRequest& req) {
  auto add = [&](const std::string& line) {
    // On failure the append returns null and leaves the old list intact, so the list is replaced
    // only on success and can still be freed.
    curl_slist* next = curl_slist_append(parts.headers, line.c_str());
    if (!next) return false;
    parts.headers = next;
    return true;
  };
  for (const auto& [name, value] : req.headers) {
    // The value itself is never named: it may be a token.
    if (has_control_character(value) || has_control_character(name) ||
        name.find(':') != std::string::npos)
      return fmt::format("invalid header value for `{}`", name);
    // "Name;" is libcurl's form for a header sent with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return "out of memory";
  }
  // A large body would otherwise wait for a "100 Continue" that many servers never send.
  if (!add("Expect:")) return "out of memory";
  // Without a body type of our own libcurl would announce a form on every POST.
  if (req.method == "POST" && !req.has_header("Content-Type") && !add("Content-Type:"))
    return "out of memory";
  curl_easy_setopt(parts.easy, CURLOPT_HTTPHEADER, parts.headers);
  return std::nullopt;
}

}  // namespace

// Refusals and set-up failures answer before anything is sent, with status 0. `req` and `handlers`
// are used by reference throughout, so they must stay valid until the return.
HttpOutcome http_perform(const HttpClient& client, const HttpRequest& req, HttpHandlers& handlers,
                         CancelToken* cancel) {
  if (req.error) return no_reply(*req.error);
  if (cancel && cancel->cancelled()) return HttpOutcome{HttpEnd::Cancelled, 0, {}};
  EasyParts parts;
  parts.easy = curl_easy_init();
  if (!parts.easy) return no_reply("out of memory");
  if (auto e = set_url(parts, req.url)) return no_reply(*e);
  if (auto e = set_headers(parts, req)) return no_reply(*e);

  // Filled by libcurl with a more exact message than the result code's; when it stays empty, the
  // code's general text is used.
  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.easy = parts.easy;
  t.handlers = &handlers;
  t.cancel = cancel;
  CURL* e = parts.easy;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are not followed; a resolved target is only reported in `redirect_url`.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, client.connect_timeout_ms);
  // Zero or less sets no limit on the whole transfer; the connect timeout and the stall watch
  // apply apart from it.
  if (req.timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, req.timeout_ms);
  if (client.share && client.share->handle)
    curl_easy_setopt(e, CURLOPT_SHARE, client.share->handle);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (req.method == "POST") {
    const std::string& body = req.body ? *req.body : std::string();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // An explicit size lets the body hold zero bytes, which would otherwise end it early.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl keeps this pointer without copying the data. It must point into `req.body`, since
    // `body` can be a temporary that ends with this block.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body ? req.body->data() : "");
  } else if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    return no_reply(fmt::format("unsupported method `{}`", req.method));
  }

  // Past this check there is no early return: the loop is left by breaks, so the multi handle
  // always reaches its release below.
  CURLM* multi = curl_multi_init();
  if (!multi) return no_reply("out of memory");
  curl_multi_add_handle(multi, e);
  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  if (cancel) {
    // The callback may run on another thread and outlive this call, hence the shared Waker. A
    // wake-up that comes between the cancel test and the poll is not lost: it makes the next poll
    // return at once.
    cancel->on_cancel([waker] {
      std::lock_guard lock(waker->mutex);
      if (waker->multi) curl_multi_wakeup(waker->multi);
    });
  }

  bool cancelled = false;
  bool stalled = false;
  CURLcode result = CURLE_OK;
  std::string multi_error;
  // The stall watch: consecutive windows, each of which must bring its share of bytes.
  using Clock = std::chrono::steady_clock;
  const StallLimit& stall = req.stall;
  const bool watch = stall.bytes_per_second > 0 && stall.window_ms > 0;
  const auto window = std::chrono::milliseconds(stall.window_ms);
  // At 1000 bytes per second and a window of 5000 ms, each window must bring 5000 bytes.
  const uint64_t window_bytes =
      stall.bytes_per_second * static_cast<uint64_t>(stall.window_ms) / 1000;
  // The first window starts before connecting, so connecting and waiting for the reply count
  // against it.
  Clock::time_point window_end = Clock::now() + window;
  uint64_t window_start_bytes = 0;
  for (;;) {
    if (cancel && cancel->cancelled()) {
      cancelled = true;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
    if (running == 0) break;
    int wait_ms = 1000;
    if (watch) {
      auto now = Clock::now();
      if (now >= window_end) {
        if (t.received - window_start_bytes < window_bytes) {
          stalled = true;
          break;
        }
        // The next window counts from now and from the present total, so a surplus is not carried
        // over.
        window_start_bytes = t.received;
        window_end = now + window;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(window_end - now).count();
      // With 300 ms left the wait is 300, with 4200 it is 1000. Rounding up and the minimum of 1
      // avoid spinning with zero waits just before the window ends.
      wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 1000));
    }
    mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
  }
  int queued = 0;
  // The transfer's own result comes only through this queue. A loop left early normally finds no
  // message and keeps CURLE_OK, so the flags have to be tested before `result`.
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  {
    // Taking the lock waits for a wake-up in progress; later ones see null and do nothing.
    std::lock_guard lock(waker->mutex);
    waker->multi = nullptr;
  }
  // The easy handle has to leave the multi handle before either is released; `parts` frees it on
  // return.
  curl_multi_remove_handle(multi, e);
  curl_multi_cleanup(multi);

  HttpOutcome out;
  out.status = t.status;
  out.redirect_url = std::move(t.redirect_url);
  // The order decides between overlapping causes. A cancellation wins, even one that came after
  // the last byte; a handler's stop comes before the write error it provoked. Otherwise a failure
  // after a 200 is a BodyError, and one before any final status a NoReply.
  if (cancelled || (cancel && cancel->cancelled())) {
    out.end = HttpEnd::Cancelled;
  } else if (t.stopped) {
    out.end = HttpEnd::Stopped;
  } else if (stalled) {
    out.end = t.status_seen ? HttpEnd::BodyError : HttpEnd::NoReply;
    out.stalled = true;
    out.description =
        fmt::format("less than {} bytes/s for {} ms", stall.bytes_per_second, stall.window_ms);
  } else if (!multi_error.empty() || result != CURLE_OK) {
    out.end = t.status_seen ? HttpEnd::BodyError : HttpEnd::NoReply;
    if (!multi_error.empty())
      out.description = multi_error;
    else
      out.description = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
  } else {
    out.end = HttpEnd::Complete;
  }
  return out;
}

// With no status handler set, bodies of error replies such as 404 are gathered too. After a
// failure `body` may hold a partial text, so the outcome has to be looked at first.
HttpReply http_fetch(const HttpClient& client, const HttpRequest& req, CancelToken* cancel) {
  HttpReply reply;
  HttpHandlers handlers;
  handlers.on_body = [&](std::string_view chunk) {
    reply.body.append(chunk);
    return true;
  };
  reply.outcome = http_perform(client, req, handlers, cancel);
  return reply;
}

// Fixed texts, not what the server sent; null for a code outside the list.
const char* reason_phrase(long s) {
  switch (s) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

// 404 gives "404 Not Found" and an unlisted 299 gives "299 <unknown status code>", so the null
// phrase never reaches the formatter.
std::string status_line(long status) {
  const char* phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

}  // namespace vardel

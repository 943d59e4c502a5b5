#pragma once
// The stand-in server as a child process on 127.0.0.1, with its test controls, and a channel
// a test can wait on.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/call.h"
#include "core/http.h"
#include "tests/support/test_app.h"

namespace vardel::testing {

class StandInServer {
 public:
  // Starts it on `port` (0: any free one), with `args` added to its command line; throws, with
  // its exit and its log, when it does not come up.
  explicit StandInServer(std::vector<std::string> args = {}, int port = 0);
  ~StandInServer();

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Replaces the scripted replies ({"replies": [...]}).
  void script(const json& script);
  void release(const std::string& name);
  // Every request received so far (control requests aside).
  json requests();
  // Blocks until `count` requests were received (at most 10 s).
  void wait_requests(size_t count);
  // The e-mail code last sent to `email`.
  std::string code_for(const std::string& email);
  // The server's log so far.
  std::string log();

 private:
  json control(const std::string& method, const std::string& path, const std::string& body = "");
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  HttpClient client_;
};

// A channel that records events and lets a test wait for them.
class WaitingChannel final : public Channel {
 public:
  void deliver(std::string event) override;
  std::vector<json> events();
  // Waits (at most 10 s) until `pred` holds over the events; answers whether it did.
  bool wait_until(const std::function<bool(const std::vector<json>&)>& pred);
  // Until the stream has ended with done or error.
  bool wait_end();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> events_;
};

// The value of the header `name` (any case) in a recorded request; empty when absent.
std::string header(const json& request, const std::string& name);
int header_count(const json& request, const std::string& name);

// An SSE event line pair for a scripted reply.
json event_step(const json& event);
json status_step(int status, const std::string& content_type = "text/event-stream");
json send_step(const std::string& bytes);

}  // namespace vardel::testing

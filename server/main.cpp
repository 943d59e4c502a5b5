// vardel-server: a stand-in for the Vardel server, for tests and local runs.
//
//   vardel-server --port N|0 --data DIR [--script FILE] [--tutor FILE] [--dev-codes]
//
// Listens on 127.0.0.1 only and prints "listening 127.0.0.1:PORT" as its first line.
#include <httplib.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "accounts.h"
#include "script.h"
#include "server/loopback.h"
#include "tutor.h"

namespace stand_in {
namespace {

// Command-line settings. An empty script_file or tutor_file means the option was not given, and
// main then skips loading it; port 0 asks for any free port.
struct Options {
  int port = 0;
  std::string data_dir;
  std::string script_file;
  std::string tutor_file;
  bool dev_codes = false;
};

// Gives nullopt for an unknown option, a missing value, a bad port or no --data; main then prints
// the usage and exits with 2.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i onto the value, so the loop does not read it as an option.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--port") {
      const char* v = next();
      if (!v) return std::nullopt;
      char* end = nullptr;
      long p = std::strtol(v, &end, 10);
      // strtol leaves `end` at the first unused character, so 80x is refused, as are -1 and 65536.
      if (*end || p < 0 || p > 65535) return std::nullopt;
      o.port = static_cast<int>(p);
    } else if (a == "--data") {
      const char* v = next();
      if (!v) return std::nullopt;
      o.data_dir = v;
    } else if (a == "--script") {
      const char* v = next();
      if (!v) return std::nullopt;
      o.script_file = v;
    } else if (a == "--tutor") {
      const char* v = next();
      if (!v) return std::nullopt;
      o.tutor_file = v;
    } else if (a == "--dev-codes") {
      o.dev_codes = true;
    } else {
      return std::nullopt;
    }
  }
  if (o.data_dir.empty()) return std::nullopt;
  return o;
}

// What the server received, for tests to read back.
class Recorder {
 public:
  // Headers are kept as an array of pairs, because an object would hold only one value of a header
  // sent twice.
  void add(const httplib::Request& req) {
    json headers = json::array();
    for (const auto& [k, v] : req.headers) headers.push_back(json::array({k, v}));
    {
      std::lock_guard lock(mutex_);
      // Bodies that are not UTF-8 are written with replacement characters.
      requests_.push_back(json{{"method", req.method},
                               {"target", req.target},
                               {"headers", headers},
                               {"body", req.body}});
    }
    changed_.notify_all();
  }
  std::string all() {
    std::lock_guard lock(mutex_);
    return requests_.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // Blocks until `count` requests were received, at most 10 s.
  size_t wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // A count already reached returns at once. The result is the real count, which can be below
    // `count` after the timeout or stop(), or above it when more requests arrived.
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return stopping_ || requests_.size() >= count; });
    return requests_.size();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Starts as an array so that all() gives [] and not null before the first request.
  json requests_ = json::array();
  bool stopping_ = false;
};

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// Error body of the model endpoints, with a type at both levels; the account endpoints answer with
// just a message inside "error".
json model_error(const std::string& type, const std::string& message) {
  return json{{"type", "error"}, {"error", json{{"type", type}, {"message", message}}}};
}

// Gives what follows the 7 characters of "Bearer ", or an empty token when the header is missing
// or starts otherwise. The prefix must match in case.
std::string bearer_token(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) != 0) return {};
  return auth.substr(7);
}

// Ends a chunked body. The library makes the body's end marker when the first reply ends, in
// code that ThreadSanitizer does not see into, so a reply ending on another thread meanwhile
// reads it in no order the sanitizer can see, and its report halts a sanitized server with every
// reply still open. The first reply ends alone; each later one takes the lock it released.
void end_body(httplib::DataSink& sink) {
  static std::mutex first_mutex;
  static bool first_ended = false;  // guarded by first_mutex
  std::unique_lock lock(first_mutex);
  if (!first_ended) {
    sink.done();
    first_ended = true;
    return;
  }
  // Later replies need the lock only to be ordered after the first ending, so they release it
  // before done() and can end side by side.
  lock.unlock();
  sink.done();
}

// Plays a scripted reply: the steps up to the status here, the rest as the chunked body.
void play(const ScriptedReply& reply, Script& script, httplib::Response& res) {
  // These steps run inside the handler, before any header is sent, so a Wait here holds back the
  // status line itself. Only Wait and Hang act at this stage; other kinds before the status are
  // passed over.
  size_t i = 0;
  for (; i < reply.steps.size(); ++i) {
    const Step& s = reply.steps[i];
    if (s.kind == Step::Kind::Status) break;
    if (s.kind == Step::Kind::Wait && !script.wait(s.name)) return;
    if (s.kind == Step::Kind::Hang) script.hang();
  }
  // Also reached by a script entry without steps, which load() accepts.
  if (i == reply.steps.size()) {
    send_json(res, 500, json{{"error", json{{"message", "script: no status step"}}}});
    return;
  }
  const Step& status = reply.steps[i];
  res.status = status.status;
  std::string type = "application/json";
  // The content type is handed to the provider call, which sets that header itself; setting it
  // here as well would send it twice.
  for (const auto& [k, v] : status.headers) {
    if (strcasecmp(k.c_str(), "Content-Type") == 0)
      type = v;
    else
      res.set_header(k, v);
  }
  // The provider runs after this function has returned, when `reply` may be gone (messages()
  // passes a temporary), so the remaining steps are copied. `script` is only referenced and must
  // live until serving ends.
  std::vector<Step> rest(reply.steps.begin() + static_cast<long>(i) + 1, reply.steps.end());
  res.set_chunked_content_provider(type, [rest, &script](size_t, httplib::DataSink& sink) {
    // One call plays the whole body. Returning true follows end_body(); returning false makes the
    // library drop the connection without the closing chunk, so the client sees a truncated reply.
    for (const Step& s : rest) {
      switch (s.kind) {
        case Step::Kind::Send:
          // In chunked coding a chunk of length zero marks the end of the body, so empty bytes are
          // not written.
          if (!s.bytes.empty() && !sink.write(s.bytes.data(), s.bytes.size())) return false;
          break;
        case Step::Kind::Wait:
          if (!script.wait(s.name)) return false;
          break;
        case Step::Kind::Hang:
          script.hang();
          return false;
        case Step::Kind::Cut:
          return false;  // closes without the last chunk
        case Step::Kind::Sleep:
          std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
          break;
        case Step::Kind::Status:
          break;
      }
    }
    end_body(sink);
    return true;
  });
}

// The answer used when no tutor is loaded, built as a scripted reply so that play() can serve it.
// The three deltas join to "Olá, tudo bem?". Path and method stay unset because play() does not
// read them.
ScriptedReply canonical_reply() {
  ScriptedReply r;
  Step status;
  status.kind = Step::Kind::Status;
  status.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.steps.push_back(status);
  auto add = [&](const json& e) { r.steps.push_back(event(e)); };
  add(json::parse(R"({"type":"message_start","message":{"id":"msg_01","type":"message",
    "role":"assistant","content":[],"stop_reason":null,"usage":{"input_tokens":1200,
    "cache_creation_input_tokens":0,"cache_read_input_tokens":3000,"output_tokens":1}}})"));
  add(json::parse(
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"));
  add(json::parse(R"({"type":"ping"})"));
  for (const char* text : {"Olá", ", tudo", " bem?"})
    add(json{{"type", "content_block_delta"},
             {"index", 0},
             {"delta", json{{"type", "text_delta"}, {"text", text}}}});
  add(json::parse(R"({"type":"content_block_stop","index":0})"));
  add(json::parse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},
    "usage":{"output_tokens":350}})"));
  add(json::parse(R"({"type":"message_stop"})"));
  return r;
}

// The body check of /v1/messages; empty when fine.
std::string check_messages_body(const json& body, const std::vector<std::string>& models) {
  // A body that failed to parse arrives as a discarded value, which is not an object, so it stops
  // here before the lookups below.
  if (!body.is_object()) return "the body is not a JSON object";
  if (body.value("stream", false) != true) return "stream must be true";
  if (!body.contains("messages") || !body["messages"].is_array()) return "messages: an array";
  if (!body.contains("max_tokens") || !body["max_tokens"].is_number_unsigned())
    return "max_tokens: an integer";
  if (!body.contains("model") || !body["model"].is_string()) return "model: a string";
  if (std::find(models.begin(), models.end(), body["model"].get<std::string>()) == models.end())
    return fmt::format("model `{}` is not offered", body["model"].get<std::string>());
  return {};
}

// Routes each request to test control, a scripted reply, the model endpoints or the accounts.
// Accounts, script and tutor are held by reference and must outlive it. Handlers run on several
// pool threads at once; Recorder and Script each guard their state with their own mutex.
class Server {
 public:
  Server(Options o, Accounts& accounts, Script& script, const DemoTutor& tutor)
      : options_(std::move(o)), accounts_(accounts), script_(script), tutor_(tutor) {}

  // The order matters. Control requests are neither recorded nor matched against the script, so
  // they do not change the counts a test waits for. Other requests are recorded before a reply is
  // chosen, so a paused one is already visible. A scripted reply wins over the built-in endpoints
  // and bypasses their token and body checks.
  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/_test/", 0) == 0) return control(req, res);
    recorder_.add(req);
    if (auto scripted = script_.take(req.method, req.path)) return play(*scripted, script_, res);
    if (req.path == "/v1/messages" && req.method == "POST") return messages(req, res);
    if (req.path == "/v1/models" && req.method == "GET") return models(req, res);
    return account(req, res);
  }

  // Wakes handlers blocked in wait(), hang() or wait_for(); the listener cannot finish while they
  // hold pool threads. It must stand being called twice, since serve_on_loopback calls it from its
  // stopper thread and again after listening ends.
  void stop() {
    script_.stop();
    recorder_.stop();
  }

 private:
  void control(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/_test/requests") return res.set_content(recorder_.all(), "application/json");
    if (req.path == "/_test/wait") {
      // A missing count reads as 0 and is met at once. With count=3 and two requests recorded, the
      // answer after 10 s is 408 with a count of 2.
      size_t want = std::strtoul(req.get_param_value("count").c_str(), nullptr, 10);
      size_t have = recorder_.wait_for(want);
      return send_json(res, have >= want ? 200 : 408, json{{"count", have}});
    }
    if (req.path == "/_test/release" && req.method == "POST") {
      script_.release(req.get_param_value("name"));
      return send_json(res, 200, json{{"ok", true}});
    }
    if (req.path == "/_test/script" && req.method == "POST") {
      std::string why = script_.load(req.body);
      if (!why.empty()) return send_json(res, 400, json{{"error", json{{"message", why}}}});
      return send_json(res, 200, json{{"ok", true}});
    }
    if (req.path == "/_test/code") {
      auto code = accounts_.last_code(req.get_param_value("email"));
      return send_json(res, code ? 200 : 404, json{{"code", code ? json(*code) : json()}});
    }
    send_json(res, 404, json{{"error", json{{"message", "not found"}}}});
  }

  // The model endpoints take the account token in "x-api-key" and nothing in Authorization.
  std::optional<std::string> model_caller(const httplib::Request& req, httplib::Response& res) {
    // On nullopt the error answer is already in `res`, so callers just return. The token is looked
    // up last: a wrong version header gives 400 even when the token is invalid too.
    if (req.has_header("Authorization")) {
      send_json(res, 400, model_error("invalid_request_error", "fake: Authorization sent"));
      return std::nullopt;
    }
    if (req.get_header_value("anthropic-version") != "2023-06-01") {
      send_json(res, 400, model_error("invalid_request_error", "fake: anthropic-version"));
      return std::nullopt;
    }
    auto email = accounts_.caller(req.get_header_value("x-api-key"));
    if (!email) {
      send_json(res, 401, model_error("authentication_error", "invalid x-api-key"));
      return std::nullopt;
    }
    return email;
  }

  void messages(const httplib::Request& req, httplib::Response& res) {
    if (!model_caller(req, res)) return;
    json body = json::parse(req.body, nullptr, false);
    std::string why = check_messages_body(body, accounts_.models());
    if (!why.empty()) return send_json(res, 400, model_error("invalid_request_error", why));
    play(tutor_.loaded() ? tutor_.answer(body) : canonical_reply(), script_, res);
  }

  void models(const httplib::Request& req, httplib::Response& res) {
    if (!model_caller(req, res)) return;
    json data = json::array();
    for (const auto& id : accounts_.models())
      data.push_back(json{{"type", "model"}, {"id", id}, {"display_name", id}});
    send_json(res, 200, json{{"data", data}, {"has_more", false}});
  }

  void account(const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    bool post = req.method == "POST";
    json body = json::parse(req.body, nullptr, false);
    auto answer = [&](const Answer& a) { send_json(res, a.status, a.body); };
    auto fake = [&](const std::string& why) {
      send_json(res, 400, json{{"error", json{{"message", "fake: " + why}}}});
    };
    if (req.has_header("x-api-key")) return fake("x-api-key on an account endpoint");
    // Logout is exempt because its own branch requires that no body and no Content-Type be sent.
    // The comparison is exact, so a charset parameter is refused too.
    if (post && p != "/auth/logout" && req.get_header_value("Content-Type") != "application/json")
      return fake("Content-Type must be application/json");
    bool open =
        p == "/auth/signup" || p == "/auth/forgot" || p == "/auth/verify" || p == "/auth/login";
    // These four take no token, so an Authorization header is refused. The method is tested first:
    // GET /auth/login gives 404. Login is what remains after the three comparisons.
    if (open) {
      if (!post) return send_json(res, 404, json{{"error", json{{"message", "not found"}}}});
      if (req.has_header("Authorization")) return fake("Authorization on an open endpoint");
      if (p == "/auth/signup") return answer(accounts_.signup(body, options_.dev_codes));
      if (p == "/auth/forgot") return answer(accounts_.forgot(body, options_.dev_codes));
      if (p == "/auth/verify") return answer(accounts_.verify(body));
      return answer(accounts_.login(body));
    }
    std::string token = bearer_token(req);
    if (post && p == "/auth/logout") {
      if (!req.body.empty() || req.has_header("Content-Type")) return fake("logout has no body");
      return answer(accounts_.logout(token));
    }
    if (!post && p == "/me") return answer(accounts_.me(token));
    if (!post && p == "/auth/devices") return answer(accounts_.devices(token));
    if (post && p == "/auth/password") return answer(accounts_.change_password(token, body));
    if (post && p == "/auth/profile") return answer(accounts_.set_name(token, body));
    if (post && p == "/auth/devices/revoke") return answer(accounts_.revoke_device(token, body));
    if (post && p == "/auth/delete") return answer(accounts_.remove(token, body));
    send_json(res, 404, json{{"error", json{{"message", "not found"}}}});
  }

  Options options_;
  Accounts& accounts_;
  Script& script_;
  const DemoTutor& tutor_;
  Recorder recorder_;
};

}  // namespace
}  // namespace stand_in

// Sets up the account store, then the script and tutor, then the signal mask, and only then the
// server. Exits with 2 for a bad command line, 1 when the store, a given file or the port fails,
// and 0 after serving.
int main(int argc, char** argv) {
  using namespace stand_in;
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: vardel-server --port N|0 --data DIR [--script FILE] [--tutor FILE] "
                 "[--dev-codes]\n");
    return 2;
  }
  Accounts accounts;
  if (std::string why = accounts.open(options->data_dir); !why.empty()) {
    std::fprintf(stderr, "vardel-server: %s\n", why.c_str());
    return 1;
  }
  // Reads a file given on the command line into one of the loaders; false after saying why not.
  auto load_file = [](const std::string& file, auto&& loader) {
    if (file.empty()) return true;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A failed open shows up here. `in` is tested rather than `text`, because inserting an empty
    // file also marks `text` as failed.
    if (!in) {
      std::fprintf(stderr, "vardel-server: cannot read %s\n", file.c_str());
      return false;
    }
    if (std::string why = loader(text.str()); !why.empty()) {
      std::fprintf(stderr, "vardel-server: %s: %s\n", file.c_str(), why.c_str());
      return false;
    }
    return true;
  };
  // Declared before the server objects that refer to them, so they are destroyed after those.
  Script script;
  DemoTutor tutor;
  if (!load_file(options->script_file, [&](const std::string& t) { return script.load(t); }) ||
      !load_file(options->tutor_file, [&](const std::string& t) { return tutor.load(t); }))
    return 1;

  // Termination arrives on a thread of its own; every other thread has the signals blocked.
  sigset_t stop_signals = block_stop_signals();

  Server server(*options, accounts, script, tutor);
  httplib::Server http;
  // Paused replies hold a thread each.
  http.new_task_queue = [] { return new httplib::ThreadPool(64); };
  http.set_tcp_nodelay(true);
  // One request per connection, so a connection kept open does not hold a pool thread between
  // requests.
  http.set_keep_alive_max_count(1);
  auto handler = [&](const httplib::Request& req, httplib::Response& res) {
    server.handle(req, res);
  };
  http.Get(".*", handler);
  http.Post(".*", handler);

  return serve_on_loopback(http, "vardel-server", options->port, stop_signals,
                           [&] { server.stop(); });
}

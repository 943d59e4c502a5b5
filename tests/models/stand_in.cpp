/*
 * Runs the server program as a child process and drives it over HTTP through its `/_test` paths.
 * The constructor returns only once the child has printed its port, which each later request
 * needs, and the destructor stops and reaps it. The waiting channel shares its list of events
 * between the delivering thread and the test under one mutex. The functions at the end search
 * recorded requests and build the steps of scripted replies.
 */
#include "tests/models/stand_in.h"
#include "tests/support/must.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vardel::testing {

StandInServer::StandInServer(std::vector<std::string> extra, int port) {
  client_ = MUST(make_http_client());
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 puts on its
  // standard output.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string data = (dir_.path() / "server").string();
  std::string log_file = (dir_.path() / "server.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Errors go to a file, so nobody has to drain them and `log` can still read them after the child
  // has ended.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {VARDEL_SERVER_BIN, "--port", std::to_string(port),
                                   "--data",          data,     "--dev-codes"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // The pointers lead into `args`, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, VARDEL_SERVER_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this end left open, the read below would never see the end of the pipe if the child
  // exited without printing a line.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start the stand-in server");
  }
  // The first line names the port: "listening 127.0.0.1:PORT".
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  auto colon = line.rfind(':');
  if (line.rfind("listening 127.0.0.1:", 0) != 0 || colon == std::string::npos) {
    int status = 0;
    // A child that ended early is reaped here, because the destructor does not run when a
    // constructor throws.
    waitpid(std::exchange(pid_, -1), &status, 0);
    throw std::runtime_error(fmt::format("the stand-in server did not start (exit status {}): {}",
                                         WIFEXITED(status) ? WEXITSTATUS(status) : -1, log()));
  }
  port_ = std::stoi(line.substr(colon + 1));
}

StandInServer::~StandInServer() {
  if (pid_ > 0) {
    // A child that has already ended stays a zombie until `waitpid`, so its own status is still
    // found.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Asked to stop, it ends with status 0. Any other end came first, by itself, and every
    // request after it failed for that reason alone: the test says so, with the server's words.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ADD_FAILURE() << "the stand-in server ended by itself ("
                    << (WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                          : fmt::format("signal {}", WTERMSIG(status)))
                    << "): " << log();
  }
}

// Throws only when the exchange did not complete. The HTTP status is not looked at, so callers
// judge the JSON.
json StandInServer::control(const std::string& method, const std::string& path,
                            const std::string& body) {
  HttpRequest req;
  req.method = method;
  req.url = base() + path;
  if (method == "POST") {
    req.body = body;
    req.headers.emplace_back("Content-Type", "application/json");
  }
  HttpReply reply = http_fetch(client_, req);
  if (reply.outcome.end != HttpEnd::Complete)
    throw std::runtime_error("control request failed: " + reply.outcome.description);
  return parse_json_or_discarded(reply.body);
}

void StandInServer::script(const json& s) {
  json r = control("POST", "/_test/script", s.dump());
  // A script the server refuses surfaces here, when it is queued, and not later in a stream.
  if (!r.is_object() || !r.contains("ok")) throw std::runtime_error("bad script: " + r.dump());
}

void StandInServer::release(const std::string& name) {
  // The name goes into the query as it is, so it must need no escaping.
  control("POST", "/_test/release?name=" + name);
}

json StandInServer::requests() {
  return control("GET", "/_test/requests");
}

void StandInServer::wait_requests(size_t count) {
  json r = control("GET", "/_test/wait?count=" + std::to_string(count));
  if (r.value("count", size_t{0}) < count) throw std::runtime_error("requests did not arrive");
}

std::string StandInServer::code_for(const std::string& email) {
  json r = control("GET", "/_test/code?email=" + email);
  return r.value("code", std::string());
}

std::string StandInServer::log() {
  std::ifstream in(dir_.path() / "server.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WaitingChannel::deliver(std::string event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(json::parse(event));
  }
  // Notifying after the lock is released lets the woken thread take the mutex at once.
  changed_.notify_all();
}

std::vector<json> WaitingChannel::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

bool WaitingChannel::wait_until(const std::function<bool(const std::vector<json>&)>& pred) {
  std::unique_lock lock(mutex_);
  // Waits up to 120 seconds and checks first, so events already present count. `pred` runs with
  // the mutex held and must not call `events` on this channel.
  return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return pred(events_); });
}

bool WaitingChannel::wait_end() {
  return wait_until([](const std::vector<json>& ev) {
    return !ev.empty() && (ev.back()["type"] == "done" || ev.back()["type"] == "error");
  });
}

std::string header(const json& request, const std::string& name) {
  for (const auto& h : request["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
  // An absent header and an empty one look alike here; `header_count` tells them apart.
  return {};
}

int header_count(const json& request, const std::string& name) {
  int n = 0;
  for (const auto& h : request["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) ++n;
  return n;
}

json event_step(const json& event) {
  return json{{"event", event}};
}
json status_step(int status, const std::string& content_type) {
  return json{{"status", status}, {"headers", json{{"Content-Type", content_type}}}};
}
json send_step(const std::string& bytes) {
  return json{{"send", bytes}};
}

}  // namespace vardel::testing

#include "tests/support/test_app.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace vardel::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vardel-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the real path is known only after it succeeds.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the test process.
  fs::remove_all(path_, ec);
}

bool CountingRandom::fill(void* out, size_t n) {
  if (failing) return false;
  auto* p = static_cast<unsigned char*>(out);
  uint64_t c = counter_++;
  // The counter supplies eight repeating bytes and i * 31 varies them by position: with counter 1,
  // the first four bytes are 1, 31, 62, 93. A failing call returns earlier and uses up no counter
  // value.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>((c >> (8 * (i % 8))) ^ (i * 31));
  return true;
}

Result<void> RecordingSpawner::spawn(const std::vector<std::string>& argv) {
  // A forced failure returns before recording, so spawned() lists only accepted launches.
  if (fail) return error(*fail);
  std::lock_guard lock(mutex_);
  spawned_.push_back(argv);
  return ok();
}

std::vector<std::vector<std::string>> RecordingSpawner::spawned() {
  std::lock_guard lock(mutex_);
  return spawned_;
}

Result<void> RecordingNotifier::notify(const std::string& title, const std::string& body) {
  if (fail) return error(*fail);
  shown.emplace_back(title, body);
  return ok();
}

void CollectingChannel::deliver(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(json::parse(event));
}

std::vector<json> CollectingChannel::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

TestApp::TestApp(fs::path data_dir) {
  if (data_dir.empty()) {
    temp_ = std::make_unique<TempDir>();
    data_dir = temp_->path() / "data";
  }
  data_dir_ = data_dir;
  // These members are declared before state_, so they are destroyed after it and the pointers stay
  // valid for its lifetime. Downloads lands beside the data folder: /x/data gives /x/Downloads.
  Services services{&secrets,
                    &spawner,
                    &notifier,
                    &clock,
                    &random,
                    &runtime,
                    data_dir_.parent_path() / "Downloads"};
  auto state = make_app_state(data_dir_, services);
  if (!state) throw std::runtime_error("setup failed: " + state.error());
  state_ = std::move(state).value();
  dispatcher_ = std::make_unique<Dispatcher>(*state_, command_table());
}

TestApp::~TestApp() {
  // Waits here because state_ and dispatcher_ are destroyed before runtime, and a job still
  // running could use them.
  runtime.workers.wait_idle();
  runtime.blocking.wait_idle();
}

Result<Reply> TestApp::call_raw(const std::string& command, std::string body,
                                std::map<std::string, std::string> headers) {
  Call c;
  c.command = command;
  c.body = std::move(body);
  c.headers = std::move(headers);
  Handler h = dispatcher_->find(command);
  if (!h) return error(unknown_command_text(command));
  return dispatcher_->run(c, h);
}

Result<Reply> TestApp::call(const std::string& command, json args) {
  Call c;
  c.command = command;
  c.args = std::move(args);
  return run(c);
}

Result<Reply> TestApp::call_text(const std::string& command, std::string_view args_text) {
  Call c;
  c.command = command;
  auto parsed = parse_call_args(args_text);
  if (!parsed) return parsed.take_error();
  c.args = std::move(parsed->value);
  c.repeated = std::move(parsed->repeated);
  return run(c);
}

Result<Reply> TestApp::run(Call& c) {
  c.open_channel = [this](const json& v) -> Result<std::shared_ptr<Channel>> {
    // Only unsigned numbers match: a reference from channel_ref() or a parsed 0 passes, while
    // json(0) built from an int is signed and is refused like an out-of-range index.
    if (v.is_number_unsigned()) {
      std::lock_guard lock(channels_mutex_);
      size_t i = v.get<size_t>();
      if (i < channels_.size()) return channels_[i];
    }
    return invalid_type(v, "a channel");
  };
  Handler h = dispatcher_->find(c.command);
  if (!h) return error(unknown_command_text(c.command));
  return dispatcher_->run(c, h);
}

Result<json> TestApp::json_call(const std::string& command, json args) {
  return json_answer(command, call(command, std::move(args)));
}

Result<json> TestApp::json_call_text(const std::string& command, std::string_view args_text) {
  return json_answer(command, call_text(command, args_text));
}

Result<json> TestApp::json_answer(const std::string& command, Result<Reply> r) {
  if (!r) return r.take_error();
  if (auto* j = std::get_if<json>(&r.value())) return *j;
  // Reparsing the dumped text drops member order, so comparisons depend on values alone.
  if (auto* o = std::get_if<ordered_json>(&r.value())) return json::parse(dump_json(*o));
  throw std::runtime_error(command + " answered bytes");
}

json TestApp::channel_ref(std::shared_ptr<Channel> ch) {
  std::lock_guard lock(channels_mutex_);
  channels_.push_back(std::move(ch));
  // Channels are never removed, so an index stays valid as long as this object lives.
  return json(channels_.size() - 1);
}

Db& TestApp::db_unlocked() {
  auto g = state_->db.lock();
  if (!g) throw std::runtime_error(g.error());
  Db& db = **g;
  return db;  // the guard unlocks at return; callers use it only while no command runs
}

int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. listen() is
  // never called.
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

}  // namespace vardel::testing

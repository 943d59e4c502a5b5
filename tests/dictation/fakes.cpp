/*
 * Gives the dictation tests an engine, a microphone, a timer and HTTP servers whose behaviour a
 * test sets beforehand and whose use it can inspect afterwards. The code under test calls them
 * from its own threads, so the records they keep are guarded by mutexes and handed out as copies.
 * Gates hold a thread at a chosen point until the test opens them, and eventually() waits for
 * results that arrive on other threads. The two servers listen on the loopback address with a
 * thread each, which their destructors stop and join. The signal helpers at the end build the
 * audio that microphones play.
 */
#include "tests/dictation/fakes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "dictation/catalogue.h"

namespace vardel::testing {

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // Notifies after the lock is released, so a woken waiter does not at once block on the mutex
  // again.
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  // The condition covers both spurious wake-ups and a gate that was opened before anyone waited.
  opened_.wait(lock, [this] { return open_; });
}

bool Gate::is_open() {
  std::lock_guard lock(mutex_);
  return open_;
}

// Checks every millisecond for about ten seconds. The condition is tried before the deadline is
// looked at, so it runs at least once; it runs on the caller's thread and is not interrupted if it
// blocks.
bool eventually(const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<EngineDevice> ScriptedEngine::devices() {
  return device_list;
}

std::shared_ptr<VoiceModel> ScriptedEngine::load(const std::filesystem::path& file,
                                                 const LoadParams& params) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so loads that answer null show up in load_params() too.
    load_params_.push_back(params);
  }
  ++loads;
  if (failing_loads.count(file.filename().string())) return nullptr;
  // The callback holds its own copy of `freed` instead of `this`, so it does not touch the engine
  // when it runs.
  return std::make_shared<ScriptedModel>(file, [freed = freed] { ++*freed; });
}

std::unique_ptr<DecodeState> ScriptedEngine::init_state(VoiceModel&) {
  if (fail_state) return nullptr;
  return std::make_unique<ScriptedState>();
}

int ScriptedEngine::run(VoiceModel& model, DecodeState& state, const RunParams& params,
                        std::span<const float> samples) {
  // Raised before the gate, so a test can see that a run has begun while it is held. It is not
  // lowered here, so it counts runs started, not runs in progress.
  ++running;
  if (hold) hold->wait();
  // Thrown before the run is recorded, so runs() does not list it.
  if (throw_on_run) throw std::runtime_error("engine fault");
  // The samples are copied because the span only borrows the caller's memory, while the record
  // outlives the call.
  Run r{static_cast<ScriptedModel&>(model).file, params, {samples.begin(), samples.end()}};
  int n;
  {
    std::lock_guard lock(mutex_);
    runs_.push_back(r);
    // Numbers runs from 1. Taking the number under the same lock as the insertion gives two
    // simultaneous runs different numbers.
    n = static_cast<int>(runs_.size());
  }
  // A failing code leaves the state's segments as they were, though the run has been recorded.
  if (run_code != 0) return run_code;
  auto& st = static_cast<ScriptedState&>(state);
  // The lock is no longer held, so a reply may call runs() itself. Without a reply the first run
  // says " fala 1", the second " fala 2".
  st.segments = reply ? reply(n, r) : std::vector<EngineSegment>{{fmt::format(" fala {}", n), 0}};
  return 0;
}

std::vector<EngineSegment> ScriptedEngine::segments(DecodeState& state) {
  return static_cast<ScriptedState&>(state).segments;
}

std::vector<ScriptedEngine::Run> ScriptedEngine::runs() {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::vector<LoadParams> ScriptedEngine::load_params() {
  std::lock_guard lock(mutex_);
  return load_params_;
}

namespace {

// The feed's own device, failing where the microphone's fault says.
class FaultyStream final : public CaptureStream {
 public:
  // Keeps only a reference to the microphone, which therefore has to outlive the stream.
  FaultyStream(ScriptedMicrophone& mic, std::unique_ptr<CaptureStream> inner)
      : mic_(mic), inner_(std::move(inner)) {}
  Result<void> start() override {
    if (mic_.fault == ScriptedMicrophone::Fault::Start) return error("stream refused to start");
    return inner_->start();
  }

 private:
  ScriptedMicrophone& mic_;
  std::unique_ptr<CaptureStream> inner_;
};

class FaultyDevice final : public CaptureDevice {
 public:
  FaultyDevice(ScriptedMicrophone& mic, std::unique_ptr<CaptureDevice> inner)
      : mic_(mic), inner_(std::move(inner)) {}
  Result<CaptureConfig> default_config() override {
    if (mic_.fault == ScriptedMicrophone::Fault::Config)
      return error("unsupported sample format s24le");
    return inner_->default_config();
  }
  Result<std::unique_ptr<CaptureStream>> build(const CaptureConfig& config, CaptureData on_data,
                                               CaptureError on_error) override {
    if (mic_.fault == ScriptedMicrophone::Fault::Build) return error("device busy");
    auto stream = TRY(inner_->build(config, std::move(on_data), std::move(on_error)));
    // Wraps the stream as well, because the Start fault can only show once building has succeeded.
    return std::unique_ptr<CaptureStream>(std::make_unique<FaultyStream>(mic_, std::move(stream)));
  }

 private:
  ScriptedMicrophone& mic_;
  std::unique_ptr<CaptureDevice> inner_;
};

}  // namespace

std::unique_ptr<CaptureDevice> ScriptedMicrophone::default_input() {
  // Counted before any fault applies, so a count of zero proves that opening was not even tried.
  ++opened;
  if (fault == Fault::NoDevice) return nullptr;
  // Blocks the calling thread until the test opens the gate, then goes on to hand out a device as
  // usual.
  if (fault == Fault::Hang) hang.wait();
  return std::make_unique<FaultyDevice>(*this, device());
}

// Nothing runs by itself: the job waits for fire(), while its delay stays in the record even after
// that.
void ManualTimer::after(std::chrono::milliseconds delay, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  delays_.push_back(delay);
  jobs_.push_back(std::move(job));
}

size_t ManualTimer::fire() {
  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    // The jobs are taken out first and run without the lock, so a job may call after(); what it
    // schedules waits for the next fire().
    jobs.swap(jobs_);
  }
  for (auto& j : jobs) j();
  return jobs.size();
}

std::vector<std::chrono::milliseconds> ManualTimer::delays() {
  std::lock_guard lock(mutex_);
  return delays_;
}

ModelServer::ModelServer() {
  server_.Get(R"(/resolve/main/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    File f;
    {
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so requests answered with 404 are included.
      ++requests_[req.path];
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      // Copied so that the answer is prepared without the lock and a later serve() does not change
      // a download under way.
      f = it->second;
    }
    if (!f.redirect_to.empty()) {
      res.set_redirect(f.redirect_to);
      return;
    }
    res.status = f.status;
    if (f.status != 200) return;
    // The provider is called again and again until all bytes are sent, after this handler has
    // returned, which is why it captures the file by value.
    res.set_content_provider(f.bytes, "application/octet-stream",
                             [f](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Returning false breaks the connection off although the full
                               // length was announced, so the client sees a short download.
                               if (f.cut_at && offset >= *f.cut_at) return false;
                               if (f.pause && offset >= f.pause_at) f.pause->wait();
                               size_t n = std::min<size_t>(length, 64 * 1024);
                               // Shortens the piece so that the cut falls on the exact byte: with
                               // a cut at 100000 the pieces are 65536 and 34464 bytes, and the
                               // next call fails.
                               if (f.cut_at) n = std::min<size_t>(n, *f.cut_at - offset);
                               // In the same way, every byte before the pause is sent before the
                               // provider blocks.
                               if (f.pause && offset < f.pause_at)
                                 n = std::min<size_t>(n, f.pause_at - offset);
                               std::string piece(n, '\0');
                               if (f.model)
                                 f.model->read(offset, piece.data(), n);
                               else
                                 for (size_t i = 0; i < n; ++i)
                                   piece[i] = generated_byte(offset + i);
                               return sink.write(piece.data(), piece.size());
                             });
  });
  // The port is bound before the thread starts, so it is known when the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

ModelServer::~ModelServer() {
  // Makes the listening call return; without it the join would not end.
  server_.stop();
  thread_.join();
}

void ModelServer::serve(const std::string& path, File file) {
  std::lock_guard lock(mutex_);
  // Stored under the full request path, so "a.bin" answers /resolve/main/a.bin. Serving the same
  // name again replaces the file.
  files_["/resolve/main/" + path] = std::move(file);
}

int ModelServer::requests(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A path that was never asked for gets an entry here and answers 0.
  return requests_["/resolve/main/" + path];
}

std::shared_ptr<const model_writer::ModelBytes> catalogue_model(std::string_view file_name) {
  auto recipe = model_writer::catalogue_recipe(file_name);
  const VoiceModelInfo* row = nullptr;
  for (const auto& r : kVoiceModels)
    if (r.file_name == file_name) row = &r;
  if (!recipe || !row) return nullptr;
  // The size comes from the catalogue row, so the bytes are as long as the row promises. A name
  // without a recipe or a row has already answered null.
  recipe->bytes = row->bytes;
  auto bytes = model_writer::ModelBytes::make(*recipe);
  if (!bytes) return nullptr;
  return std::make_shared<const model_writer::ModelBytes>(std::move(*bytes));
}

std::vector<float> tone(uint32_t rate, double seconds, float amp, double hz) {
  auto n = static_cast<size_t>(seconds * rate);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
  return out;
}

std::vector<float> silence(uint32_t rate, double seconds) {
  return std::vector<float>(static_cast<size_t>(seconds * rate), 0.0f);
}

std::vector<float> syllables(uint32_t rate, double seconds, float amp) {
  std::vector<float> out = tone(rate, seconds, amp);
  // Sound for a quarter of a second in every 0.4 s: at 16 kHz, 4000 samples of tone and then 2400
  // of exact zero.
  size_t period = rate * 2 / 5, on = rate / 4;
  for (size_t i = 0; i < out.size(); ++i)
    if (i % period >= on) out[i] = 0;
  return out;
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

BadRepository::BadRepository(Way way) : way_(way) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so the system picks a free one, which getsockname reads back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 8);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The pipe lets the destructor wake a thread that is blocked in poll without a time limit.
  if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // After an interrupted poll the revents are still zero, so the loop falls through to the
      // `continue` and polls again.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Clients are served one at a time; another one waits in the listen queue until this
      // returns.
      serve(client);
      ::close(client);
    }
  });
}

BadRepository::~BadRepository() {
  char b = 1;
  (void)!::write(stop_[1], &b, 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

void BadRepository::serve(int client) {
  // Waits up to `ms` (-1: for ever) for the client to close or the server to end: answers
  // false then. Whatever the client sends meanwhile is read and dropped.
  auto still_there = [&](int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      // Worked out anew after every read, so a client that keeps sending cannot stretch the wait.
      // It is held at 0 or above because poll takes a negative value as no limit.
      int left = ms < 0 ? -1
                        : static_cast<int>(std::max<int64_t>(
                              0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     until - std::chrono::steady_clock::now())
                                     .count()));
      pollfd fds[2] = {{client, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      int n = ::poll(fds, 2, left);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the time ran out with the client still connected, which answers true; any other
      // poll error answers false.
      if (n <= 0) return n == 0;
      if (fds[1].revents) return false;
      char buf[4096];
      if (::recv(client, buf, sizeof buf, 0) <= 0) return false;
    }
  };
  auto send_all = [&](std::string_view data) {
    while (!data.empty()) {
      // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error instead of a signal that would end the test process.
      ssize_t n = ::send(client, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  auto body = [&](uint64_t n) {
    std::string piece(n, '\0');
    // Continues the byte pattern from where the last complete piece ended, so the content does not
    // depend on how it is split.
    for (uint64_t i = 0; i < n; ++i) piece[i] = generated_byte(sent_ + i);
    if (!send_all(piece)) return false;
    sent_ += n;
    return true;
  };
  // Ends without the blank line that closes the headers, so each way below can add a length or
  // leave it out.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
  switch (way_) {
    case Way::Silent:
      still_there(-1);
      return;
    case Way::Stall:
      // Announces 1000000000 bytes, sends five and then keeps the connection open without another
      // byte.
      if (send_all(head + "Content-Length: 1000000000\r\n\r\n") && body(5)) still_there(-1);
      return;
    case Way::Trickle:
      if (!send_all(head + "Content-Length: 1000000000\r\n\r\n")) return;
      // Ten bytes about every 50 ms, some 200 a second, so data keeps arriving but the announced
      // length is far out of reach.
      while (body(10) && still_there(50)) {
      }
      return;
    case Way::Endless:
      // With no length given, only the closing of the connection would mark the end of the body,
      // and the loop sends until the client goes away.
      if (!send_all(head + "\r\n")) return;
      while (body(64 * 1024)) {
      }
      return;
  }
}

}  // namespace vardel::testing

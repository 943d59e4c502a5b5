#pragma once
// A real application state on a temporary data folder, for tests and benchmarks: the real
// setup step and dispatcher, with an in-memory credential store, a settable clock, recorded
// notifications and spawns.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands.h"
#include "core/memory_secrets.h"
#include "core/services.h"
#include "core/setup.h"

namespace vardel::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(int64_t ms = 1'700'000'000'000) : ms_(ms) {}
  int64_t now_ms() override { return ms_.load(); }
  void set(int64_t ms) { ms_ = ms; }
  void advance(int64_t ms) { ms_ += ms; }

 private:
  std::atomic<int64_t> ms_;
};

// Counter-based bytes: ids are distinct and repeatable. `failing` makes the source fail.
class CountingRandom final : public Random {
 public:
  bool fill(void* out, size_t n) override;
  std::atomic<bool> failing{false};

 private:
  std::atomic<uint64_t> counter_{1};
};

class RecordingSpawner final : public Spawner {
 public:
  Result<void> spawn(const std::vector<std::string>& argv) override;
  std::vector<std::vector<std::string>> spawned();
  std::optional<std::string> fail;

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> spawned_;
};

class RecordingNotifier final : public Notifier {
 public:
  Result<void> notify(const std::string& title, const std::string& body) override;
  std::vector<std::pair<std::string, std::string>> shown;
  std::optional<std::string> fail;
};

// Collects the events sent on one channel.
class CollectingChannel final : public Channel {
 public:
  void deliver(std::string event) override;
  std::vector<json> events();

 private:
  std::mutex mutex_;
  std::vector<json> events_;
};

class TestApp {
 public:
  // Runs the real setup step on a fresh data folder (or on `data_dir` when given).
  explicit TestApp(std::filesystem::path data_dir = {});
  ~TestApp();

  // Runs a command through the dispatcher's table on this thread and answers its reply.
  Result<Reply> call(const std::string& command, json args = json::object());
  // A raw-body call (doc_file_put).
  Result<Reply> call_raw(const std::string& command, std::string body,
                         std::map<std::string, std::string> headers);
  // A call whose arguments are JSON text, read as the shell reads a request's body (so a
  // member given twice stays visible to the records decoded from it).
  Result<Reply> call_text(const std::string& command, std::string_view args_text);
  // Like call(), but the JSON answer (throws on a bytes answer); records come back as plain
  // json, compared by value.
  Result<json> json_call(const std::string& command, json args = json::object());
  Result<json> json_call_text(const std::string& command, std::string_view args_text);

  // A channel argument for call(): pass `channel_ref(ch)` as the argument's value.
  json channel_ref(std::shared_ptr<Channel> ch);

  AppState& state() { return *state_; }
  Db& db_unlocked();  // for fixtures and assertions only: no command may be running
  const std::filesystem::path& data_dir() const { return data_dir_; }

  FixedClock clock;
  CountingRandom random;
  MemorySecretStore secrets;
  RecordingSpawner spawner;
  RecordingNotifier notifier;
  Runtime runtime;

 private:
  std::unique_ptr<TempDir> temp_;
  std::filesystem::path data_dir_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex channels_mutex_;
  std::vector<std::shared_ptr<Channel>> channels_;

  Result<Reply> run(Call& c);
  static Result<json> json_answer(const std::string& command, Result<Reply> r);
};

// A closed port on 127.0.0.1: connections are refused at once.
int closed_port();

}  // namespace vardel::testing

#pragma once
// Scripted replies: tests and demos say byte by byte what the server answers to the next
// request on a path, with pauses that wait for a release.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace stand_in {

using json = nlohmann::json;

struct Step {
  enum class Kind { Status, Send, Wait, Cut, Hang, Sleep };
  Kind kind = Kind::Send;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;  // Send
  std::string name;   // Wait
  int ms = 0;         // Sleep
};

struct ScriptedReply {
  std::string method;  // empty: any
  std::string path;
  bool repeat = false;  // stays for every later request too
  std::vector<Step> steps;
};

class Script {
 public:
  // Replaces the replies with those of `text` (see README). Empty text on success, else why not.
  std::string load(const std::string& text);
  // The first reply for this request, used up unless it repeats.
  std::optional<ScriptedReply> take(const std::string& method, const std::string& path);

  void release(const std::string& name);
  // Blocks until `name` is released; false when the server stops first.
  bool wait(const std::string& name);
  // Blocks until the server stops.
  void hang();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ScriptedReply> replies_;
  std::set<std::string> released_;
  bool stopping_ = false;
};

}  // namespace stand_in

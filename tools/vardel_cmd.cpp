// The headless command runner (a test tool, not shipped): runs the real setup step on a data
// folder and answers one JSON command per input line through the real dispatcher.
//
//   vardel-cmd [--memory-secrets] DATA_DIR
//   in:  {"cmd": NAME, "args": {...}}  or  {"cmd": NAME, "body_base64": "...", "headers": {...}}
//   out: {"ok": VALUE} | {"ok_base64": "..."} | {"err": "TEXT"}, and {"event": VALUE} for each
//        event sent on a channel (an argument given as the string "channel").
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app/commands.h"
#include "app/system.h"
#include "base/base64.h"
#include "core/memory_secrets.h"
#include "core/setup.h"
#include "platform/os/paths.h"

using namespace vardel;

namespace {

std::mutex out_mutex;

void print_text(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_line(const json& v) {
  print_text(dump_json(v));
}

class PrintingChannel final : public Channel {
 public:
  void deliver(std::string event) override { print_text("{\"event\":" + event + "}"); }
};

std::string reply_line(const Result<Reply>& r) {
  if (!r) return dump_json(json{{"err", r.error()}});
  if (auto* b = std::get_if<Bytes>(&r.value()))
    return dump_json(json{{"ok_base64", base64_encode(b->data)}});
  return "{\"ok\":" + reply_json_text(r.value()) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  bool memory_secrets = false;
  const char* data_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory-secrets") == 0)
      memory_secrets = true;
    else
      data_dir = argv[i];
  }
  if (!data_dir) {
    std::fprintf(stderr, "usage: vardel-cmd [--memory-secrets] DATA_DIR\n");
    return 2;
  }

  // Process-lifetime services: never released, so no worker outlives what it uses.
  auto* runtime = new Runtime();
  std::unique_ptr<SecretStore> secrets =
      memory_secrets ? std::make_unique<MemorySecretStore>() : make_system_secret_store();
  auto spawner =
      make_system_spawner([runtime](auto job) { runtime->blocking.spawn(std::move(job)); });
  auto notifier = make_system_notifier("Vardel");
  SystemClock clock;
  SystemRandom random;
  Services services{secrets.get(),
                    spawner.get(),
                    notifier.get(),
                    &clock,
                    &random,
                    runtime,
                    downloads_folder().value_or(std::filesystem::path())};

  auto state = make_app_state(data_dir, services);
  if (!state) {
    std::fprintf(stderr, "%s\n", setup_failure_text(state.error()).c_str());
    return 101;
  }
  AppState* app = state.value().release();
  Dispatcher dispatcher(*app, command_table());

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The arguments sit one level inside the line: they get the depth the shell gives them.
    if (!json_text_within_depth(line, kJsonDepthLimit + 2)) {
      print_line(json{{"err", args_too_deep_text()}});
      continue;
    }
    // Repeats are noted as the shell notes them, for the records decoded from the arguments.
    auto parsed = parse_json_noting_repeats(line, kJsonDepthLimit + 2);
    ParsedJson line_value = parsed ? std::move(parsed).value() : ParsedJson{};
    json& input = line_value.value;
    if (!input.is_object() || !input.contains("cmd") || !input["cmd"].is_string()) {
      print_line(json{{"err", "input line is not a command object"}});
      continue;
    }
    Call call;
    call.command = input["cmd"].get<std::string>();
    if (input.contains("body_base64")) {
      auto body = input["body_base64"].is_string()
                      ? base64_decode(input["body_base64"].get<std::string>())
                      : std::nullopt;
      if (!body) {
        print_line(json{{"err", "body_base64 is not base64"}});
        continue;
      }
      call.body = std::move(*body);
      if (auto h = input.find("headers"); h != input.end() && h->is_object())
        for (auto it = h->begin(); it != h->end(); ++it) {
          std::string name = it.key();
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (it->is_string()) call.headers[name] = it->get<std::string>();
        }
    } else {
      auto args = input.find("args");
      call.args = args == input.end() ? json::object() : std::move(*args);
      call.repeated = std::move(line_value.repeated);
    }
    call.open_channel = [](const json& v) -> Result<std::shared_ptr<Channel>> {
      if (v == "channel") return std::shared_ptr<Channel>(std::make_shared<PrintingChannel>());
      return invalid_type(v, "a channel");
    };
    std::promise<Result<Reply>> answer;
    auto done = answer.get_future();
    std::string name = call.command;
    bool known = dispatcher.dispatch(
        std::move(call), [&answer](Result<Reply> r) { answer.set_value(std::move(r)); });
    if (!known) {
      print_line(json{{"err", unknown_command_text(name)}});
      continue;
    }
    print_text(reply_line(done.get()));
  }
  // Streams and downloads may still be sending on their channels.
  runtime->workers.wait_idle();
  runtime->blocking.wait_idle();
  std::fflush(stdout);
  std::_Exit(0);
}

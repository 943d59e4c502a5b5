// Start-ups as separate processes, through the headless runner: the real setup step and
// dispatcher, as copies of the app would run them on one data folder, or without a home folder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/paths.h"
#include "tests/support/test_app.h"

extern char** environ;

namespace vardel::testing {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the runner on `data_dir` with `input` on stdin; its stdout and stderr go to files
// beside `data_dir`, named after `tag`.
pid_t start_runner(const fs::path& data_dir, const fs::path& input, const std::string& tag) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  std::string out = (data_dir.parent_path() / (tag + ".out")).string();
  std::string err = (data_dir.parent_path() / (tag + ".err")).string();
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string bin = VARDEL_CMD_BIN;
  std::string dir = data_dir.string();
  char* argv[] = {bin.data(), const_cast<char*>("--memory-secrets"), dir.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int exit_code(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Processes, TwoStartsOnAFreshFolderBothSucceed) {
  TempDir tmp;
  fs::path empty = tmp.path() / "empty.txt";
  std::ofstream(empty).close();
  // A race, so it is run many times; each round starts both on a folder that does not exist.
  for (int round = 0; round < 30; ++round) {
    fs::path data = tmp.path() / ("data" + std::to_string(round));
    pid_t a = start_runner(data, empty, "a");
    pid_t b = start_runner(data, empty, "b");
    int code_a = exit_code(a), code_b = exit_code(b);
    ASSERT_EQ(code_a, 0) << "round " << round << ": " << read_all(tmp.path() / "a.err");
    ASSERT_EQ(code_b, 0) << "round " << round << ": " << read_all(tmp.path() / "b.err");
  }
}

TEST(Processes, TooDeeplyNestedArgumentsAreRefusedAndStoreNothing) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path input = tmp.path() / "in.txt";
  auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  {
    std::ofstream in(input);
    in << R"({"cmd":"session_create","args":{"title":"t","goal":"g","mode":"teach"}})"
       << "\n";
    in << R"({"cmd":"sessions_list","args":{"x":)" << nest(100000) << "}}\n";
    in << R"({"cmd":"sessions_list","args":{"x":)" << nest(kJsonDepthLimit + 1) << "}}\n";
    in << R"({"cmd":"sessions_list","args":{"x":)" << nest(kJsonDepthLimit) << "}}\n";
  }
  ASSERT_EQ(exit_code(start_runner(data, input, "first")), 0) << read_all(tmp.path() / "first.err");
  std::istringstream out(read_all(tmp.path() / "first.out"));
  std::vector<json> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 4u);
  std::string id = lines[0]["ok"]["id"];
  const json refused = {{"err", args_too_deep_text()}};
  EXPECT_EQ(lines[1], refused);
  EXPECT_EQ(lines[2], refused);
  EXPECT_EQ(lines[3]["ok"].size(), 1u);
  EXPECT_EQ(args_too_deep_text(), "command arguments hold a value nested deeper than 256 levels");

  // A message body or a plan too deep is refused before anything is stored, so every later
  // read of the session still works.
  {
    std::ofstream in(input);
    in << R"({"cmd":"message_add","args":{"sessionId":")" << id << R"(","role":"user","body":)"
       << nest(5000) << "}}\n";
    in << R"({"cmd":"session_update","args":{"id":")" << id << R"(","patch":{"plan":)" << nest(5000)
       << "}}}\n";
    in << R"({"cmd":"session_get","args":{"id":")" << id << R"("}})"
       << "\n";
  }
  ASSERT_EQ(exit_code(start_runner(data, input, "second")), 0)
      << read_all(tmp.path() / "second.err");
  std::istringstream out2(read_all(tmp.path() / "second.out"));
  lines.clear();
  for (std::string line; std::getline(out2, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], refused);
  EXPECT_EQ(lines[1], refused);
  EXPECT_EQ(lines[2]["ok"]["messages"], json::array());
  EXPECT_EQ(lines[2]["ok"]["session"]["plan"], nullptr);
}

// What another user starts the runner with: a copy of it in `dir`, as the build folder may sit
// where only its owner can reach (root's home folder is closed to others), and this process's
// environment with every sanitizer suppression file that its options name copied there too.
// `dir` must be open to everyone.
struct RunAsAnother {
  std::string bin;
  std::vector<std::string> env;
};

RunAsAnother copies_for_another_user(const fs::path& dir) {
  constexpr auto kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  RunAsAnother run{(dir / "vardel-cmd").string(), {}};
  fs::copy_file(VARDEL_CMD_BIN, run.bin);
  fs::permissions(run.bin, kOpen);
  int copies = 0;
  for (char** entry = environ; *entry; ++entry) {
    std::string var = *entry;
    size_t eq = var.find('=');
    if (eq != std::string::npos && var.substr(0, eq).ends_with("SAN_OPTIONS")) {
      // The options are separated by colons or blanks.
      const std::string key = "suppressions=";
      for (size_t at = var.find(key, eq); at != std::string::npos; at = var.find(key, at + 1)) {
        size_t start = at + key.size();
        size_t end = std::min(var.find_first_of(": ", start), var.size());
        fs::path copy = dir / ("suppressions-" + std::to_string(copies++));
        fs::copy_file(var.substr(start, end - start), copy);
        fs::permissions(copy, kOpen);
        var.replace(start, end - start, copy.string());
      }
    }
    run.env.push_back(std::move(var));
  }
  return run;
}

// A user with no home folder: HOME unset and no entry in the user database (an id no account
// has). Finding one needs root, which can become any user.
std::optional<uid_t> homeless_user() {
  if (geteuid() != 0) return std::nullopt;
  for (uid_t id = 61'000; id < 62'000; ++id)
    if (!getpwuid(id) && !getgrgid(id)) return id;
  return std::nullopt;
}

// Neither the data folder nor the downloads folder can be found without a home folder. The
// app's start-up then ends with the setup step's failure for it, and an export answers the same
// "unknown path" instead of writing anywhere else (the headless runner places exports as the
// app does; its data folder is given on its command line).
TEST(Processes, WithoutAHomeFolder) {
  EXPECT_EQ(setup_failure_text(std::string(kUnknownPath)),
            "Failed to setup app: error encountered during setup hook: unknown path");
  auto user = homeless_user();
  if (!user) GTEST_SKIP() << "becoming a user without a home folder needs root";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  fs::path data = tmp.path() / "data";
  fs::path input = tmp.path() / "in.txt";
  std::ofstream(input) << R"({"cmd":"export_save","args":{"name":"Aula.md","content":"x"}})"
                       << "\n";
  std::string found = (tmp.path() / "found.txt").string();
  std::string out = (tmp.path() / "run.out").string();
  std::string err = (tmp.path() / "run.err").string();
  std::string dir = data.string();
  RunAsAnother run = copies_for_another_user(tmp.path());
  std::vector<char*> envp;
  for (auto& var : run.env)
    if (!var.starts_with("HOME=") && !var.starts_with("XDG_DATA_HOME=") &&
        !var.starts_with("XDG_CONFIG_HOME="))
      envp.push_back(var.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0) _exit(90);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) unsetenv(name);
    if (chdir(tmp.path().c_str()) != 0) _exit(93);
    {
      std::ofstream f(found);
      f << (app_data_folder() ? app_data_folder()->string() : "none") << "\n"
        << (downloads_folder() ? downloads_folder()->string() : "none") << "\n";
    }
    int in_fd = open(input.c_str(), O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(91);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    char* argv[] = {run.bin.data(), const_cast<char*>("--memory-secrets"), dir.data(), nullptr};
    execve(run.bin.c_str(), argv, envp.data());
    _exit(92);
  }
  ASSERT_EQ(exit_code(pid), 0) << read_all(err);
  EXPECT_EQ(read_all(found), "none\nnone\n");
  EXPECT_EQ(read_all(out), R"({"err":"unknown path"})"
                           "\n");
  for (const auto& entry : fs::recursive_directory_iterator(data))
    EXPECT_NE(entry.path().extension(), ".md") << entry.path();
}

// The headless runner reads its lines as the shell reads a request's body: a record in the
// arguments refuses a member given twice.
TEST(Processes, TheRunnerRefusesARecordMemberGivenTwice) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path input = tmp.path() / "in.txt";
  {
    std::ofstream in(input);
    in << R"({"cmd":"graph_upsert","args":{"nodes":[{"id":"a","id":"b","label":"L",)"
          R"("statement":"S"}],"edges":[]}})"
       << "\n";
    in << R"({"cmd":"graph_get"})"
       << "\n";
  }
  ASSERT_EQ(exit_code(start_runner(data, input, "run")), 0) << read_all(tmp.path() / "run.err");
  std::istringstream out(read_all(tmp.path() / "run.out"));
  std::vector<json> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (json{{"err",
                             "invalid args `nodes` for command `graph_upsert`: duplicate field "
                             "`id`"}}));
  EXPECT_EQ(lines[1]["ok"]["nodes"], json::array());
}

}  // namespace
}  // namespace vardel::testing

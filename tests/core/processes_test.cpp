// Several processes on one data folder, each through the headless runner: the real setup step
// and dispatcher, as two copies of the app would run them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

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

}  // namespace
}  // namespace vardel::testing

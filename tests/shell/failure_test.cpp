// A start that cannot go on says why on standard error and in a message window: started from
// the desktop's menu, it has no terminal.
#include "platform/shell/failure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include "core/memory_secrets.h"
#include "core/setup.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::shell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetupFailed =
    "Failed to setup app: error encountered during setup hook: ";

// What a start told, in order: "print: …" on standard error, "show: …" in a message window.
struct Told {
  std::vector<std::string> lines;
  FailureOutlets outlets() {
    return {[this](const std::string& t) { lines.push_back("print: " + t); },
            [this](const std::string& t) {
              lines.push_back("show: " + t);
              return true;
            }};
  }
};

}  // namespace

TEST(StartFailure, AStartThatCannotGoOnShowsWhyInAMessageWindowAndOnStandardError) {
  struct Case {
    std::string name;
    // Readies the data folder; what it answers is held while the start runs.
    std::function<std::shared_ptr<void>(const fs::path&)> arrange;
    std::string reason;  // a part of the setup step's error
  };
  std::vector<Case> cases = {
      {"another process holds the folder and does not let go",
       [](const fs::path& data) -> std::shared_ptr<void> {
         fs::create_directories(data);
         auto held = std::make_shared<Fd>(
             ::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
         EXPECT_EQ(::flock(held->get(), LOCK_EX), 0);
         return held;
       },
       "instance.lock: another Vardel process holds the data folder"},
      {"a file stands where the folder belongs",
       [](const fs::path& data) -> std::shared_ptr<void> {
         std::ofstream(data) << "not a folder";
         return nullptr;
       },
       "Not a directory"},
  };
  // The permission bits stop no one running as root.
  if (::geteuid() != 0)
    cases.push_back({"the folder is read-only",
                     [](const fs::path& data) -> std::shared_ptr<void> {
                       fs::create_directories(data);
                       ::chmod(data.c_str(), 0500);
                       return nullptr;
                     },
                     "Permission denied"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vardel::testing::TempDir tmp;
    fs::path data = tmp.path() / "data";
    auto held = c.arrange(data);
    vardel::testing::FixedClock clock;
    vardel::testing::CountingRandom random;
    MemorySecretStore secrets;
    Runtime runtime;
    Services services{&secrets, nullptr, nullptr, &clock, &random, &runtime, tmp.path()};
    auto state = setup_app(data, services, 200ms);
    ::chmod(data.c_str(), 0700);
    ASSERT_FALSE(state.ok());
    std::string text = setup_failure_text(state.error());
    EXPECT_TRUE(text.starts_with(kSetupFailed)) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;

    Told told;
    tell_start_failure(text, false, told.outlets());
    EXPECT_EQ(told.lines, (std::vector<std::string>{"print: " + text, "show: " + text}));
    // A WebDriver run has nobody to close a window: its driver reads standard error.
    Told driven;
    tell_start_failure(text, true, driven.outlets());
    EXPECT_EQ(driven.lines, std::vector<std::string>{"print: " + text});
  }
}

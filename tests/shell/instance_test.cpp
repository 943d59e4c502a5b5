// One window per data folder: the first start claims the folder, a later one hands over to it
// and the window comes forward; what a killed window left behind stops no start.
#include "platform/shell/instance.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::shell;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The startup ids a window was asked to come forward with; it comes forward when `willing`.
struct Window {
  std::mutex mu;
  std::vector<std::string> asked;
  bool willing = true;
  PresentWindow present() {
    return [this](const std::string& id) {
      std::lock_guard lock(mu);
      asked.push_back(id);
      return willing;
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return asked;
  }
};

ClaimOptions start(std::string startup_id = "", bool hand_over = true,
                   std::chrono::milliseconds patience = 15s) {
  return ClaimOptions{std::move(startup_id), hand_over, patience};
}

std::unique_ptr<WindowClaim> claimed(Result<ClaimOutcome> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return nullptr;
  auto* claim = std::get_if<std::unique_ptr<WindowClaim>>(&r.value());
  EXPECT_NE(claim, nullptr) << "the folder was not claimed";
  return claim ? std::move(*claim) : nullptr;
}

template <typename Outcome>
bool is(const Result<ClaimOutcome>& r) {
  return r.ok() && std::holds_alternative<Outcome>(r.value());
}

// Sends `data` as a stranger to the window's socket and answers what came back.
std::string talk(const fs::path& socket, const std::string& data) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[64];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, n);
  }
  ::close(fd);
  return reply;
}

// Connects to the window's socket and sends nothing; answers the descriptor (-1 when the
// socket's queue is full).
int idle_connection(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

TEST(WindowInstance, RequestLines) {
  EXPECT_EQ(present_request(""), "present\n");
  EXPECT_EQ(present_request("launcher/Vardel/42-0-host_TIME123"),
            "present launcher/Vardel/42-0-host_TIME123\n");
  // An id that would break the line, or is too long, is not passed on.
  EXPECT_EQ(present_request("a b"), "present\n");
  EXPECT_EQ(present_request("id\nsecond line"), "present\n");
  EXPECT_EQ(present_request(std::string(kStartupIdMax + 1, 'x')), "present\n");
  EXPECT_EQ(present_request(std::string(kStartupIdMax, 'x')),
            "present " + std::string(kStartupIdMax, 'x') + "\n");

  EXPECT_EQ(MUST(parse_present_request("present")), "");
  EXPECT_EQ(MUST(parse_present_request("present x_TIME1")), "x_TIME1");
  for (std::string_view bad : {"", "hello", "presentx", "present ", "present a b", "present\tx",
                               "PRESENT", "present \x7f"})
    EXPECT_FALSE(parse_present_request(bad).ok()) << bad;
  EXPECT_FALSE(parse_present_request("present " + std::string(kStartupIdMax + 1, 'x')).ok());
}

TEST(WindowInstance, ALaterStartHandsOverAndTheWindowComesForward) {
  vardel::testing::TempDir dir;
  fs::path data = dir.path() / "app.vardel.desktop";  // made by the first start
  Window window;
  auto first = claimed(claim_window(data, start()));
  ASSERT_NE(first, nullptr);
  first->serve(window.present());

  // Strangers on the socket are ignored, and the window still answers afterwards.
  EXPECT_EQ(talk(data / "window.sock", "hello\n"), "");
  EXPECT_EQ(talk(data / "window.sock", std::string(4096, 'p')), "");

  EXPECT_TRUE(is<HandedOver>(claim_window(data, start("launcher-42_TIME7"))));
  EXPECT_TRUE(is<HandedOver>(claim_window(data, start())));
  EXPECT_EQ(window.seen(), (std::vector<std::string>{"launcher-42_TIME7", ""}));

  // Once the window is gone the folder is free again.
  first.reset();
  EXPECT_NE(claimed(claim_window(data, start())), nullptr);
}

TEST(WindowInstance, AWindowThatDoesNotComeForwardKeepsTheFolderAndIsReported) {
  vardel::testing::TempDir dir;
  Window window;
  window.willing = false;  // closing
  auto first = claimed(claim_window(dir.path(), start()));
  ASSERT_NE(first, nullptr);
  first->serve(window.present());
  EXPECT_TRUE(is<Unanswered>(claim_window(dir.path(), start("", true, 300ms))));
  EXPECT_FALSE(window.seen().empty());

  // Claimed but not answering at all (a window still starting, or hung).
  vardel::testing::TempDir other;
  auto silent = claimed(claim_window(other.path(), start()));
  EXPECT_TRUE(is<Unanswered>(claim_window(other.path(), start("", true, 200ms))));
}

// A start that cannot go on keeps the folder while it tells why: a later start is told that the
// app cannot start, with the reason when it is one plain line, never that the window came
// forward. The window is still asked, with the startup id: what the failed start shows (its
// message) is what comes forward.
TEST(WindowInstance, AStartThatCannotGoOnTellsLaterStartsSo) {
  const std::string setup =
      "Failed to setup app: error encountered during setup hook: unable to open database file";
  const std::string accented = "Falha: a pasta “app.vardel.desktop” não abre";
  const std::string longest(kCannotStartReasonMax, 'x');
  struct Case {
    std::string reason;
    std::string told;
  };
  std::vector<Case> cases = {
      {setup, setup},
      {accented, accented},
      {longest, longest},
      // What cannot pass as one plain line goes unsaid; the start is still told.
      {"", ""},
      {"first line\nsecond line", ""},
      {"a\ttab", ""},
      {"not UTF-8: \xff", ""},
      {longest + "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.substr(0, 40));
    vardel::testing::TempDir dir;
    Window window;
    auto first = claimed(claim_window(dir.path(), start()));
    ASSERT_NE(first, nullptr);
    first->serve(window.present());
    first->refuse(c.reason);
    first->refuse("a later failure");  // the first reason stays
    for (const char* id : {"launcher-1_TIME1", ""}) {
      auto told = claim_window(dir.path(), start(id, true, 5s));
      ASSERT_TRUE(is<CannotStart>(told));
      EXPECT_EQ(std::get<CannotStart>(told.value()).reason, c.told);
    }
    EXPECT_EQ(window.seen(), (std::vector<std::string>{"launcher-1_TIME1", ""}));
  }
}

// The start fails while a later one is being answered: that one is told it cannot start,
// whatever came forward meanwhile.
TEST(WindowInstance, AStartThatFailsWhileALaterOneIsAnsweredTellsItSo) {
  vardel::testing::TempDir dir;
  auto first = claimed(claim_window(dir.path(), start()));
  ASSERT_NE(first, nullptr);
  std::promise<void> asked;
  std::promise<void> failed;
  std::shared_future<void> failure = failed.get_future().share();
  first->serve([&](const std::string&) {
    asked.set_value();
    failure.wait();
    return true;
  });
  auto later =
      std::async(std::launch::async, [&] { return claim_window(dir.path(), start("", true, 5s)); });
  asked.get_future().wait();
  first->refuse("Failed to setup app: error encountered during setup hook: disk I/O error");
  failed.set_value();
  auto told = later.get();
  ASSERT_TRUE(is<CannotStart>(told));
  EXPECT_EQ(std::get<CannotStart>(told.value()).reason,
            "Failed to setup app: error encountered during setup hook: disk I/O error");
}

TEST(WindowInstance, AStartThatNeedsItsOwnWindowWaitsForTheFolderInsteadOfHandingOver) {
  vardel::testing::TempDir dir;
  Window window;
  auto first = claimed(claim_window(dir.path(), start()));
  ASSERT_NE(first, nullptr);
  first->serve(window.present());
  EXPECT_TRUE(is<Unanswered>(claim_window(dir.path(), start("", false, 200ms))));
  EXPECT_TRUE(window.seen().empty())
      << "a WebDriver start asked the running window to come forward";

  // The running window ends while the next start waits for the folder.
  std::thread ending([&] { first.reset(); });
  auto own = claimed(claim_window(dir.path(), start("", false)));
  ending.join();
  EXPECT_NE(own, nullptr);
}

TEST(WindowInstance, WhatAKilledWindowLeftStopsNoStart) {
  vardel::testing::TempDir dir;
  // A killed window leaves its lock file (the kernel dropped the lock) and a socket nobody
  // listens on.
  fs::path socket = dir.path() / "window.sock";
  { std::ofstream(dir.path() / "window.lock") << ""; }
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);
  ASSERT_TRUE(fs::exists(socket));

  Window window;
  auto next = claimed(claim_window(dir.path(), start()));
  ASSERT_NE(next, nullptr);
  next->serve(window.present());
  EXPECT_TRUE(is<HandedOver>(claim_window(dir.path(), start())));
  EXPECT_EQ(window.seen().size(), 1u);
}

TEST(WindowInstance, AFolderWhosePathIsLongerThanASocketAddressHolds) {
  vardel::testing::TempDir dir;
  fs::path data = dir.path();
  while (data.string().size() < 200) data /= "a-rather-long-folder-name";
  Window window;
  auto first = claimed(claim_window(data, start()));
  ASSERT_NE(first, nullptr);
  first->serve(window.present());
  EXPECT_TRUE(is<HandedOver>(claim_window(data, start("x_TIME1"))));
  EXPECT_EQ(window.seen(), std::vector<std::string>{"x_TIME1"});
}

TEST(WindowInstance, ConnectionsThatSayNothingHoldUpNoStart) {
  vardel::testing::TempDir dir;
  Window window;
  auto first = claimed(claim_window(dir.path(), start()));
  ASSERT_NE(first, nullptr);
  first->serve(window.present());
  fs::path socket = dir.path() / "window.sock";

  // A few idle clients: the next start is answered at once, not after their time runs out.
  std::deque<Fd> idle;
  for (int i = 0; i < 10; ++i) idle.emplace_back(idle_connection(socket));
  EXPECT_TRUE(is<HandedOver>(claim_window(dir.path(), start("a_TIME1", true, 5s))));

  // More than are read at once: a start waits for a place, which comes free as the idle ones
  // run out of time.
  for (size_t i = 0; i < kAnsweredAtOnce + 8; ++i) idle.emplace_back(idle_connection(socket));
  EXPECT_TRUE(is<HandedOver>(claim_window(dir.path(), start("b_TIME2", true, 10s))));
  EXPECT_EQ(window.seen(), (std::vector<std::string>{"a_TIME1", "b_TIME2"}));
}

TEST(WindowInstance, AFailureWhileAnsweringIsLoggedAndLaterStartsAreStillAnswered) {
  vardel::testing::TempDir dir;
  std::mutex mu;  // guards `calls`, counted on the claim's thread
  int calls = 0;
  auto first = claimed(claim_window(dir.path(), start()));
  ASSERT_NE(first, nullptr);
  first->serve([&](const std::string&) -> bool {
    std::lock_guard lock(mu);
    if (++calls == 1) throw std::runtime_error("the window went away mid-way");
    return true;
  });

  // The start that met the failure tries again, and is answered.
  ::testing::internal::CaptureStderr();
  bool handed_over = is<HandedOver>(claim_window(dir.path(), start("", true, 5s)));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(handed_over);
  EXPECT_NE(log.find("answering a later start failed: the window went away mid-way"),
            std::string::npos)
      << log;
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, 2);
}

TEST(WindowInstance, TheSocketIsNeverReachableWithWiderPermissions) {
  vardel::testing::TempDir dir;
  // Whatever the umask, the socket appears in the folder with its final mode: its mode never
  // changes once others could look it up there.
  Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(
      ::inotify_add_watch(watch.get(), dir.path().c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB), 0);
  mode_t before = ::umask(0);
  auto claim = claimed(claim_window(dir.path(), start()));
  ::umask(before);
  ASSERT_NE(claim, nullptr);

  std::vector<std::string> seen;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch.get(), buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if (e->len && std::string(e->name) == "window.sock")
        seen.push_back(e->mask & IN_ATTRIB ? "attrib" : "appeared");
      p += sizeof(inotify_event) + e->len;
    }
  }
  EXPECT_EQ(seen, std::vector<std::string>{"appeared"});
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "window.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Nothing else is left in the folder but the lock and the socket.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"window.lock", "window.sock"}));
}

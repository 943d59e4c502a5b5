// Opening links and showing reminders.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>

#include "app/system.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

// Checks the open_url and remind commands through a TestApp, whose spawner and notifier record
// what reaches them and can be told to fail, then the system spawner with a real child process.
// That second test puts its own xdg-open script first on PATH; the script writes its arguments to
// a file, which is read once the child has been reaped.
TEST(Links, OnlyHttpsAddressesReachTheOpener) {
  TestApp app;
  // The prefix is matched exactly: upper case, a leading blank and a leading dash are each
  // refused, and nothing is trimmed first.
  for (const char* refused : {"http://example.org", "HTTPS://example.org", "", "file:///etc",
                              " https://x", "-https://x"}) {
    auto r = app.call("open_url", {{"url", refused}});
    ASSERT_FALSE(r.ok()) << refused;
    EXPECT_EQ(r.error(), "Só endereços https.");
  }
  EXPECT_TRUE(app.spawner.spawned().empty());
  for (const char* accepted : {"https://", "https://a b;$(touch x)|`y`"})
    EXPECT_TRUE(app.call("open_url", {{"url", accepted}}).ok()) << accepted;
  EXPECT_EQ(app.spawner.spawned(),
            (std::vector<std::vector<std::string>>{{"xdg-open", "https://"},
                                                   {"xdg-open", "https://a b;$(touch x)|`y`"}}));
  app.spawner.fail = "No such file or directory (os error 2)";
  EXPECT_EQ(app.call("open_url", {{"url", "https://x"}}).error(),
            "No such file or directory (os error 2)");
}

TEST(Links, SystemSpawnerPassesOneArgumentWithoutAShell) {
  TempDir dir;
  auto script = dir.path() / "xdg-open";
  auto out = dir.path() / "argv";
  {
    std::ofstream s(script);
    // One line per argument shows any split; the rename keeps a half-written file from appearing
    // under the final name.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out.string()
      << ".tmp\nmv " << out.string() << ".tmp " << out.string() << "\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  Runtime runtime;
  // The spawner reaps each child by a job of its own: when that job is done the child has
  // ended, and with it the work it reports.
  std::promise<void> reaped;
  auto spawner = make_system_spawner([&runtime, &reaped](std::function<void()> job) {
    // set_value throws on a second call, so just one spawn in this test may hand over a job.
    runtime.blocking.spawn([job = std::move(job), &reaped] {
      job();
      reaped.set_value();
    });
  });
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  auto r = spawner->spawn({"xdg-open", "https://a b;$(touch pwned)"});
  ASSERT_TRUE(r.ok()) << r.error();
  setenv("PATH", dir.path().string().c_str(), 1);
  reaped.get_future().wait();
  setenv("PATH", old_path.c_str(), 1);
  std::ifstream in(out);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "https://a b;$(touch pwned)\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  // With the script's folder alone on PATH the name cannot be found; PATH is restored before an
  // assertion can end the test.
  setenv("PATH", dir.path().string().c_str(), 1);
  auto missing = spawner->spawn({"no-such-opener"});
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Reminders, ShowOrPassTheNotifierError) {
  TestApp app;
  ASSERT_TRUE(app.call("remind", {{"title", "Revisão"}, {"body", "3 ideias"}}).ok());
  ASSERT_EQ(app.notifier.shown.size(), 1u);
  EXPECT_EQ(app.notifier.shown[0], std::make_pair(std::string("Revisão"), std::string("3 ideias")));
  // The notifier's text comes back unchanged as the command's error.
  app.notifier.fail = "notification server missing";
  EXPECT_EQ(app.call("remind", {{"title", "a"}, {"body", "b"}}).error(),
            "notification server missing");
}

// The voice-model table, its folder states, downloads from a repository on 127.0.0.1 and
// removal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "dictation/cache.h"
#include "dictation/catalogue.h"
#include "dictation/state.h"
#include "tests/dictation/fakes.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

namespace fs = std::filesystem;

// Also the spacing of the progress reports checked below.
constexpr uint64_t MiB = 1'048'576;

// Makes the parent folders first, so a test can place a file in a models folder the app has not
// created yet. The content is one repeated byte, which holds_generated_bytes() tells apart from a
// served body.
void write_file(const fs::path& p, uint64_t bytes, char fill = 'x') {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, fill);
}

// Compares the size and then every byte with the generated pattern, so a file of the right length
// with wrong, shifted or repeated content still fails.
bool holds_generated_bytes(const fs::path& p, uint64_t bytes) {
  std::ifstream in(p, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  if (data.size() != bytes) return false;
  for (uint64_t i = 0; i < bytes; ++i)
    if (data[i] != generated_byte(i)) return false;
  return true;
}

// Runs the app's dictation commands with a scripted engine and a hand-fired timer, and with a
// local server as the model repository. Tests reach the commands through app, and change the
// engine's device list or the server's files to set up a case.
class DictationApp : public ::testing::Test {
 protected:
  DictationApp() {
    services.engine = engine;
    services.timer = timer;
    app.state().part<DictationState>()->services = &services;
    setenv("VARDEL_VOICE_MODELS", server.base().c_str(), 1);
  }
  // The variable belongs to the whole process. Left set, it would point later tests at a server
  // that has already been shut down.
  ~DictationApp() override { unsetenv("VARDEL_VOICE_MODELS"); }
  const fs::path& dir() { return app.state().part<DictationState>()->models_dir; }

  ModelServer server;
  TestApp app;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  DictationServices services;
};

TEST_F(DictationApp, ModelListFollowsTheFolderAndTheGpu) {
  EXPECT_EQ(dump_json(MUST(app.json_call("dictation_models"))),
            R"({"gpu":null,"models":[{"bytes":59707625,"id":"base","installed":false},)"
            R"({"bytes":190085487,"id":"small","installed":false},)"
            R"({"bytes":574041195,"id":"turbo","installed":false}],"recommended":"small"})");

  // A ".part" file or a folder of the model's name is not an installed model.
  write_file(dir() / "ggml-base-q5_1.bin.part", 10);
  fs::create_directories(dir() / "ggml-small-q5_1.bin");
  // Ten bytes are enough to be listed as installed: the list goes by the file's name and kind, not
  // by its size.
  write_file(dir() / "ggml-large-v3-turbo-q5_0.bin", 10);
  json m = MUST(app.json_call("dictation_models"));
  EXPECT_EQ(m["models"][0]["installed"], false);
  EXPECT_EQ(m["models"][1]["installed"], false);
  EXPECT_EQ(m["models"][2]["installed"], true);

  // Either kind of GPU turns the recommendation from "small" to "turbo"; an accelerator does not.
  // When both kinds are present the discrete one is named, even if listed second. The stray byte
  // in its name becomes U+FFFD, because JSON text must be valid UTF-8.
  struct Case {
    std::vector<EngineDevice> devices;
    json gpu;
    const char* recommended;
  } cases[] = {
      {{{DeviceKind::Cpu, "cpu"}}, nullptr, "small"},
      {{{DeviceKind::Cpu, "cpu"}, {DeviceKind::Accelerator, "npu"}}, nullptr, "small"},
      {{{DeviceKind::Cpu, "cpu"}, {DeviceKind::IntegratedGpu, "Intel Xe"}}, "Intel Xe", "turbo"},
      {{{DeviceKind::IntegratedGpu, "Intel Xe"}, {DeviceKind::Gpu, "Radeon \xff"}},
       "Radeon \xEF\xBF\xBD",
       "turbo"},
  };
  for (const auto& c : cases) {
    // The list changes between calls on the same app, so the command has to ask the engine each
    // time and not keep its first answer.
    engine->device_list = c.devices;
    json got = MUST(app.json_call("dictation_models"));
    EXPECT_EQ(got["gpu"], c.gpu);
    EXPECT_EQ(got["recommended"], c.recommended);
  }
}

// An id must match a row of the table and is never joined to the folder as it stands; "../base"
// would otherwise lead out of it. Download and remove refuse with the same text.
TEST_F(DictationApp, UnknownIdsNeverReachAPath) {
  auto ch = std::make_shared<CollectingChannel>();
  for (const char* id : {"large", "../base", ""}) {
    auto d = app.call("dictation_download", {{"id", id}, {"onProgress", app.channel_ref(ch)}});
    EXPECT_EQ(d.error(), fmt::format("modelo de voz desconhecido: {}", id));
    EXPECT_EQ(app.call("dictation_remove", {{"id", id}}).error(),
              fmt::format("modelo de voz desconhecido: {}", id));
  }
  // Not even the models folder was made, so the refusal comes before the download prepares its
  // target.
  EXPECT_FALSE(fs::exists(dir()));
}

// One small row of our own, so each case moves a few MiB only.
constexpr VoiceModelInfo kTiny{"tiny", "tiny.bin", 3 * MiB + 17};

struct DownloadCase {
  const char* name;
  ModelServer::File file;
  const char* error;  // prefix; empty: success
};

// Calls download_voice_model() directly, with a new server, folder and client for each case, so no
// case sees what another left. The body must have exactly the size in the table: one byte less or
// more is refused even when the transfer itself went well.
TEST(Download, AnswersEachWayARepositoryCanReply) {
  DownloadCase cases[] = {
      {"exact", {.bytes = kTiny.bytes}, ""},
      {"one byte short", {.bytes = kTiny.bytes - 1}, "O download veio incompleto. Tente de novo."},
      {"one byte long", {.bytes = kTiny.bytes + 1}, "O download veio incompleto. Tente de novo."},
      {"not found", {.status = 404}, "Não consegui baixar o modelo (HTTP 404)."},
      {"server error", {.status = 503}, "Não consegui baixar o modelo (HTTP 503)."},
      {"cut body", {.bytes = kTiny.bytes, .cut_at = MiB + 5}, "O download parou: "},
      {"redirected", {.redirect_to = "/resolve/main/elsewhere.bin"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelServer server;
    TempDir tmp;
    // Two levels that do not exist yet, so the download has to create the whole path.
    fs::path dir = tmp.path() / "a" / "whisper";
    server.serve("tiny.bin", c.file);
    // Served in every case, but only the redirected one asks for it.
    server.serve("elsewhere.bin", {.bytes = kTiny.bytes});
    auto ch = std::make_shared<CollectingChannel>();
    ProgressChannels progress;
    auto listeners = progress.lock();
    (*listeners)->push_back(ch);
    // Unlocked before the download starts, because the download goes through the same list to send
    // its reports.
    listeners->unlock();
    auto client = MUST(make_http_client());
    // The address ends in a slash here and has none in the tests below; both forms must lead to
    // the same file.
    auto r = download_voice_model(client, dir, kTiny, server.base() + "/", progress);
    if (*c.error) {
      ASSERT_FALSE(r);
      // Only the beginning is compared, since a broken transfer adds its own reason after "O
      // download parou: ".
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
      EXPECT_FALSE(fs::exists(dir / "tiny.bin"));
      EXPECT_FALSE(fs::exists(dir / "tiny.bin.part"));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(holds_generated_bytes(dir / "tiny.bin", kTiny.bytes));
      EXPECT_FALSE(fs::exists(dir / "tiny.bin.part"));
      // A report for each MiB received, of the bytes received by then: where a piece of the
      // body ends is the network's choice, so a report may come a little past its MiB.
      auto counts = ch->events();
      // kTiny is three whole MiB and 17 bytes; the 17 bytes earn no report of their own.
      ASSERT_EQ(counts.size(), 3u) << dump_json(json(counts));
      uint64_t before = 0;
      for (const json& count : counts) {
        EXPECT_GE(count.get<uint64_t>(), before + MiB) << dump_json(json(counts));
        EXPECT_LE(count.get<uint64_t>(), kTiny.bytes);
        before = count.get<uint64_t>();
      }
    }
  }
}

// Repositories that never end, never answer or barely send. The stall window is short here;
// the app's own is 30 s.
TEST(Download, MisbehavingRepositoriesEndWithAClearTextAndLeaveNoPartialFile) {
  // A server that never sends a status line gets a different text from one that starts a body and
  // then slows down. The 200 B/s case never falls silent, so it shows that the rate decides and
  // not only a complete stop.
  struct Case {
    const char* name;
    BadRepository::Way way;
    const char* error;
  } cases[] = {
      {"keeps sending", BadRepository::Way::Endless, "O download veio incompleto. Tente de novo."},
      {"no status line", BadRepository::Way::Silent,
       "Não consegui baixar o modelo: o servidor não respondeu em 300 ms."},
      {"5 bytes then nothing", BadRepository::Way::Stall,
       "O download parou: a conexão ficou abaixo de 1 KB/s por 300 ms."},
      {"200 B/s", BadRepository::Way::Trickle,
       "O download parou: a conexão ficou abaixo de 1 KB/s por 300 ms."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    BadRepository repo(c.way);
    ProgressChannels progress;
    auto client = MUST(make_http_client());
    // At least 1024 bytes per second, judged over 300 ms; the expected texts repeat both numbers.
    client.download_stall = {1024, 300};
    auto r = download_voice_model(client, tmp.path(), kTiny, repo.base(), progress);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(tmp.path() / "tiny.bin"));
    EXPECT_FALSE(fs::exists(tmp.path() / "tiny.bin.part"));
    // Reading stops at the model's size: what was sent past it is what the connection's
    // buffers took before the download let go.
    if (c.way == BadRepository::Way::Endless) {
      EXPECT_LT(repo.sent(), kTiny.bytes + 32 * MiB);
    }
  }
}

TEST(Download, RefusesWhatItCannotTrust) {
  TempDir tmp;
  ModelServer server;
  // A redirect may only lead to https (or back to this computer).
  server.serve("tiny.bin", {.redirect_to = "ftp://127.0.0.1/tiny.bin"});
  server.serve("loop.bin", {.redirect_to = "/resolve/main/loop.bin"});
  ProgressChannels progress;
  auto client = MUST(make_http_client());
  auto r = download_voice_model(client, tmp.path(), kTiny, server.base(), progress);
  EXPECT_EQ(
      r.error(),
      "Não consegui baixar o modelo: only https addresses are allowed: ftp://127.0.0.1/tiny.bin");
  // The size of 1 never matters, as no body is ever reached.
  VoiceModelInfo loop{"loop", "loop.bin", 1};
  r = download_voice_model(client, tmp.path(), loop, server.base(), progress);
  EXPECT_EQ(r.error(), "Não consegui baixar o modelo: Maximum (10) redirects followed");
  // The first request plus the ten redirects that were followed; the next redirect is the one
  // refused.
  EXPECT_EQ(server.requests("loop.bin"), 11);

  // Nothing listens on this port. The reason after the prefix comes from the network layer, so
  // only the prefix is checked.
  r = download_voice_model(client, tmp.path(), kTiny,
                           "http://127.0.0.1:" + std::to_string(closed_port()), progress);
  EXPECT_EQ(r.error().rfind("Não consegui baixar o modelo: ", 0), 0u) << r.error();

  // A folder that cannot be made answers the system's text.
  write_file(tmp.path() / "file", 1);
  // "file" is a regular file, so no folder can be made beneath it. This error comes without the
  // "Não consegui baixar" prefix that the network failures carry.
  r = download_voice_model(client, tmp.path() / "file" / "whisper", kTiny, server.base(), progress);
  EXPECT_EQ(r.error(), "Not a directory");
}

// The installed file already has the right size, so only its content, all 'o', shows whether a
// failed download touched it. Two failures are tried: a body that ends normally one byte short,
// and one that breaks off after 2 MiB. Both must leave the old model whole, which is why a
// download writes to the ".part" name first.
TEST(Download, AFailedDownloadKeepsTheInstalledModel) {
  TempDir tmp;
  ModelServer server;
  write_file(tmp.path() / "tiny.bin", kTiny.bytes, 'o');
  server.serve("tiny.bin", {.bytes = kTiny.bytes - 1});
  ProgressChannels progress;
  auto client = MUST(make_http_client());
  EXPECT_FALSE(download_voice_model(client, tmp.path(), kTiny, server.base(), progress));
  server.serve("tiny.bin", {.bytes = kTiny.bytes, .cut_at = 2 * MiB});
  EXPECT_FALSE(download_voice_model(client, tmp.path(), kTiny, server.base(), progress));
  std::ifstream in(tmp.path() / "tiny.bin", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string(kTiny.bytes, 'o'));
  // A complete copy replaces it.
  server.serve("tiny.bin", {.bytes = kTiny.bytes});
  EXPECT_TRUE(download_voice_model(client, tmp.path(), kTiny, server.base(), progress));
  EXPECT_TRUE(holds_generated_bytes(tmp.path() / "tiny.bin", kTiny.bytes));
}

TEST_F(DictationApp, DownloadsTheBaseModelAtItsExactSize) {
  server.serve("ggml-base-q5_1.bin",
               {.bytes = 59'707'625, .model = catalogue_model("ggml-base-q5_1.bin")});
  auto ch = std::make_shared<CollectingChannel>();
  EXPECT_EQ(MUST(app.json_call("dictation_download",
                               {{"id", "base"}, {"onProgress", app.channel_ref(ch)}})),
            nullptr);
  auto counts = ch->events();
  // 59'707'625 bytes hold 56 whole MiB, so there can be no more reports than that. There may be
  // fewer: a report that comes a little past its MiB moves the next one back by as much, and the
  // lower bound leaves room for this.
  EXPECT_LE(counts.size(), 56u);
  EXPECT_GE(counts.size(), 50u);
  for (size_t i = 1; i < counts.size(); ++i)
    EXPECT_GE(counts[i].get<uint64_t>(), counts[i - 1].get<uint64_t>() + MiB);
  EXPECT_EQ(fs::file_size(dir() / "ggml-base-q5_1.bin"), 59'707'625u);
  EXPECT_FALSE(fs::exists(dir() / "ggml-base-q5_1.bin.part"));
  EXPECT_EQ(MUST(app.json_call("dictation_models"))["models"][0]["installed"], true);
  struct stat st {};
  ASSERT_EQ(stat(dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The server stops at a gate after 3 MiB, which gives the second caller time to join a transfer
// that is under way. The cut at 5 MiB lies beyond the gate, so both callers are waiting when it
// breaks and must get the same error.
TEST_F(DictationApp, TwoCallersShareOneDownloadAndItsOutcome) {
  struct Case {
    const char* name;
    std::optional<uint64_t> cut_at;
    const char* error;
  } cases[] = {{"complete", std::nullopt, nullptr}, {"cut", 5 * MiB, "O download parou: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pause = std::make_shared<Gate>();
    server.serve("ggml-small-q5_1.bin", {.bytes = 190'085'487,
                                         .cut_at = c.cut_at,
                                         .pause = pause,
                                         .pause_at = 3 * MiB,
                                         .model = catalogue_model("ggml-small-q5_1.bin")});
    // The server counts requests over both cases, so each case compares with the number it started
    // from.
    int before = server.requests("ggml-small-q5_1.bin");
    auto first = std::make_shared<CollectingChannel>();
    auto second = std::make_shared<CollectingChannel>();
    json first_ref = app.channel_ref(first), second_ref = app.channel_ref(second);
    auto a = std::async(std::launch::async, [&] {
      return app.call("dictation_download", {{"id", "small"}, {"onProgress", first_ref}});
    });
    // Two reports show that the transfer is running. Starting the second caller earlier could make
    // it the one that begins the download.
    ASSERT_TRUE(eventually([&] { return first->events().size() >= 2; }));
    auto b = std::async(std::launch::async, [&] {
      return app.call("dictation_download", {{"id", "small"}, {"onProgress", second_ref}});
    });
    ASSERT_TRUE(eventually([] { return download_listeners("small") == 2; }));
    // Taken while the gate is shut: everything past 3 MiB is still to come and goes to both
    // callers.
    size_t heard_before_join = first->events().size();
    pause->open();
    auto ra = a.get(), rb = b.get();
    // One request for two callers shows that the second joined the first and did not start its
    // own.
    EXPECT_EQ(server.requests("ggml-small-q5_1.bin") - before, 1);
    EXPECT_EQ(ra.ok(), rb.ok());
    if (c.error) {
      EXPECT_EQ(ra.error(), rb.error());
      EXPECT_EQ(ra.error().rfind(c.error, 0), 0u) << ra.error();
    } else {
      EXPECT_TRUE(ra.ok()) << ra.error();
    }
    // The second caller hears exactly the counts sent after it joined.
    auto all = first->events();
    std::vector<json> after(all.begin() + static_cast<long>(heard_before_join), all.end());
    EXPECT_EQ(second->events(), after);
    EXPECT_FALSE(after.empty());
    // The finished download must leave no listeners behind, or the wait for two listeners in the
    // next case could end too early.
    EXPECT_EQ(download_listeners("small"), 0u);
  }
}

// Removing a model calls its download off, and so does closing the window: both callers of a
// shared download hear it, and the partial file goes.
TEST_F(DictationApp, RemovingOrClosingCallsADownloadOff) {
  for (bool by_remove : {true, false}) {
    SCOPED_TRACE(by_remove ? "dictation_remove" : "window closed");
    auto pause = std::make_shared<Gate>();
    server.serve("ggml-small-q5_1.bin",
                 {.bytes = 190'085'487, .pause = pause, .pause_at = 3 * MiB});
    auto first = std::make_shared<CollectingChannel>();
    auto second = std::make_shared<CollectingChannel>();
    json first_ref = app.channel_ref(first), second_ref = app.channel_ref(second);
    auto a = std::async(std::launch::async, [&] {
      return app.call("dictation_download", {{"id", "small"}, {"onProgress", first_ref}});
    });
    ASSERT_TRUE(eventually([&] { return first->events().size() >= 2; }));
    auto b = std::async(std::launch::async, [&] {
      return app.call("dictation_download", {{"id", "small"}, {"onProgress", second_ref}});
    });
    ASSERT_TRUE(eventually([] { return download_listeners("small") == 2; }));
    // Checked first, so that its absence further down shows the cancelling removed it and not that
    // it never existed.
    ASSERT_TRUE(fs::exists(dir() / "ggml-small-q5_1.bin.part"));
    if (by_remove)
      EXPECT_EQ(MUST(app.json_call("dictation_remove", {{"id", "small"}})), nullptr);
    else
      cancel_all_downloads(std::chrono::seconds(10));
    // The caller that began the download and the one that joined it get the same text, whichever
    // way it was called off.
    EXPECT_EQ(a.get().error(), "O download foi cancelado.");
    EXPECT_EQ(b.get().error(), "O download foi cancelado.");
    EXPECT_FALSE(fs::exists(dir() / "ggml-small-q5_1.bin.part"));
    EXPECT_FALSE(fs::exists(dir() / "ggml-small-q5_1.bin"));
    // Opened only after the checks: cancelling has to work while no bytes are arriving. The server
    // is then free to go on.
    pause->open();
  }
  // With nothing running, removing a missing model still answers the system's text.
  EXPECT_EQ(app.call("dictation_remove", {{"id", "small"}}).error(), "No such file or directory");
}

// A download cut off by a kill (or one the app began by itself and never finished) leaves its
// partial file until the next start removes it; installed models stay.
TEST(Download, AStartRemovesPartialFilesOfEarlierRuns) {
  TempDir tmp;
  fs::path models = tmp.path() / "data" / "whisper";
  write_file(models / "ggml-base-q5_1.bin.part", 10);
  write_file(models / "ggml-small-q5_1.bin.part", 10);
  write_file(models / "ggml-small-q5_1.bin", 10);
  // Built only now, over a data folder that already holds the files, because the clean-up happens
  // when the app starts. The small model has both a finished and a partial file, and only the
  // partial one may go.
  TestApp app(tmp.path() / "data");
  EXPECT_FALSE(fs::exists(models / "ggml-base-q5_1.bin.part"));
  EXPECT_FALSE(fs::exists(models / "ggml-small-q5_1.bin.part"));
  EXPECT_TRUE(fs::exists(models / "ggml-small-q5_1.bin"));
}

TEST_F(DictationApp, RemovingAModelReleasesItsLoadedCopy) {
  write_file(dir() / "ggml-base-q5_1.bin", 10);
  write_file(dir() / "ggml-small-q5_1.bin", 10);
  // Fills the app's own cache without running a dictation. The lock ends with the lambda, so the
  // remove command can take it, and the returned model is dropped, which leaves the cache as its
  // only owner.
  auto load = [&](const char* file) {
    auto cache = app.state().part<DictationState>()->voice_models->contents.lock();
    MUST(load_voice_model(**cache, *engine, dir() / file));
  };
  load("ggml-base-q5_1.bin");
  load("ggml-small-q5_1.bin");
  EXPECT_EQ(MUST(app.json_call("dictation_remove", {{"id", "small"}})), nullptr);
  EXPECT_FALSE(fs::exists(dir() / "ggml-small-q5_1.bin"));
  // Just the small model was freed; the base model is still loaded.
  EXPECT_EQ(*engine->freed, 1);
  // A model that is not there answers the system's text; its loaded copy goes all the same.
  load("ggml-base-q5_1.bin");
  // The base model was still cached, so the load above made no second copy. Its file is now
  // deleted behind the app's back, and the command fails on the missing file.
  fs::remove(dir() / "ggml-base-q5_1.bin");
  EXPECT_EQ(app.call("dictation_remove", {{"id", "base"}}).error(), "No such file or directory");
  // The second free is the base model's, so the cached copy is released even when deleting the
  // file fails.
  EXPECT_EQ(*engine->freed, 2);
  auto cache = app.state().part<DictationState>()->voice_models->contents.lock();
  EXPECT_TRUE((*cache)->entries.empty());
}

}  // namespace
}  // namespace vardel::testing

// The shell's window-free decisions: asset lookup, policy text, the invoke key, channel
// references and the page's access list.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "platform/shell/logic.h"
#include "tests/support/must.h"

using namespace vardel;
using namespace vardel::shell;

namespace {

// Compresses a test string in one call, so the asset table holds real brotli data. The buffer
// starts at the encoder's worst-case size plus 16; n goes in as that capacity and comes back as
// the length written, to which the result is cut.
std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
      reinterpret_cast<const uint8_t*>(in.data()), &n, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

}  // namespace

TEST(Assets, ExactPathLookupAndBinarySafeDecompression) {
  // The explicit length keeps all 8 bytes. Without it the constructor would stop at the leading
  // zero byte and leave an empty string.
  std::string binary("\x00\x01\xff\x00page", 8);
  // The table below takes raw pointers into these strings, so they must outlive it. The 200000
  // equal characters shrink to very little, which makes the unpacked size far larger than the
  // stored one.
  std::string a = brotli("<html>"), b = brotli(binary), c = brotli(std::string(200000, 'q'));
  auto bytes = [](const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  };
  // The rows stand in ascending path order; keep that order when adding one.
  const Asset table[] = {{"/assets/x.js", bytes(c), c.size()},
                         {"/index.html", bytes(a), a.size()},
                         {"/pdfjs/cmaps/B5pc-V.bcmap", bytes(b), b.size()}};
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  EXPECT_EQ(MUST(decompress_asset(*find_asset(table, "/index.html"))), "<html>");
  EXPECT_EQ(MUST(decompress_asset(*find_asset(table, "/pdfjs/cmaps/B5pc-V.bcmap"))), binary);
  EXPECT_EQ(decompress_asset(*find_asset(table, "/assets/x.js"))->size(), 200000u);
  // Near misses: one letter short, no leading slash, other case, a trailing slash. The empty path
  // sorts before every row and /zzz after them, so both ends of the table are tried too.
  for (const char* miss :
       {"/index.htm", "index.html", "/INDEX.HTML", "/index.html/", "/", "", "/zzz"})
    EXPECT_EQ(find_asset(table, miss), nullptr) << miss;

  // Half of a valid stream starts well but never reaches its end, so unpacking has to fail instead
  // of returning a partial page.
  const Asset broken{"/broken.js", bytes(a), a.size() / 2};
  EXPECT_EQ(decompress_asset(broken).error(), "asset /broken.js is damaged");
}

TEST(Assets, ContentTypesByExtension) {
  // The odd rows matter most: LICENSE_QCMS has no extension yet is served as text, and the dots in
  // /odd.name.dir/file belong to a folder, so they must not be taken for an extension. Types
  // without a mapping of their own come back as application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/pdf.worker-abc.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"/pdfjs/wasm/openjpeg.wasm", "application/wasm"},
      {"/assets/manrope.woff2", "font/woff2"},
      {"/mark.svg", "image/svg+xml"},
      {"/pdfjs/standard_fonts/LiberationSans-Bold.ttf", "font/ttf"},
      {"/pdfjs/cmaps/B5pc-V.bcmap", "application/octet-stream"},
      {"/pdfjs/standard_fonts/FoxitSerif.pfb", "application/octet-stream"},
      {"/pdfjs/wasm/LICENSE_QCMS", "text/plain; charset=utf-8"},
      {"/odd.name.dir/file", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(mime_type(path), type) << path;
}

TEST(Policy, ExactTextInFixedOrder) {
  // The policy is compared as one string, so a changed source, space or order of directives fails
  // here.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
            "connect-src ipc: http://ipc.localhost 'self'");
}

TEST(InvokeKey, MatchesOnlyTheWholeKey) {
  // The key has 20 characters, which the wrong keys below rely on.
  const std::string key = "rQ9c+Vz[kT!w0^aF*e#L";
  EXPECT_TRUE(key_matches(key, key));
  // Wrong keys in turn: empty, the first 19 characters, one character too many, the right length
  // with other content, and a change in just the first or just the last character.
  for (const std::string& given :
       std::vector<std::string>{std::string(), key.substr(0, 19), key + "x", std::string(20, 'a'),
                                "sQ9c+Vz[kT!w0^aF*e#L", "rQ9c+Vz[kT!w0^aF*e#M"})
    EXPECT_FALSE(key_matches(key, given)) << given;
  // No key configured never matches, not even an empty one.
  EXPECT_FALSE(key_matches("", ""));
}

TEST(ChannelRef, RoundTripsAndRefusesOtherValues) {
  EXPECT_EQ(parse_channel_ref(json(channel_ref(42))), 42u);
  // A bare number is refused even though 42 is a valid id. After the prefix there must be digits
  // and nothing else, so an empty rest, a trailing letter and a minus sign fail.
  for (const json& bad : {json(42), json("__CHANNEL__:"), json("__CHANNEL__:4x"),
                          json("__CHANNEL__:-1"), json("channel:4"), json(nullptr), json::object()})
    EXPECT_FALSE(parse_channel_ref(bad)) << bad.dump();
}

TEST(AccessList, ThePagesCapability) {
  // With false, automation.emit is refused further down; with true, the second list in this test
  // allows it.
  auto acl = AccessList::build(plugin_manifests(false), capability_permissions(false));
  ASSERT_TRUE(acl) << acl.error();
  const std::pair<const char*, const char*> allowed[] = {
      {"window", "minimize"},     {"window", "toggle_maximize"},
      {"window", "close"},        {"window", "start_dragging"},
      {"window", "is_maximized"}, {"app", "version"},
      {"updater", "check"},       {"updater", "download"},
      {"updater", "install"},     {"updater", "download_and_install"},
      {"process", "restart"}};
  for (auto [p, c] : allowed) EXPECT_TRUE(acl->check(p, c)) << p << "." << c;
  EXPECT_EQ(acl->check("notification", "notify").error(), "notification.notify not allowed");
  // An empty command name is refused even for a plugin that has allowed commands.
  for (auto [p, c] :
       {std::pair{"process", "exit"}, {"automation", "emit"}, {"tray", "new"}, {"window", ""}})
    EXPECT_FALSE(acl->check(p, c)) << p << "." << c;

  auto test_run = AccessList::build(plugin_manifests(true), capability_permissions(true));
  ASSERT_TRUE(test_run);
  EXPECT_TRUE(test_run->check("automation", "emit"));
}

TEST(AccessList, DeniesWinOverAllowsAndUnknownGrantsFail) {
  std::vector<PluginManifest> manifests = {
      {"files",
       {"files:allow-read"},
       {{"files:allow-read", {"read", "stat"}, {}},
        {"files:deny-stat", {}, {"stat"}},
        {"files:allow-write", {"write"}, {}}},
       {{"files:rw", {"files:allow-read", "files:allow-write"}}}}};
  // files:rw is a set that expands to allow-read and allow-write, which together allow read, stat
  // and write. The deny then takes stat away again.
  auto acl = AccessList::build(manifests, std::vector<std::string>{"files:rw", "files:deny-stat"});
  ASSERT_TRUE(acl);
  EXPECT_TRUE(acl->check("files", "read"));
  EXPECT_TRUE(acl->check("files", "write"));
  EXPECT_FALSE(acl->check("files", "stat"));
  // Each entry records the permission that granted it, here the member of the set and not the
  // set's own name.
  EXPECT_EQ(acl->entries().at({"files", "read"}), std::vector<std::string>{"files:allow-read"});
  // One unknown name fails the whole build; it is not skipped.
  EXPECT_EQ(
      AccessList::build(manifests, std::vector<std::string>{"files:allow-everything"}).error(),
      "unknown permission `files:allow-everything`");
}

TEST(Drawing, SoftwareOnlyWhenNoDeviceDrawsInHardware) {
  // Extension strings as Mesa and NVIDIA's EGL report them.
  const std::string llvmpipe = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string radeon = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  const std::string nvidia = "EGL_NV_device_cuda EGL_EXT_device_drm EGL_EXT_device_persistent_id";
  // One device without the software extension is enough for false, wherever it stands in the list.
  // No devices at all count as software, while a device with an empty extension string does not.
  struct Case {
    std::vector<std::string> devices;
    bool software;
  } cases[] = {
      {{llvmpipe}, true},
      {{"EGL_MESA_device_software"}, true},
      {{}, true},
      {{radeon, llvmpipe}, false},
      {{llvmpipe, nvidia}, false},
      {{radeon}, false},
      // A name that only begins like the software one is another extension.
      {{"EGL_MESA_device_software_x EGL_EXT_device_drm"}, false},
      {{""}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(renders_only_in_software(c.devices), c.software)
        << ::testing::PrintToString(c.devices);
}

TEST(PageRestarts, ThePageComesBackUntilItsProcessKeepsEndingSoonAfter) {
  using std::chrono::seconds;
  // The tests pass every time in by hand, so they need no waiting and do not depend on the real
  // clock.
  const PageRestarts::Clock::time_point t0{};
  PageRestarts restarts;
  // Three ends within the window are loaded again, the fourth is not; and so is every one after
  // it while the window still holds four.
  EXPECT_TRUE(restarts.ended(t0));
  EXPECT_TRUE(restarts.ended(t0 + seconds(1)));
  EXPECT_TRUE(restarts.ended(t0 + seconds(2)));
  EXPECT_FALSE(restarts.ended(t0 + seconds(3)));
  EXPECT_FALSE(restarts.ended(t0 + seconds(4)));
  // The learner asked for the page again: it counts from there.
  restarts.reset();
  // Without the reset this end would be refused, as the earlier ones are still within the window.
  EXPECT_TRUE(restarts.ended(t0 + seconds(5)));

  // Ends far apart never stop it: only those within the window count.
  PageRestarts spread;
  // With steps of half a window, at most three ends fall within one window, even if one exactly a
  // window old still counts.
  for (int i = 0; i < 10; i++) EXPECT_TRUE(spread.ended(t0 + i * PageRestarts::kWindow / 2)) << i;
  // The oldest of four ends falls out once the window has passed it.
  PageRestarts sliding;
  for (int s : {0, 10, 20}) EXPECT_TRUE(sliding.ended(t0 + seconds(s)));
  // Here 0, 10, 20 and 59 all still count, which makes four.
  EXPECT_FALSE(sliding.ended(t0 + seconds(59)));
  EXPECT_TRUE(sliding.ended(t0 + seconds(71)));  // 0 and 10 have left the window: 20, 59, 71
}

// The updater's logic against its own key pair and an update server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "base/files.h"
#include "core/http.h"
#include "platform/update/install.h"
#include "platform/update/manifest.h"
#include "platform/update/minisign.h"
#include "platform/update/updater.h"
#include "platform/update/version.h"
#include "tests/support/must.h"

using namespace vardel;
using namespace vardel::update;
namespace fs = std::filesystem;

namespace {

// A fresh Ed25519 key pair with a random key id, which plays both sides: encoded_public goes to
// the code under test, and sign makes the files it has to accept or refuse.
struct KeyPair {
  unsigned char pk[32];
  unsigned char sk[64];
  unsigned char id[8];
  std::string encoded_public;  // base64 of the key file

  KeyPair() {
    // sodium_init returns 1 when the library is already set up, as it is from the second KeyPair
    // on, so only a negative result is a failure. It has to run before the other sodium calls.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
    // The key record is 2 + 8 + 32 = 42 bytes: algorithm tag, key id, public key. It is
    // base64-encoded as a line of the key file, and then the whole file is encoded once more.
    std::string raw = "Ed" + std::string(reinterpret_cast<char*>(id), 8) +
                      std::string(reinterpret_cast<char*>(pk), 32);
    encoded_public =
        base64_encode("untrusted comment: minisign public key\n" + base64_encode(raw) + "\n");
  }

  // A base64-encoded minisign signature file over `data`.
  std::string sign(std::string_view data, bool prehash = true,
                   std::string trusted = "timestamp:1 file:vardel.tar.gz") const {
    unsigned char sig[64];
    // The prehashed form signs the 64-byte BLAKE2b digest, the older form the data itself. The
    // tag, ED or Ed, tells the verifier which one it has, so the tag and this branch must agree.
    if (prehash) {
      unsigned char digest[64];
      crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, 64, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk);
    }
    // The signature record is 2 + 8 + 64 = 74 bytes, with the key id in front of the signature so
    // that a wrong key can be told from wrong data.
    std::string line = std::string(prehash ? "ED" : "Ed") +
                       std::string(reinterpret_cast<const char*>(id), 8) +
                       std::string(reinterpret_cast<char*>(sig), 64);
    // The second signature covers the first one followed by the trusted comment. That ties the
    // comment to this signature, and editing it breaks only this check.
    std::string global_msg = std::string(reinterpret_cast<char*>(sig), 64) + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk);
    return base64_encode("untrusted comment: signature\n" + base64_encode(line) +
                         "\ntrusted comment: " + trusted + "\n" +
                         base64_encode(std::string(reinterpret_cast<char*>(global), 64)) + "\n");
  }
};

// A ustar archive of {name, content, type} entries, gzip-compressed.
struct TarEntry {
  std::string name;
  std::string content;
  // The ustar type: '0' is a regular file, '2' a symbolic link, '3' a character device and '5' a
  // folder.
  char type = '0';
  unsigned mode = 0644;
};

// Writes a 512-byte header and the padded content for each entry, then compresses the whole in one
// step. Names are written as given, so a test can build archives with paths that must be refused.
std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    // Starting from zeros ends the short text fields and leaves the unused ones empty.
    char h[512] = {};
    std::strncpy(h, e.name.c_str(), 100);
    std::snprintf(h + 100, 8, "%07o", e.mode);
    // Sizes are octal text of 11 digits: 5000 bytes become 00000011610.
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.content.size()));
    h[156] = e.type;
    // Six bytes, because the magic includes the terminating zero.
    std::memcpy(h + 257, "ustar", 6);
    tar.append(h, 512);
    tar.append(e.content);
    // Content is filled up to a full block: 5000 bytes leave 392 in the last one, so 120 zeros
    // follow. The outer remainder gives 0 instead of 512 when the content is empty or already
    // fits.
    tar.append((512 - e.content.size() % 512) % 512, '\0');
  }
  // Two blocks of zeros mark the end of a tar archive.
  tar.append(1024, '\0');
  z_stream zs{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own.
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets the single deflate call with Z_FINISH complete; the string is cut
  // to the bytes written afterwards.
  std::string out(deflateBound(&zs, tar.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(tar.data());
  zs.avail_in = static_cast<uInt>(tar.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A folder of its own for a test, removed with its contents when the object goes out of scope.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/vardel-update-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The overload with an error code does not throw when something cannot be removed, as an
    // exception leaving a destructor would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(Version, PrecedenceFollowsSemanticVersioning) {
  // Each version precedes the next one.
  const char* ordered[] = {"0.1.0",      "0.1.1-alpha",  "0.1.1-alpha.1", "0.1.1-alpha.beta",
                           "0.1.1-beta", "0.1.1-beta.2", "0.1.1-beta.11", "0.1.1-rc.1",
                           "0.1.1",      "0.2.0",        "0.10.0",        "1.0.0"};
  // Neighbours are compared both ways, so the sign must flip with the order. The list covers a
  // pre-release before its release, and numbers compared as numbers: beta.2 before beta.11, 0.2.0
  // before 0.10.0.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0);
  }
  // Build metadata plays no part in the order, and a leading v is accepted.
  EXPECT_EQ(compare_versions(*parse_version("1.2.3+build.5"), *parse_version("v1.2.3")), 0);
  // Besides a wrong count of parts, leading zeros are refused, both in 01.2.3 and in the numeric
  // pre-release 01, and so is an empty pre-release after the dash.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1..3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Minisign, AcceptsOnlyTheKeysOwnSignatureOverTheSameBytes) {
  KeyPair key, other;
  auto pub = parse_public_key(key.encoded_public);
  ASSERT_TRUE(pub) << pub.error();
  std::string data = "archive bytes \x00\x01\x02" + std::string(10000, 'x');

  // Both forms of signature are accepted, prehashed and direct.
  EXPECT_TRUE(verify_signature(*pub, data, key.sign(data, true)));
  EXPECT_TRUE(verify_signature(*pub, data, key.sign(data, false)));

  std::string tampered = data;
  // Flips a single bit and keeps the length.
  tampered[5] ^= 1;
  EXPECT_FALSE(verify_signature(*pub, tampered, key.sign(data)));
  // The two pairs have different random ids, so the mismatch is reported as another key and not as
  // damaged data.
  EXPECT_EQ(verify_signature(*pub, data, other.sign(data)).error(),
            "update signature was made with another key");

  // The same key id with other key bytes: the signature check itself must fail.
  std::memcpy(other.id, key.id, 8);
  EXPECT_EQ(verify_signature(*pub, data, other.sign(data)).error(),
            "update signature does not match the archive");

  // A trusted comment edited after signing.
  std::string file = *base64_decode(key.sign(data));
  // The replacement has the same length and leaves the archive's signature intact, so only the
  // signature over the comment can fail.
  size_t at = file.find("timestamp:1");
  file.replace(at, 11, "timestamp:2");
  EXPECT_EQ(verify_signature(*pub, data, base64_encode(file)).error(),
            "update signature's trusted comment does not match");

  EXPECT_FALSE(verify_signature(*pub, data, "not base64!"));
  // This is valid base64, but AAAA decodes to 3 bytes, far too short for a signature or key
  // record.
  EXPECT_FALSE(verify_signature(*pub, data, base64_encode("untrusted comment: x\nAAAA\n")));
  EXPECT_FALSE(parse_public_key(base64_encode("untrusted comment: x\nAAAA\n")));
}

TEST(Minisign, BuildKeyIsAWellFormedKeyFile) {
  auto cfg = build_config();
  // 152 characters of base64 hold at most 114 bytes of key file.
  EXPECT_EQ(cfg.pubkey.size(), 152u);
  EXPECT_TRUE(parse_public_key(cfg.pubkey));
  EXPECT_TRUE(parse_version(cfg.current_version));
}

TEST(Manifest, ReadsThePlatformEntryAndRefusesBadOnes) {
  // The signature here is far too short for a real one: parsing the manifest does not verify it,
  // that happens after the download.
  std::string good = R"({"version":"0.2.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://example.invalid/v.tar.gz","signature":"c2ln"}}})";
  auto r = parse_manifest(good, "linux-x86_64");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "0.2.0");
  EXPECT_EQ(r->url, "https://example.invalid/v.tar.gz");
  EXPECT_EQ(r->notes, "n");
  // A manifest without an entry for the asked platform is an error, even when the rest is sound.
  EXPECT_FALSE(parse_manifest(good, "linux-aarch64"));
  EXPECT_FALSE(parse_manifest("[]", "linux-x86_64"));
  EXPECT_FALSE(parse_manifest(R"({"version":"soon","platforms":{}})", "linux-x86_64"));
  // Plain http only to the loopback address; no other scheme.
  for (const char* url : {"http://example.invalid/v.tar.gz", "file:///etc/passwd", "ftp://x/y"}) {
    // Everything but the address is well formed, so the address alone causes the refusal.
    std::string m = R"({"version":"0.2.0","platforms":{"p":{"url":")" + std::string(url) +
                    R"(","signature":"c2ln"}}})";
    EXPECT_FALSE(parse_manifest(m, "p")) << url;
  }
  EXPECT_TRUE(allowed_update_url("http://127.0.0.1:8080/v.tar.gz"));
  EXPECT_FALSE(allowed_update_url("http://127.0.0.10/v.tar.gz"));
}

TEST(Install, ExtractRefusesEscapingPathsAndOtherEntryTypes) {
  TempDir tmp;
  ASSERT_TRUE(extract_tar_gz(tar_gz({{"bin/", "", '5', 0755},
                                     {"bin/vardel", "ELF", '0', 0755},
                                     {"README", "hello", '0', 0644}}),
                             tmp.path));
  EXPECT_EQ(MUST(read_file(tmp.path / "bin/vardel")), "ELF");
  // The mode in the archive has to reach the file, or the unpacked program could not be started.
  EXPECT_NE(fs::status(tmp.path / "bin/vardel").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(MUST(read_file(tmp.path / "README")), "hello");

  // In turn: a path that climbs out at once, one that climbs out through a folder, an absolute
  // path, a symbolic link and a device. Each gets its own archive and folder, so one refusal
  // cannot hide another.
  for (auto bad : std::vector<TarEntry>{{"../evil", "x"},
                                        {"a/../../evil", "x"},
                                        {"/tmp/evil", "x"},
                                        {"link", "", '2'},
                                        {"dev", "", '3'}}) {
    TempDir dest;
    EXPECT_FALSE(extract_tar_gz(tar_gz({bad}), dest.path)) << bad.name;
    // The temporary folder lies directly in /tmp, so all three escaping names would end up at this
    // one path.
    EXPECT_FALSE(fs::exists(dest.path.parent_path() / "evil"));
  }
  TempDir dest;
  std::string archive = tar_gz({{"f", std::string(5000, 'a')}});
  // Half the archive is a gzip stream that stops early, which must fail although its start
  // unpacks.
  EXPECT_FALSE(extract_tar_gz(archive.substr(0, archive.size() / 2), dest.path));
  EXPECT_FALSE(extract_tar_gz("not gzip", dest.path));
}

TEST(Install, SwapsTheInstallFolderOnlyForAMarkedInstall) {
  TempDir tmp;
  // The install sits one level below the temporary folder, so the test can see what the swap
  // leaves beside it.
  fs::path dir = tmp.path / "vardel";
  fs::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, so the text is on disk before the
  // install runs.
  std::ofstream(dir / "vardel") << "old";
  std::ofstream(dir / "stale") << "gone after the swap";

  // The new version brings the marker along, so the folder still counts as a marked install after
  // the swap.
  std::string archive = tar_gz({{"vardel", "new", '0', 0755}, {kInstallMarker, ""}});
  // Without the marker the install is not ours to replace.
  EXPECT_EQ(install_archive(archive, dir / "vardel").error(), kInstallFailureText);
  EXPECT_EQ(MUST(read_file(dir / "vardel")), "old");

  std::ofstream(dir / kInstallMarker) << "";
  // An archive that does not hold this program leaves the install untouched.
  EXPECT_FALSE(install_archive(tar_gz({{"other", "x"}}), dir / "vardel"));
  EXPECT_EQ(MUST(read_file(dir / "vardel")), "old");

  ASSERT_TRUE(install_archive(archive, dir / "vardel"));
  EXPECT_EQ(MUST(read_file(dir / "vardel")), "new");
  // The folder is replaced as a whole, not merged: a file missing from the archive is gone.
  EXPECT_FALSE(fs::exists(dir / "stale"));
  // Only the install folder may remain in its parent, with no working copy or backup left beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1);

  // A folder the user cannot write: the fixed failure text, nothing changed.
  if (geteuid() != 0) {
    fs::permissions(tmp.path, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(install_archive(archive, dir / "vardel").error(), kInstallFailureText);
    // Write permission has to come back, or TempDir could not remove the contents.
    fs::permissions(tmp.path, fs::perms::owner_all);
  }
}

// Runs an HTTP server on a free loopback port in a second thread for each test, with a client and
// a configuration that point at it. The configured version is 0.1.0, against which the tests
// choose theirs.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding comes before the thread starts, because url needs the port number.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket listens once bound: a request made before the loop starts waits for it.
    auto c = make_http_client();
    ASSERT_TRUE(c);
    client_ = *c;
    cfg_ = UpdaterConfig{url("/latest.json"), key_.encoded_public, "0.1.0", "linux-x86_64"};
  }
  void TearDown() override {
    // stop makes the listening call return, so the join can finish. Destroying a thread that was
    // not joined would end the program.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Fills the manifest and registers both routes. The handlers read manifest_ and archive_ at each
  // request, so a test can change what is served by assigning to them, without calling this again.
  void serve_manifest(const std::string& version, const std::string& signature) {
    manifest_ = R"({"version":")" + version +
                R"(","notes":"notes","pub_date":"2026-01-01T00:00:00Z",)" +
                R"("platforms":{"linux-x86_64":{"url":")" + url("/vardel.tar.gz") +
                R"(","signature":")" + signature + R"("}}})";
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/vardel.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive_, "application/gzip");
    });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  HttpClient client_;
  KeyPair key_;
  UpdaterConfig cfg_;
  // The server's thread reads this and archive_ while it answers, so change them only between
  // requests.
  std::string manifest_;
  std::string archive_ = std::string(300000, 'z');
};

TEST_F(UpdateServer, ChecksForAStrictlyNewerVersionOnly) {
  serve_manifest("0.1.0", "c2ln");
  auto same = check_for_update(client_, cfg_, 30000);
  // No update is a success holding an empty value; an error means that the check itself failed.
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(same->has_value());
  // The version is the first field, so the search finds it before any other match, and each new
  // version has the same five characters.
  manifest_ = std::string(manifest_).replace(manifest_.find("0.1.0"), 5, "0.0.9");
  EXPECT_FALSE(check_for_update(client_, cfg_, 30000)->has_value());
  manifest_ = std::string(manifest_).replace(manifest_.find("0.0.9"), 5, "0.1.1");
  auto newer = check_for_update(client_, cfg_, 30000);
  ASSERT_TRUE(newer && newer->has_value());
  EXPECT_EQ((*newer)->version, "0.1.1");

  // Naming this version is no update even without an entry for this platform.
  manifest_ = R"({"version":"0.1.0","platforms":{}})";
  EXPECT_FALSE(check_for_update(client_, cfg_, 30000)->has_value());
  manifest_ = R"({"version":"0.3.0","platforms":{}})";
  // A newer version does need an entry for this platform, so here the missing one is an error.
  EXPECT_EQ(check_for_update(client_, cfg_, 30000).error(),
            "update manifest has no entry for linux-x86_64");

  // No route is registered for this path, so the server answers 404.
  cfg_.endpoint = url("/missing.json");
  EXPECT_EQ(check_for_update(client_, cfg_, 30000).error(), "update server answered 404 Not Found");
}

TEST_F(UpdateServer, DownloadReportsProgressAndVerifiesBeforeAnswering) {
  // The signature covers archive_ as it is now; later changes to it are not signed.
  serve_manifest("0.2.0", key_.sign(archive_));
  auto release = check_for_update(client_, cfg_, 30000);
  ASSERT_TRUE(release && release->has_value());
  int started = 0;
  uint64_t got = 0;
  // The first callback must run once per download. The second gets the size of each piece, not a
  // running total, so the pieces add up to 300000.
  DownloadProgress progress{[&](std::optional<uint64_t>) { ++started; },
                            [&](uint64_t n) { got += n; }};
  auto bytes = download_update(client_, cfg_, **release, progress);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, archive_);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(got, archive_.size());

  // The server now hands out other bytes than the ones signed.
  archive_[1000] = 'y';
  // The length is unchanged, so only the signature can reveal the difference.
  EXPECT_EQ(download_update(client_, cfg_, **release, progress).error(),
            "update signature does not match the archive");
  // Signed by a key that is not the configured one.
  KeyPair stranger;
  Release forged = **release;
  // This signature is valid for the bytes now served, so the refusal comes from the key alone.
  forged.signature = stranger.sign(archive_);
  EXPECT_FALSE(download_update(client_, cfg_, forged, progress));
}

/*
 * Checks minisign signatures over update archives. Key and signature arrive as base64 of whole
 * text files, so each is decoded twice: once to get the file's lines, then again for the lines
 * that hold binary fields. verify_signature goes from format to key id, then to the signature over
 * the data, then to the second signature over the trusted comment, and the first step that fails
 * decides the error.
 */
#include "platform/update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/base64.h"

namespace vardel::update {
namespace {

// The views point into `text`, so the decoded file must outlive them. A final newline adds no
// empty last line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool sodium_ready() {
  // The static runs sodium_init once, even with concurrent callers. It returns 1 when the library
  // was already started, hence the test for >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view encoded_file) {
  auto file = base64_decode(encoded_file);
  if (!file) return error("update public key is not base64");
  auto ls = lines(*file);
  if (ls.size() < 2 || !ls[0].starts_with("untrusted comment:"))
    return error("update public key is not a minisign key file");
  auto raw = base64_decode(ls[1]);
  // 2 + 8 + 32 = 42 bytes; the exact size is what makes the copies from offsets 2 and 10 stay in
  // range.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return error("update public key is not an Ed25519 minisign key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<void> verify_signature(const PublicKey& key, std::string_view data,
                              std::string_view encoded_signature_file) {
  if (!sodium_ready()) return error("signature check unavailable: libsodium failed to start");
  auto file = base64_decode(encoded_signature_file);
  if (!file) return error("update signature is not base64");
  auto ls = lines(*file);
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") ||
      !ls[2].starts_with("trusted comment: "))
    return error("update signature is not a minisign signature file");
  auto sig = base64_decode(ls[1]);
  // 2 + 8 + 64 = 74 bytes, which covers the reads at s, s + 2 and s + 10 below.
  if (!sig || sig->size() != 74) return error("update signature line is malformed");
  auto global = base64_decode(ls[3]);
  if (!global || global->size() != 64)
    return error("update signature's trusted comment is malformed");
  const auto* s = reinterpret_cast<const unsigned char*>(sig->data());
  bool prehashed;
  if (std::memcmp(s, "ED", 2) == 0)
    prehashed = true;
  else if (std::memcmp(s, "Ed", 2) == 0)
    prehashed = false;
  else
    return error("update signature uses an unknown algorithm");
  // The id is only a hint and proves nothing by itself; it gives a clearer error than a failed
  // signature would.
  if (std::memcmp(s + 2, key.key_id.data(), 8) != 0)
    return error("update signature was made with another key");

  int rc;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(s + 10, digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(s + 10, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data());
  }
  if (rc != 0) return error("update signature does not match the archive");

  std::string_view trusted = ls[2].substr(std::strlen("trusted comment: "));
  // The second signature covers the 64 raw signature bytes followed directly by the comment
  // without its prefix, which ties the comment to this one signature.
  std::string signed_comment(reinterpret_cast<const char*>(s + 10), 64);
  signed_comment.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return error("update signature's trusted comment does not match");
  return ok();
}

}  // namespace vardel::update

/*
 * Reads the JSON release manifest into a Release and decides which addresses an update may come
 * from. parse_manifest insists on a valid version, an address and a signature, while notes and
 * date may fall back to empty text. manifest_version reads the version alone, so a caller can
 * settle whether it is newer before a platform entry has to exist.
 */
#include "platform/update/manifest.h"

#include "base/json.h"
#include "platform/update/version.h"

namespace vardel::update {

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<Release> parse_manifest(std::string_view text, std::string_view platform) {
  json doc = parse_json_or_discarded(text);
  if (!doc.is_object()) return error("update manifest is not a JSON object");
  // A missing member and one of another type both give an empty string, so the checks below only
  // test for that; an empty version fails parse_version.
  auto text_member = [](const json& obj, const char* key) -> std::string {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Release r;
  r.version = text_member(doc, "version");
  if (!parse_version(r.version))
    return errorf("update manifest has an invalid version `{}`", r.version);
  r.notes = text_member(doc, "notes");
  r.pub_date = text_member(doc, "pub_date");
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return error("update manifest has no platforms");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return errorf("update manifest has no entry for {}", platform);
  r.url = text_member(*entry, "url");
  r.signature = text_member(*entry, "signature");
  if (r.url.empty() || r.signature.empty())
    return errorf("update manifest entry for {} lacks url or signature", platform);
  if (!allowed_update_url(r.url)) return errorf("update address not allowed: {}", r.url);
  return r;
}

Result<std::string> manifest_version(std::string_view text) {
  json doc = parse_json_or_discarded(text);
  if (!doc.is_object()) return error("update manifest is not a JSON object");
  auto it = doc.find("version");
  std::string v = it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  if (!parse_version(v)) return errorf("update manifest has an invalid version `{}`", v);
  return v;
}

bool allowed_update_url(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  // The colon or slash after the address is part of the match: without it, a longer host name that
  // merely begins with these digits would count as loopback.
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/");
}

}  // namespace vardel::update

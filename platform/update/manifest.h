#pragma once
// The release manifest served at the update endpoint:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../vardel.tar.gz",
//                                   "signature": "<base64 of the .minisig file>"}}}
#include <string>
#include <string_view>

#include "base/result.h"

namespace vardel::update {

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// The name of this build's entry under "platforms", e.g. "linux-x86_64".
std::string platform_key();

Result<Release> parse_manifest(std::string_view text, std::string_view platform);
// Only the version the manifest names: whether anything else matters depends on it.
Result<std::string> manifest_version(std::string_view text);

// Update archives travel over https only; plain http is accepted for the loopback address,
// where the test servers run.
bool allowed_update_url(std::string_view url);

}  // namespace vardel::update

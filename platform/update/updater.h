#pragma once
// The updater's work, outside any window: fetch the release manifest, decide whether it names
// a newer version, download the archive with progress and verify its signature.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/http.h"
#include "platform/update/manifest.h"

namespace vardel {
class CancelToken;
}

namespace vardel::update {

struct UpdaterConfig {
  std::string endpoint;  // the release manifest's address
  std::string pubkey;    // base64 of the minisign public-key file
  std::string current_version;
  std::string platform;  // the manifest's platform entry
};

// The build's own settings: the configured endpoint and key, this version, this platform.
UpdaterConfig build_config();

// Progress of a download: the content length once known, then each chunk's length.
struct DownloadProgress {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(uint64_t chunk_length)> chunk;
};

// The newer release the manifest names, or none when it names this version or an older one.
Result<std::optional<Release>> check_for_update(const HttpClient& client, const UpdaterConfig& cfg,
                                                long timeout_ms, CancelToken* cancel = nullptr);

// The archive's bytes, answered only once their signature has been verified with the
// configured key.
Result<std::string> download_update(const HttpClient& client, const UpdaterConfig& cfg,
                                    const Release& release, const DownloadProgress& progress,
                                    CancelToken* cancel = nullptr);

}  // namespace vardel::update

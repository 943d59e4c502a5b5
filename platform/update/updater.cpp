/*
 * Fetches the release manifest and the update archive over HTTP. check_for_update compares the
 * manifest's version with the configured one and parses the platform entry only when the offer is
 * newer; download_update collects the archive in memory under a size limit and has its signature
 * verified before returning it. Both refuse a disallowed address before sending a request, and
 * both word a failed transfer through outcome_text.
 */
#include "platform/update/updater.h"

#include "base/runtime.h"
#include "platform/update/minisign.h"
#include "platform/update/version.h"

namespace vardel::update {
namespace {

// The largest archive accepted: far above any release, far below what exhausts memory.
constexpr uint64_t kMaxArchive = uint64_t{512} << 20;

// Called for a transfer that did not complete or whose status is not 200, so a Complete end here
// means an unwanted status, which the last line names.
std::string outcome_text(const HttpOutcome& o) {
  switch (o.end) {
    case HttpEnd::Cancelled:
      return "update transfer cancelled";
    case HttpEnd::Stopped:
      return "update transfer stopped";
    case HttpEnd::NoReply:
    case HttpEnd::BodyError:
      return "update transfer failed: " + o.description;
    case HttpEnd::Complete:
      break;
  }
  return "update server answered " + status_line(o.status);
}

}  // namespace

UpdaterConfig build_config() {
  return UpdaterConfig{VARDEL_UPDATE_ENDPOINT, VARDEL_UPDATE_PUBKEY, VARDEL_VERSION,
                       platform_key()};
}

Result<std::optional<Release>> check_for_update(const HttpClient& client, const UpdaterConfig& cfg,
                                                long timeout_ms, CancelToken* cancel) {
  if (!allowed_update_url(cfg.endpoint))
    return errorf("update address not allowed: {}", cfg.endpoint);
  auto current = parse_version(cfg.current_version);
  if (!current) return errorf("this build's version `{}` is invalid", cfg.current_version);
  HttpRequest req{
      .method = "GET", .url = cfg.endpoint, .headers = {{"Accept", "application/json"}}};
  req.timeout_ms = timeout_ms;
  HttpReply reply = http_fetch(client, req, cancel);
  if (reply.outcome.end != HttpEnd::Complete || reply.outcome.status != 200)
    return error(outcome_text(reply.outcome));
  // A manifest naming this version or an older one is no update, whatever else it holds.
  auto offered = parse_version(TRY(manifest_version(reply.body)));
  // `offered` holds a value because manifest_version refuses a version that does not parse. Build
  // parts do not count: 1.2.0+b offered to 1.2.0 is no update.
  if (compare_versions(*offered, *current) <= 0) return std::optional<Release>();
  return std::optional<Release>(TRY(parse_manifest(reply.body, cfg.platform)));
}

Result<std::string> download_update(const HttpClient& client, const UpdaterConfig& cfg,
                                    const Release& release, const DownloadProgress& progress,
                                    CancelToken* cancel) {
  // The key is checked first: with a broken key nothing is worth downloading.
  PublicKey key = TRY(parse_public_key(cfg.pubkey));
  if (!allowed_update_url(release.url))
    return errorf("update address not allowed: {}", release.url);
  HttpRequest req{.method = "GET", .url = release.url};
  std::string body;
  // A handler can only answer false to end the transfer; this flag carries the reason out, and it
  // is tested before the general outcome so the size error is the one reported.
  bool too_large = false;
  HttpHandlers handlers;
  handlers.on_status = [&](long status) {
    if (status != 200) return false;
    // This handler receives the status alone, so the length is reported as unknown.
    if (progress.started) progress.started(std::nullopt);
    return true;
  };
  handlers.on_body = [&](std::string_view chunk) {
    // Tested before appending, so `body` never grows past the limit: 536870912 bytes in total are
    // accepted, one more ends the transfer.
    if (body.size() + chunk.size() > kMaxArchive) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    if (progress.chunk) progress.chunk(chunk.size());
    return true;
  };
  HttpOutcome out = http_perform(client, req, handlers, cancel);
  if (too_large) return error("update archive is too large");
  if (out.end != HttpEnd::Complete || out.status != 200) return error(outcome_text(out));
  TRY(verify_signature(key, body, release.signature));
  return body;
}

}  // namespace vardel::update

/*
 * Holds the state between the steps of an update: check stores a release under a new handle,
 * download stores that release's archive under the same handle, and install unpacks the stored
 * archive. Each step looks up what the one before it stored, so they must run in that order. One
 * mutex guards the maps and the counter; it is not held during a transfer or an install, so slow
 * work does not block other calls.
 */
#include "platform/update/session.h"

#include "platform/update/install.h"
#include "platform/update/updater.h"

namespace vardel::update {

namespace {

json progress_event(const char* name, json data) {
  json e = {{"event", name}};
  if (!data.is_null()) e["data"] = std::move(data);
  return e;
}

}  // namespace

Result<json> UpdateSession::check(const HttpClient& client, long timeout_ms) {
  auto found = TRY(check_for_update(client, build_config(), timeout_ms));
  if (!found) return json(nullptr);
  std::lock_guard lock(mutex_);
  int64_t rid = next_++;
  releases_[rid] = *found;
  return json{{"rid", rid},
              {"version", found->version},
              {"currentVersion", build_config().current_version},
              {"date", found->pub_date.empty() ? json(nullptr) : json(found->pub_date)},
              {"body", found->notes}};
}

Result<void> UpdateSession::download(const HttpClient& client, int64_t rid, Channel& channel) {
  Release release;
  {
    std::lock_guard lock(mutex_);
    auto it = releases_.find(rid);
    if (it == releases_.end()) return error("no such update");
    release = it->second;
  }
  DownloadProgress progress;
  progress.started = [&](std::optional<uint64_t> length) {
    channel.send(
        progress_event("Started", json{{"contentLength", length ? json(*length) : json(nullptr)}}));
  };
  progress.chunk = [&](uint64_t n) {
    channel.send(progress_event("Progress", json{{"chunkLength", n}}));
  };
  std::string archive = TRY(download_update(client, build_config(), release, progress));
  channel.send(progress_event("Finished", nullptr));
  std::lock_guard lock(mutex_);
  // A failed transfer or signature check returns at the TRY above and leaves an archive from an
  // earlier download in place; a repeated success replaces it.
  archives_[rid] = std::move(archive);
  return ok();
}

Result<void> UpdateSession::install(int64_t rid) {
  std::string archive;
  {
    std::lock_guard lock(mutex_);
    auto it = archives_.find(rid);
    if (it == archives_.end()) return error("the update has not been downloaded");
    // Copied, not moved: the archive stays in the map, so a failed install can be tried again
    // without another download.
    archive = it->second;
  }
  return install_archive(archive, executable_);
}

}  // namespace vardel::update

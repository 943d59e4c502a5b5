#pragma once
// The update session of one run: releases found by a check and the verified archives
// downloaded for them, kept by handle. The page names a handle only: it never hands over bytes
// or an address to install from.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "core/call.h"
#include "core/http.h"
#include "platform/update/manifest.h"

namespace vardel::update {

class UpdateSession {
 public:
  // `executable`: the running program, whose install folder an install replaces.
  explicit UpdateSession(std::filesystem::path executable) : executable_(std::move(executable)) {}

  // Asks the release server. A newer release as the page sees it ({"rid", "version",
  // "currentVersion", "date", "body"}) under a new handle, or null.
  Result<json> check(const HttpClient& client, long timeout_ms);
  // Downloads and verifies the release `rid`, reporting on `channel` ("Started" with the
  // content length, "Progress" with each chunk's length, "Finished"), and keeps the archive.
  Result<void> download(const HttpClient& client, int64_t rid, Channel& channel);
  // Installs the archive kept for `rid`.
  Result<void> install(int64_t rid);

 private:
  std::filesystem::path executable_;
  std::mutex mutex_;
  int64_t next_ = 1;
  std::map<int64_t, Release> releases_;
  std::map<int64_t, std::string> archives_;
};

}  // namespace vardel::update

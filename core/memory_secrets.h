#pragma once
// A credential store kept in memory for the life of the process (tests, the headless runner).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/services.h"

namespace vardel {

class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(SecretKind kind, const std::string& name) override;
  Result<void> set(SecretKind kind, const std::string& name, const std::string& value) override;
  Result<void> remove(SecretKind kind, const std::string& name) override;
  Result<std::vector<std::string>> names(SecretKind kind) override;

  // While set, every call answers this text (to test an unreachable store); `after` calls
  // succeed first.
  void fail_with(std::optional<std::string> text, int after = 0);

 private:
  Result<void> check();
  std::mutex mutex_;
  std::map<std::pair<SecretKind, std::string>, std::string> entries_;
  std::optional<std::string> failure_;
  int failure_after_ = 0;
};

}  // namespace vardel

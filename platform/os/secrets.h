#pragma once
// The operating system's credential store. Entries live in separate namespaces so that a
// provider id can never name the account token's entry.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vardel {

enum class SecretKind { Kv, Provider };

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The entry's value; none when there is no entry.
  virtual Result<std::optional<std::string>> get(SecretKind kind, const std::string& name) = 0;
  virtual Result<void> set(SecretKind kind, const std::string& name, const std::string& value) = 0;
  // Removing an entry that does not exist is no error.
  virtual Result<void> remove(SecretKind kind, const std::string& name) = 0;
  // The names of every entry of one kind.
  virtual Result<std::vector<std::string>> names(SecretKind kind) = 0;
};

// Entries kept in memory for the life of the process (tests, the headless runner).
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

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
std::unique_ptr<SecretStore> make_system_secret_store();

}  // namespace vardel

/*
 * Keeps credentials in one map keyed by kind and name; each store call takes the lock and passes
 * check() before touching the map, so a staged failure leaves the entries unchanged.
 */
#include "core/memory_secrets.h"

namespace vardel {

// The caller holds mutex_, since this counts failure_after_ down: with 2 set, two calls succeed,
// then the third and later ones fail until fail_with() clears the text.
Result<void> MemorySecretStore::check() {
  if (!failure_) return ok();
  if (failure_after_ > 0) {
    --failure_after_;
    return ok();
  }
  return error(*failure_);
}

void MemorySecretStore::fail_with(std::optional<std::string> text, int after) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
  failure_after_ = after;
}

Result<std::optional<std::string>> MemorySecretStore::get(SecretKind kind,
                                                          const std::string& name) {
  std::lock_guard lock(mutex_);
  TRY(check());
  auto it = entries_.find({kind, name});
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> MemorySecretStore::set(SecretKind kind, const std::string& name,
                                    const std::string& value) {
  std::lock_guard lock(mutex_);
  TRY(check());
  entries_[{kind, name}] = value;
  return ok();
}

Result<void> MemorySecretStore::remove(SecretKind kind, const std::string& name) {
  std::lock_guard lock(mutex_);
  TRY(check());
  entries_.erase({kind, name});
  return ok();
}

Result<std::vector<std::string>> MemorySecretStore::names(SecretKind kind) {
  std::lock_guard lock(mutex_);
  TRY(check());
  std::vector<std::string> out;
  // The map orders by kind, then name, so the names come out sorted.
  for (auto& [k, v] : entries_)
    if (k.first == kind) out.push_back(k.second);
  return out;
}

}  // namespace vardel

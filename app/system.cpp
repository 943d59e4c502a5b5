/*
 * Adapts the service interfaces of the core to the OS layer: each method forwards one call and
 * returns its result unchanged. The store, spawner and notifier classes stay private here, so
 * callers reach them through the factories and hold them by interface.
 */
#include "app/system.h"

#include "platform/os/clock.h"
#include "platform/os/secrets.h"

namespace vardel {

int64_t SystemClock::now_ms() {
  return os::now_ms();
}

// The result must be checked: on false, main.cpp ends the program instead of making an invoke key
// from a buffer it never initialized.
bool SystemRandom::fill(void* out, size_t n) {
  return os::fill_random(out, n);
}

namespace {

// The four store methods share this mapping, so a secret is read under the same word it was
// written with. A kind added to SecretKind needs its own case, or it would be filed under
// "provider".
const char* kind_word(SecretKind k) {
  return k == SecretKind::Kv ? "kv" : "provider";
}

class KeyringStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(SecretKind kind, const std::string& name) override {
    return os::keyring_get(kind_word(kind), name);
  }
  Result<void> set(SecretKind kind, const std::string& name, const std::string& value) override {
    return os::keyring_set(kind_word(kind), name, value);
  }
  Result<void> remove(SecretKind kind, const std::string& name) override {
    return os::keyring_remove(kind_word(kind), name);
  }
  Result<std::vector<std::string>> names(SecretKind kind) override {
    return os::keyring_names(kind_word(kind));
  }
};

class SystemSpawner final : public Spawner {
 public:
  explicit SystemSpawner(RunBlocking run_blocking) : run_blocking_(std::move(run_blocking)) {}
  Result<void> spawn(const std::vector<std::string>& argv) override {
    return os::spawn_program(argv, run_blocking_);
  }

 private:
  // Kept for every later spawn. The job runner from main.cpp captures the runtime's pointer, so
  // the runtime has to outlive this object.
  RunBlocking run_blocking_;
};

class SystemNotifier final : public Notifier {
 public:
  explicit SystemNotifier(std::string app) : app_(std::move(app)) {}
  Result<void> notify(const std::string& title, const std::string& body) override {
    return os::show_notification(app_, title, body);
  }

 private:
  std::string app_;
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() {
  return std::make_unique<KeyringStore>();
}

std::unique_ptr<Spawner> make_system_spawner(RunBlocking run_blocking) {
  return std::make_unique<SystemSpawner>(std::move(run_blocking));
}

std::unique_ptr<Notifier> make_system_notifier(const std::string& app_name) {
  return std::make_unique<SystemNotifier>(app_name);
}

}  // namespace vardel

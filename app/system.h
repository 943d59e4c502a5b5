#pragma once
// The real services the core asks for, over the OS layer: the system clock and entropy, the
// desktop's credential store, program starts and notifications.
#include <memory>
#include <string>

#include "core/services.h"
#include "platform/os/desktop.h"

namespace vardel {

class SystemClock final : public Clock {
 public:
  int64_t now_ms() override;
};

class SystemRandom final : public Random {
 public:
  bool fill(void* out, size_t n) override;
};

using os::RunBlocking;

// The desktop's Secret Service (GNOME Keyring, KWallet).
std::unique_ptr<SecretStore> make_system_secret_store();
// Children are reaped by a job given to `run_blocking` (the runtime's blocking pool), so none
// lingers as a zombie.
std::unique_ptr<Spawner> make_system_spawner(RunBlocking run_blocking);
// Desktop notifications over D-Bus.
std::unique_ptr<Notifier> make_system_notifier(const std::string& app_name);

}  // namespace vardel

#pragma once
// The services the core asks of the desktop: time, randomness, the credential store, starting
// a program and showing a notification. The OS layer provides the real ones and app/ hands
// them over; tests give fixed ones.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vardel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix epoch milliseconds; a clock before 1970 reads as 0.
  virtual int64_t now_ms() = 0;
};

class Random {
 public:
  virtual ~Random() = default;
  // Fills `out` with `n` random bytes; false when the entropy source failed.
  virtual bool fill(void* out, size_t n) = 0;
};

// A UUID v4 as 36 lower-case characters in 8-4-4-4-12 groups; an internal error when the
// entropy source fails.
Result<std::string> uuid_v4(Random& random);

// Credential-store entries live in separate namespaces so that a provider id can never name
// the account token's entry.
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

class Spawner {
 public:
  virtual ~Spawner() = default;
  // Starts `argv` (argv[0] looked up on PATH) as a child that inherits the standard streams,
  // never through a shell. Answers once the child has started; the child is reaped later.
  virtual Result<void> spawn(const std::vector<std::string>& argv) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace vardel

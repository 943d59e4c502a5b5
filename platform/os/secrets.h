#pragma once
// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret. Each entry is kept
// under this application's schema with two attributes: a kind word and a name.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vardel::os {

// The entry's value; none when there is no entry.
Result<std::optional<std::string>> keyring_get(const char* kind, const std::string& name);
Result<void> keyring_set(const char* kind, const std::string& name, const std::string& value);
// Removing an entry that does not exist is no error.
Result<void> keyring_remove(const char* kind, const std::string& name);
// The names of every entry of one kind.
Result<std::vector<std::string>> keyring_names(const char* kind);

}  // namespace vardel::os

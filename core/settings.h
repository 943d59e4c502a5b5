#pragma once
// The learner's settings record, stored as JSON under the key "settings", with the
// providers' API keys kept in the credential store.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/app_state.h"
#include "core/call.h"

namespace vardel {

struct Provider {
  std::string id;
  std::string kind;  // "anthropic" or "openai"
  std::string name;
  std::string base_url;
  std::string api_key;  // empty: no key
};

struct ModelRef {
  std::string provider_id;
  std::string model;
};

struct Settings {
  std::vector<Provider> providers;
  ModelRef teacher;
  ModelRef vision;
  std::map<std::string, std::pair<double, double>> prices;  // per million tokens: input, output
  json tutor;  // the interface's tutor preferences, kept without looking inside
};

inline constexpr const char* kBuiltinProvider = "vardel";

Settings make_default_settings();
// Reads a record (object or array form); errors are the reader's messages.
Result<Settings> decode_settings(const json& v);
// The stored text: declared member order, every api_key empty.
std::string stored_settings_text(const Settings& s);

// Reads and normalises the stored record. Without `with_keys` the credential store is not
// consulted (callers that only need prices).
Result<Settings> load_settings(Db& db, SecretStore& secrets, bool with_keys = true);

Result<json> settings_get(AppState& state, Args& args);
Result<json> settings_save(AppState& state, Args& args);

// Moves API keys that an earlier version left in the stored text into the credential store
// and blanks them there. Does nothing when the store cannot be reached.
Result<void> move_legacy_api_keys(Db& db, SecretStore& secrets);

}  // namespace vardel

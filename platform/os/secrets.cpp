#include "platform/os/secrets.h"

#include <libsecret/secret.h>

namespace vardel {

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
  for (auto& [k, v] : entries_)
    if (k.first == kind) out.push_back(k.second);
  return out;
}

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"app.vardel.desktop",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

const char* kind_word(SecretKind k) {
  return k == SecretKind::Kv ? "kv" : "provider";
}

Error store_error(GError* e) {
  std::string text = "credential store unavailable: ";
  text += e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return error(text);
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(SecretKind kind, const std::string& name) override {
    GError* err = nullptr;
    gchar* v = secret_password_lookup_sync(schema(), nullptr, &err, "kind", kind_word(kind), "name",
                                           name.c_str(), nullptr);
    if (err) return store_error(err);
    if (!v) return std::optional<std::string>();
    std::string out(v);
    secret_password_free(v);
    return std::optional<std::string>(std::move(out));
  }

  Result<void> set(SecretKind kind, const std::string& name, const std::string& value) override {
    GError* err = nullptr;
    std::string label = std::string("Vardel ") + kind_word(kind) + " " + name;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                               nullptr, &err, "kind", kind_word(kind), "name", name.c_str(),
                               nullptr);
    if (err) return store_error(err);
    return ok();
  }

  Result<void> remove(SecretKind kind, const std::string& name) override {
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "kind", kind_word(kind), "name",
                               name.c_str(), nullptr);
    if (err) return store_error(err);
    return ok();
  }

  Result<std::vector<std::string>> names(SecretKind kind) override {
    GError* err = nullptr;
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &err, "kind",
                                               kind_word(kind), nullptr);
    if (err) return store_error(err);
    std::vector<std::string> out;
    for (GList* l = items; l; l = l->next) {
      GHashTable* attrs = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
      if (auto* n = static_cast<const char*>(g_hash_table_lookup(attrs, "name"))) out.push_back(n);
      g_hash_table_unref(attrs);
    }
    g_list_free_full(items, g_object_unref);
    return out;
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() {
  return std::make_unique<LibsecretStore>();
}

}  // namespace vardel

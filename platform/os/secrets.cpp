/*
 * Stores, reads, removes and lists credentials through libsecret's synchronous calls, which block
 * the calling thread until the Secret Service answers. Entries are found by the shared schema plus
 * the kind and, except when listing, the name. Failure is judged by the GError alone, which
 * store_error turns into this program's error.
 */
#include "platform/os/secrets.h"

#include <libsecret/secret.h>

namespace vardel::os {

namespace {

const SecretSchema* schema() {
  // The attribute list ends at the null name. Lookups match the schema name too, so changing it or
  // an attribute name would hide entries already stored.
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

// Takes ownership of e: the message is copied, then e is freed, so callers must not touch it
// afterwards.
Error store_error(GError* e) {
  std::string text = "credential store unavailable: ";
  text += e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return error(text);
}

}  // namespace

Result<std::optional<std::string>> keyring_get(const char* kind, const std::string& name) {
  GError* err = nullptr;
  gchar* v = secret_password_lookup_sync(schema(), nullptr, &err, "kind", kind, "name",
                                         name.c_str(), nullptr);
  if (err) return store_error(err);
  // Null without an error means that there is no entry.
  if (!v) return std::optional<std::string>();
  std::string out(v);
  secret_password_free(v);
  return std::optional<std::string>(std::move(out));
}

Result<void> keyring_set(const char* kind, const std::string& name, const std::string& value) {
  GError* err = nullptr;
  std::string label = std::string("Vardel ") + kind + " " + name;
  // Storing under a kind and name already present replaces the value; the label is only for
  // display in keyring tools.
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                             nullptr, &err, "kind", kind, "name", name.c_str(), nullptr);
  if (err) return store_error(err);
  return ok();
}

Result<void> keyring_remove(const char* kind, const std::string& name) {
  GError* err = nullptr;
  // The call's own result is also false when nothing matched, so only err is read.
  secret_password_clear_sync(schema(), nullptr, &err, "kind", kind, "name", name.c_str(), nullptr);
  if (err) return store_error(err);
  return ok();
}

Result<std::vector<std::string>> keyring_names(const char* kind) {
  GError* err = nullptr;
  // Without SECRET_SEARCH_ALL the search would return a single match. The secrets themselves are
  // not asked for.
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &err, "kind",
                                             kind, nullptr);
  if (err) return store_error(err);
  std::vector<std::string> out;
  for (GList* l = items; l; l = l->next) {
    GHashTable* attrs = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
    // The name is copied into out before the table that owns it is released.
    if (auto* n = static_cast<const char*>(g_hash_table_lookup(attrs, "name"))) out.push_back(n);
    g_hash_table_unref(attrs);
  }
  g_list_free_full(items, g_object_unref);
  return out;
}

}  // namespace vardel::os

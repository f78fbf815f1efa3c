// Secret Service items (libsecret) of schema com.vandrel.desktop. Attributes name the item
// ("store" = the scope, "account"); the secret travels only as the item's value.
//
// No call here unlocks anything: unlocking means a prompt, and a prompt would block a store
// operation on a worker thread (or the main thread) for as long as nobody answers. A locked
// item or collection is reported as an error instead.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <memory>

#include "platform/credential_store.hpp"

namespace vandrel::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.vandrel.desktop",
      SECRET_SCHEMA_NONE,
      {
          {"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// A list of SecretItem* that owns its items.
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

std::string unavailable(const GError* e) {
  return fmt::format("Credential store unavailable: {}", e && e->message ? e->message : "unknown error");
}

constexpr const char* kLocked = "Credential store is locked";

// Attributes are copied into the table, so the texts need not outlive it.
HashPtr attributes(const std::string& scope, const std::string* account) {
  HashPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("store"), g_strdup(scope.c_str()));
  if (account) g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account->c_str()));
  return table;
}

// The shared service proxy with an open session (needed to carry secrets).
Result<ServicePtr> service() {
  GError* raw = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (!s) return fail(unavailable(err.get()));
  return ServicePtr(s);
}

Result<ItemList> search(SecretService* s, GHashTable* attrs, SecretSearchFlags flags) {
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(s, schema(), attrs, flags, nullptr, &raw);
  ErrorPtr err(raw);
  if (err) {
    g_list_free_full(items, g_object_unref);
    return fail(unavailable(err.get()));
  }
  return ItemList(items);
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& scope, const std::string& account) override {
    auto s = service();
    if (!s) return fail(s.error());
    auto attrs = attributes(scope, &account);
    auto items = search(s->get(), attrs.get(),
                        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS));
    if (!items) return fail(items.error());
    bool locked = false;
    for (GList* l = items->get(); l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        locked = true;
        continue;
      }
      ValuePtr value(secret_item_get_secret(item));
      if (!value) {
        // Unlocked but not loaded: the service withheld it.
        locked = true;
        continue;
      }
      gsize length = 0;
      const gchar* data = secret_value_get(value.get(), &length);
      return std::optional<std::string>(std::string(data ? data : "", length));
    }
    if (locked) return fail(kLocked);
    return std::optional<std::string>();
  }

  Status write(const std::string& scope, const std::string& account, const std::string& label,
               const std::string& secret) override {
    auto s = service();
    if (!s) return fail(s.error());
    // Creating an item in a locked collection would make the service prompt for its password.
    GError* raw = nullptr;
    std::unique_ptr<SecretCollection, GObjectUnref> collection(
        secret_collection_for_alias_sync(s->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    ErrorPtr lookup_err(raw);
    if (!collection) {
      if (lookup_err) return fail(unavailable(lookup_err.get()));
      return fail("Credential store unavailable: no default collection");
    }
    if (secret_collection_get_locked(collection.get())) return fail(kLocked);
    auto attrs = attributes(scope, &account);
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    raw = nullptr;
    // Replaces an item with the same attributes.
    gboolean stored = secret_service_store_sync(s->get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value.get(), nullptr, &raw);
    ErrorPtr err(raw);
    if (!stored) {
      if (err && g_error_matches(err.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return fail(kLocked);
      return fail(unavailable(err.get()));
    }
    return {};
  }

  Status erase(const std::string& scope, const std::string& account) override {
    auto s = service();
    if (!s) return fail(s.error());
    auto attrs = attributes(scope, &account);
    // Find first: deleting blindly would make the service ask to unlock a locked item.
    auto items = search(s->get(), attrs.get(), SECRET_SEARCH_ALL);
    if (!items) return fail(items.error());
    for (GList* l = items->get(); l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) return fail(kLocked);
      GError* raw = nullptr;
      gboolean deleted = secret_item_delete_sync(item, nullptr, &raw);
      ErrorPtr err(raw);
      if (!deleted) {
        // Gone in the meantime is what we wanted.
        if (err && g_error_matches(err.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) continue;
        return fail(unavailable(err.get()));
      }
    }
    return {};
  }

  Result<std::vector<CredentialInfo>> list(const std::string& scope) override {
    auto s = service();
    if (!s) return fail(s.error());
    auto attrs = attributes(scope, nullptr);
    auto items = search(s->get(), attrs.get(), SECRET_SEARCH_ALL);
    if (!items) return fail(items.error());
    std::vector<CredentialInfo> out;
    for (GList* l = items->get(); l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      HashPtr item_attrs(secret_item_get_attributes(item));
      const auto* account = item_attrs ? static_cast<const char*>(g_hash_table_lookup(item_attrs.get(), "account")) : nullptr;
      if (!account) continue;
      out.push_back({account, static_cast<std::int64_t>(secret_item_get_created(item))});
    }
    return out;
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace vandrel::platform

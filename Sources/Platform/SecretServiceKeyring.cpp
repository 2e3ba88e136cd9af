#include "Platform/SecretServiceKeyring.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace tw::platform {
namespace {

// Items are matched by the schema name as well, so an item another program
// happened to file under the same two attributes is never read as ours.
const SecretSchema kSchema = {
    "com.fenmarrow.Tarnwick.GenericPassword",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct AttributesRelease {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, AttributesRelease>;

Attributes attributesOf(const KeyringItemKey& key) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"), g_strndup(key.service.data(), key.service.size()));
  g_hash_table_insert(table, g_strdup("account"), g_strndup(key.account.data(), key.account.size()));
  return Attributes(table);
}

// Owns the GError a libsecret call may leave behind.
class ErrorSlot final {
 public:
  ~ErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() noexcept { return &error_; }
  bool failed() const noexcept { return error_ != nullptr; }
  std::string message() const { return error_ != nullptr && error_->message != nullptr ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

// Names or values with a NUL would be cut short by the C attribute table and
// could address another item.
bool addressable(const KeyringItemKey& key) noexcept {
  return key.service.find('\0') == std::string::npos && key.account.find('\0') == std::string::npos;
}

}  // namespace

KeyringStatus SecretServiceKeyring::copy(const KeyringItemKey& key, std::string& secret) {
  if (!addressable(key)) return KeyringStatus::failure;
  std::lock_guard<std::mutex> guard(lock_);
  ErrorSlot error;
  const Attributes attributes = attributesOf(key);
  SecretValue* value = secret_password_lookupv_binary_sync(&kSchema, attributes.get(), nullptr, error.out());
  if (error.failed()) return KeyringStatus::failure;
  if (value == nullptr) return KeyringStatus::itemNotFound;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  secret.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  return KeyringStatus::success;
}

KeyringStatus SecretServiceKeyring::update(const KeyringItemKey& key, std::string_view secret) {
  if (!addressable(key)) return KeyringStatus::failure;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ErrorSlot error;
    const Attributes attributes = attributesOf(key);
    // A lookup rather than a search: the search leaves the item proxies it
    // builds behind (libsecret 0.20), and the secret fetched is small.
    SecretValue* found = secret_password_lookupv_binary_sync(&kSchema, attributes.get(), nullptr, error.out());
    const bool exists = found != nullptr;
    if (found != nullptr) secret_value_unref(found);
    if (error.failed()) return KeyringStatus::failure;
    if (!exists) return KeyringStatus::itemNotFound;
  }
  return add(key, secret);
}

KeyringStatus SecretServiceKeyring::add(const KeyringItemKey& key, std::string_view secret) {
  if (!addressable(key)) return KeyringStatus::failure;
  std::lock_guard<std::mutex> guard(lock_);
  ErrorSlot error;
  const Attributes attributes = attributesOf(key);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const std::string label = "Quillmoor: " + key.account;
  const gboolean stored = secret_password_storev_binary_sync(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                             label.c_str(), value, nullptr, error.out());
  secret_value_unref(value);
  return stored && !error.failed() ? KeyringStatus::success : KeyringStatus::failure;
}

KeyringStatus SecretServiceKeyring::remove(const KeyringItemKey& key) {
  if (!addressable(key)) return KeyringStatus::failure;
  std::lock_guard<std::mutex> guard(lock_);
  ErrorSlot error;
  const Attributes attributes = attributesOf(key);
  const gboolean removed = secret_password_clearv_sync(&kSchema, attributes.get(), nullptr, error.out());
  if (error.failed()) return KeyringStatus::failure;
  return removed ? KeyringStatus::success : KeyringStatus::itemNotFound;
}

std::optional<std::string> SecretServiceKeyring::problem() {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string unreachable =
      "no keyring is running: the Secret Service (org.freedesktop.secrets) cannot be reached on the session bus";
  ErrorSlot serviceError;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, serviceError.out());
  if (service == nullptr) return unreachable + " (" + serviceError.message() + ")";
  ErrorSlot collectionError;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, collectionError.out());
  g_object_unref(service);
  if (collectionError.failed()) return unreachable + " (" + collectionError.message() + ")";
  if (collection == nullptr) return std::string("the keyring has no default collection to keep secrets in");
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  if (locked) return std::string("the default keyring is locked; unlock it and try again");
  return std::nullopt;
}

}  // namespace tw::platform

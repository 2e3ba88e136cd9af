#include "Platform/SecretServiceKeyring.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "Platform/SharedLibrary.hpp"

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

// The calls into libsecret (and the GLib it brings), resolved at the first
// keyring operation: most runs of the tools never touch the keyring. Throws
// SharedLibraryError when the library cannot be loaded.
struct Secret {
  decltype(&::secret_password_lookupv_binary_sync) password_lookupv_binary_sync;
  decltype(&::secret_password_storev_binary_sync) password_storev_binary_sync;
  decltype(&::secret_password_clearv_sync) password_clearv_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_collection_for_alias_sync) collection_for_alias_sync;
  decltype(&::secret_collection_get_locked) collection_get_locked;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_hash_table_new_full) hash_table_new_full;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::g_strndup) strndup;
  decltype(&::g_free) free;
  decltype(&::g_error_free) error_free;
};

const Secret& libsecret() {
  // GLib's symbols are found through libsecret, which depends on it.
  static SharedLibrary library(TW_LIBSECRET_SONAME);
  static const Secret calls = [] {
    Secret c{};
    library.bind(c.password_lookupv_binary_sync, "secret_password_lookupv_binary_sync");
    library.bind(c.password_storev_binary_sync, "secret_password_storev_binary_sync");
    library.bind(c.password_clearv_sync, "secret_password_clearv_sync");
    library.bind(c.value_new, "secret_value_new");
    library.bind(c.value_get, "secret_value_get");
    library.bind(c.value_unref, "secret_value_unref");
    library.bind(c.service_get_sync, "secret_service_get_sync");
    library.bind(c.collection_for_alias_sync, "secret_collection_for_alias_sync");
    library.bind(c.collection_get_locked, "secret_collection_get_locked");
    library.bind(c.object_unref, "g_object_unref");
    library.bind(c.hash_table_new_full, "g_hash_table_new_full");
    library.bind(c.hash_table_insert, "g_hash_table_insert");
    library.bind(c.hash_table_unref, "g_hash_table_unref");
    library.bind(c.str_hash, "g_str_hash");
    library.bind(c.str_equal, "g_str_equal");
    library.bind(c.strndup, "g_strndup");
    library.bind(c.free, "g_free");
    library.bind(c.error_free, "g_error_free");
    return c;
  }();
  return calls;
}

// Whether libsecret can be loaded; its reason when not.
std::optional<std::string> libraryProblem() {
  try {
    libsecret();
    return std::nullopt;
  } catch (const SharedLibraryError& error) {
    return std::string(error.what());
  }
}

struct AttributesRelease {
  void operator()(GHashTable* table) const noexcept { libsecret().hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, AttributesRelease>;

Attributes attributesOf(const KeyringItemKey& key) {
  const Secret& calls = libsecret();
  GHashTable* table = calls.hash_table_new_full(calls.str_hash, calls.str_equal, calls.free, calls.free);
  calls.hash_table_insert(table, calls.strndup("service", 7), calls.strndup(key.service.data(), key.service.size()));
  calls.hash_table_insert(table, calls.strndup("account", 7), calls.strndup(key.account.data(), key.account.size()));
  return Attributes(table);
}

// Owns the GError a libsecret call may leave behind.
class ErrorSlot final {
 public:
  ~ErrorSlot() {
    if (error_ != nullptr) libsecret().error_free(error_);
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
  if (!addressable(key) || libraryProblem()) return KeyringStatus::failure;
  std::lock_guard<std::mutex> guard(lock_);
  ErrorSlot error;
  const Attributes attributes = attributesOf(key);
  SecretValue* value = libsecret().password_lookupv_binary_sync(&kSchema, attributes.get(), nullptr, error.out());
  if (error.failed()) return KeyringStatus::failure;
  if (value == nullptr) return KeyringStatus::itemNotFound;
  gsize length = 0;
  const gchar* bytes = libsecret().value_get(value, &length);
  secret.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  libsecret().value_unref(value);
  return KeyringStatus::success;
}

KeyringStatus SecretServiceKeyring::update(const KeyringItemKey& key, std::string_view secret) {
  if (!addressable(key) || libraryProblem()) return KeyringStatus::failure;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ErrorSlot error;
    const Attributes attributes = attributesOf(key);
    // A lookup rather than a search: the search leaves the item proxies it
    // builds behind (libsecret 0.20), and the secret fetched is small.
    SecretValue* found = libsecret().password_lookupv_binary_sync(&kSchema, attributes.get(), nullptr, error.out());
    const bool exists = found != nullptr;
    if (found != nullptr) libsecret().value_unref(found);
    if (error.failed()) return KeyringStatus::failure;
    if (!exists) return KeyringStatus::itemNotFound;
  }
  return add(key, secret);
}

KeyringStatus SecretServiceKeyring::add(const KeyringItemKey& key, std::string_view secret) {
  if (!addressable(key) || libraryProblem()) return KeyringStatus::failure;
  std::lock_guard<std::mutex> guard(lock_);
  ErrorSlot error;
  const Attributes attributes = attributesOf(key);
  SecretValue* value = libsecret().value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const std::string label = "Quillmoor: " + key.account;
  const gboolean stored = libsecret().password_storev_binary_sync(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                             label.c_str(), value, nullptr, error.out());
  libsecret().value_unref(value);
  return stored && !error.failed() ? KeyringStatus::success : KeyringStatus::failure;
}

KeyringStatus SecretServiceKeyring::remove(const KeyringItemKey& key) {
  if (!addressable(key) || libraryProblem()) return KeyringStatus::failure;
  std::lock_guard<std::mutex> guard(lock_);
  ErrorSlot error;
  const Attributes attributes = attributesOf(key);
  const gboolean removed = libsecret().password_clearv_sync(&kSchema, attributes.get(), nullptr, error.out());
  if (error.failed()) return KeyringStatus::failure;
  return removed ? KeyringStatus::success : KeyringStatus::itemNotFound;
}

std::optional<std::string> SecretServiceKeyring::problem() {
  if (auto missing = libraryProblem()) return "no keyring library: " + *missing;
  std::lock_guard<std::mutex> guard(lock_);
  const std::string unreachable =
      "no keyring is running: the Secret Service (org.freedesktop.secrets) cannot be reached on the session bus";
  ErrorSlot serviceError;
  SecretService* service = libsecret().service_get_sync(SECRET_SERVICE_NONE, nullptr, serviceError.out());
  if (service == nullptr) return unreachable + " (" + serviceError.message() + ")";
  ErrorSlot collectionError;
  SecretCollection* collection = libsecret().collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, collectionError.out());
  libsecret().object_unref(service);
  if (collectionError.failed()) return unreachable + " (" + collectionError.message() + ")";
  if (collection == nullptr) return std::string("the keyring has no default collection to keep secrets in");
  const bool locked = libsecret().collection_get_locked(collection);
  libsecret().object_unref(collection);
  if (locked) return std::string("the default keyring is locked; unlock it and try again");
  return std::nullopt;
}

}  // namespace tw::platform

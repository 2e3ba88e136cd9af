#include "Platform/SecretServiceKeyring.hpp"

// The object-path calls (search, get secret) are in libsecret's "unstable"
// part, though unchanged since 0.16; they are bound by name at run time,
// so a libsecret without them fails every call, named.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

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
  decltype(&::secret_service_search_for_dbus_paths_sync) search_for_dbus_paths_sync;
  decltype(&::secret_service_get_secret_for_dbus_path_sync) get_secret_for_dbus_path_sync;
  decltype(&::g_strfreev) strfreev;
  decltype(&::g_dbus_proxy_get_connection) proxy_get_connection;
  decltype(&::g_dbus_proxy_get_object_path) proxy_get_object_path;
  decltype(&::g_dbus_connection_call_sync) connection_call_sync;
  decltype(&::g_dbus_connection_signal_subscribe) signal_subscribe;
  decltype(&::g_dbus_connection_signal_unsubscribe) signal_unsubscribe;
  decltype(&::g_variant_new) variant_new;
  decltype(&::g_variant_get) variant_get;
  decltype(&::g_variant_unref) variant_unref;
  decltype(&::g_main_context_new) main_context_new;
  decltype(&::g_main_context_push_thread_default) main_context_push_thread_default;
  decltype(&::g_main_context_pop_thread_default) main_context_pop_thread_default;
  decltype(&::g_main_context_unref) main_context_unref;
  decltype(&::g_main_loop_new) main_loop_new;
  decltype(&::g_main_loop_run) main_loop_run;
  decltype(&::g_main_loop_quit) main_loop_quit;
  decltype(&::g_main_loop_unref) main_loop_unref;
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
    library.bind(c.search_for_dbus_paths_sync, "secret_service_search_for_dbus_paths_sync");
    library.bind(c.get_secret_for_dbus_path_sync, "secret_service_get_secret_for_dbus_path_sync");
    library.bind(c.strfreev, "g_strfreev");
    library.bind(c.proxy_get_connection, "g_dbus_proxy_get_connection");
    library.bind(c.proxy_get_object_path, "g_dbus_proxy_get_object_path");
    library.bind(c.connection_call_sync, "g_dbus_connection_call_sync");
    library.bind(c.signal_subscribe, "g_dbus_connection_signal_subscribe");
    library.bind(c.signal_unsubscribe, "g_dbus_connection_signal_unsubscribe");
    library.bind(c.variant_new, "g_variant_new");
    library.bind(c.variant_get, "g_variant_get");
    library.bind(c.variant_unref, "g_variant_unref");
    library.bind(c.main_context_new, "g_main_context_new");
    library.bind(c.main_context_push_thread_default, "g_main_context_push_thread_default");
    library.bind(c.main_context_pop_thread_default, "g_main_context_pop_thread_default");
    library.bind(c.main_context_unref, "g_main_context_unref");
    library.bind(c.main_loop_new, "g_main_loop_new");
    library.bind(c.main_loop_run, "g_main_loop_run");
    library.bind(c.main_loop_quit, "g_main_loop_quit");
    library.bind(c.main_loop_unref, "g_main_loop_unref");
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

// The shared service proxy with a session for secrets; null when the
// keyring cannot be reached.
struct ServiceRelease {
  void operator()(SecretService* service) const noexcept { libsecret().object_unref(service); }
};
using Service = std::unique_ptr<SecretService, ServiceRelease>;

Service connectedService() {
  ErrorSlot error;
  return Service(libsecret().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
}

struct PathsRelease {
  void operator()(gchar** paths) const noexcept { libsecret().strfreev(paths); }
};
using Paths = std::unique_ptr<gchar*, PathsRelease>;

bool empty(const Paths& paths) noexcept { return paths == nullptr || paths.get()[0] == nullptr; }

// The item's objects, those that can be read and those behind a lock, and
// the service that found them; nothing is unlocked. Absent when the
// keyring could not be asked.
struct FoundItem {
  Service service;
  Paths unlocked;
  Paths locked;
};

std::optional<FoundItem> findItem(const KeyringItemKey& key) {
  FoundItem found{connectedService(), nullptr, nullptr};
  if (!found.service) return std::nullopt;
  ErrorSlot error;
  const Attributes attributes = attributesOf(key);
  gchar** open = nullptr;
  gchar** closed = nullptr;
  const gboolean searched = libsecret().search_for_dbus_paths_sync(found.service.get(), &kSchema, attributes.get(),
                                                                   nullptr, &open, &closed, error.out());
  found.unlocked.reset(open);
  found.locked.reset(closed);
  if (!searched || error.failed()) return std::nullopt;
  return found;
}

// The default collection's object path when it is locked; empty when it is
// unlocked or there is none; absent when the keyring could not be asked.
std::optional<std::string> lockedDefaultCollection(SecretService* service) {
  const Secret& calls = libsecret();
  ErrorSlot error;
  SecretCollection* collection =
      calls.collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out());
  std::optional<std::string> path;
  if (!error.failed()) path.emplace();
  if (collection == nullptr) return path;
  if (path && calls.collection_get_locked(collection)) {
    // A SecretCollection is a GDBusProxy (see unlockObjects).
    const gchar* objectPath = calls.proxy_get_object_path(reinterpret_cast<GDBusProxy*>(collection));
    if (objectPath != nullptr) path = objectPath;
  }
  calls.object_unref(collection);
  return path;
}

// What a search that found nothing means. A keyring read back from its
// file and not unlocked since (a login that did not unlock it) may know its
// locked items only by hashed attributes and without their schema
// (gnome-keyring does), or not at all, so no search finds the item: behind
// the default collection's lock, where add() puts it, nothing found is
// locked. The lock of another collection is no such sign, nor is a keyring
// without a default collection, so that a user who never saved the item
// still hears that there is none.
KeyringStatus unseen(SecretService* service) {
  const std::optional<std::string> lockedPath = lockedDefaultCollection(service);
  if (!lockedPath) return KeyringStatus::failure;
  return lockedPath->empty() ? KeyringStatus::itemNotFound : KeyringStatus::locked;
}

// The Secret Service's Unlock of `paths`, through the prompt it answers
// with (the keyring's own password prompt), waited for until the user
// answers it: true once unlocked, false when dismissed or failed. Spoken
// over GDBus rather than through libsecret's unlock, whose prompt object
// leaks a little at every prompt (libsecret 0.20).
bool unlockObjects(SecretService* service, gchar** paths) {
  const Secret& calls = libsecret();
  // A SecretService is a GDBusProxy; the casting macros would call into
  // GLib's type system, which is not linked.
  GDBusConnection* connection = calls.proxy_get_connection(reinterpret_cast<GDBusProxy*>(service));
  const char* const kName = "org.freedesktop.secrets";
  ErrorSlot error;
  GVariant* reply = calls.connection_call_sync(
      connection, kName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Unlock",
      calls.variant_new("(^ao)", paths), reinterpret_cast<const GVariantType*>("(aoo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
  if (reply == nullptr || error.failed()) return false;
  gchar** unlocked = nullptr;
  const gchar* promptPath = nullptr;
  calls.variant_get(reply, "(^ao&o)", &unlocked, &promptPath);
  const Paths unlockedPaths(unlocked);
  const std::string prompt = promptPath != nullptr ? promptPath : "/";
  calls.variant_unref(reply);
  if (prompt == "/") return !empty(unlockedPaths);

  // The prompt's Completed is heard on a main context of this call's own,
  // subscribed before the prompt is shown so that no answer is missed.
  struct Wait {
    GMainLoop* loop = nullptr;
    bool completed = false;
    bool dismissed = true;
  } wait;
  GMainContext* context = calls.main_context_new();
  calls.main_context_push_thread_default(context);
  wait.loop = calls.main_loop_new(context, FALSE);
  const guint subscription = calls.signal_subscribe(
      connection, kName, "org.freedesktop.Secret.Prompt", "Completed", prompt.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
        auto* waiting = static_cast<Wait*>(data);
        gboolean dismissed = TRUE;
        GVariant* result = nullptr;
        libsecret().variant_get(parameters, "(bv)", &dismissed, &result);
        if (result != nullptr) libsecret().variant_unref(result);
        waiting->completed = true;
        waiting->dismissed = dismissed;
        libsecret().main_loop_quit(waiting->loop);
      },
      &wait, nullptr);
  ErrorSlot promptError;
  GVariant* shown = calls.connection_call_sync(connection, kName, prompt.c_str(), "org.freedesktop.Secret.Prompt",
                                               "Prompt", calls.variant_new("(s)", ""), nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, promptError.out());
  if (shown != nullptr) calls.variant_unref(shown);
  if (!promptError.failed()) calls.main_loop_run(wait.loop);
  calls.signal_unsubscribe(connection, subscription);
  calls.main_loop_unref(wait.loop);
  calls.main_context_pop_thread_default(context);
  calls.main_context_unref(context);
  return wait.completed && !wait.dismissed;
}

// Names or values with a NUL would be cut short by the C attribute table and
// could address another item.
bool addressable(const KeyringItemKey& key) noexcept {
  return key.service.find('\0') == std::string::npos && key.account.find('\0') == std::string::npos;
}

}  // namespace

KeyringStatus SecretServiceKeyring::copy(const KeyringItemKey& key, std::string& secret) {
  if (!addressable(key) || libraryProblem()) return KeyringStatus::failure;
  std::lock_guard<std::mutex> guard(lock_);
  const std::optional<FoundItem> found = findItem(key);
  if (!found) return KeyringStatus::failure;
  if (empty(found->unlocked)) return empty(found->locked) ? unseen(found->service.get()) : KeyringStatus::locked;
  ErrorSlot error;
  SecretValue* value = libsecret().get_secret_for_dbus_path_sync(found->service.get(), found->unlocked.get()[0],
                                                                 nullptr, error.out());
  if (error.failed()) {
    if (value != nullptr) libsecret().value_unref(value);
    return KeyringStatus::failure;
  }
  // Deleted between the search and the read.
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

KeyringStatus SecretServiceKeyring::unlock(const KeyringItemKey& key) {
  if (!addressable(key) || libraryProblem()) return KeyringStatus::failure;
  std::lock_guard<std::mutex> guard(lock_);
  std::optional<FoundItem> found = findItem(key);
  if (!found) return KeyringStatus::failure;
  if (empty(found->locked) && empty(found->unlocked)) {
    // Nothing seen: the item may be behind the default collection's lock
    // (see unseen()). That collection is unlocked, then looked in again.
    std::optional<std::string> lockedPath = lockedDefaultCollection(found->service.get());
    if (!lockedPath) return KeyringStatus::failure;
    if (lockedPath->empty()) return KeyringStatus::itemNotFound;
    gchar* collection[] = {lockedPath->data(), nullptr};
    if (!unlockObjects(found->service.get(), collection)) return KeyringStatus::failure;
    found = findItem(key);
    if (!found) return KeyringStatus::failure;
  }
  if (empty(found->locked)) return empty(found->unlocked) ? KeyringStatus::itemNotFound : KeyringStatus::success;
  return unlockObjects(found->service.get(), found->locked.get()) ? KeyringStatus::success : KeyringStatus::failure;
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

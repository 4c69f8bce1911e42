// The Secret Service backend, through libsecret. Nothing here unlocks a
// collection or answers a prompt: a keyring that is locked, or that would
// have to ask the person, counts as no keyring at all.
#include "device/security/KeychainStore.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>

namespace pavo::device {

namespace keychain_secret {

// Bounds each of the two calls in `keyringAnswers` separately, so a slow keyring can hold the
// probe for about 3 seconds: 1500 ms for the alias and 1500 ms for the lock state.
constexpr int kCheckTimeoutMs = 1500;
// Set as the default time-out on the service, collection and item proxies, each of which keeps its
// own.
constexpr int kCallTimeoutMs = 5000;

// Built once and kept for the life of the process. The zeroed `SecretSchema{}` matters: libsecret
// reads the attributes up to the first null name, which here is the third entry. With
// `SECRET_SCHEMA_NONE` the schema name takes part in matching too, so renaming it would make items
// already stored impossible to find.
const SecretSchema *schema() {
    static const SecretSchema s = [] {
        SecretSchema out{};
        out.name = "org.pavo.player.GenericPassword";
        out.flags = SECRET_SCHEMA_NONE;
        out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        out.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return out;
    }();
    return &s;
}

// The lookup table for one item, used both to search and to create. Keys and values are all
// duplicated because the table frees them with `g_free`; inserting a literal directly would free
// static memory. It must outlive the call it is passed to.
struct Attributes {
    GHashTable *table;
    Attributes(const std::string &service, const std::string &account)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
        g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
        g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
};

// Resetting to null lets the same variable go to another GLib call, which expects an empty error
// on entry. A null error is fine.
void clear(GError *&error) {
    if (error) g_error_free(error);
    error = nullptr;
}

// The default collection's object path when a running keyring answers on the
// session bus within the time-out and that collection is unlocked. Never
// starts a keyring and never prompts.
bool keyringAnswers() {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false; // no bus, and no autolaunch either
    GError *error = nullptr;
    // A private connection rather than the shared session one, so it can be closed at the end
    // without cutting off other users of the bus.
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        clear(error);
        return false;
    }
    bool answers = false;
    GVariant *alias = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kCheckTimeoutMs, nullptr, &error);
    if (alias) {
        const char *path = nullptr;
        // `&o` borrows the string from `alias`, so `alias` is released only after the second call
        // has used the path.
        g_variant_get(alias, "(&o)", &path);
        // The service answers "/" when no collection carries the alias, which counts as no
        // keyring.
        if (path && std::string(path) != "/") {
            GVariant *locked = g_dbus_connection_call_sync(
                bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCheckTimeoutMs, nullptr, &error);
            if (locked) {
                GVariant *value = nullptr;
                g_variant_get(locked, "(v)", &value);
                // The type is checked first because the property arrives as a variant of unknown
                // content. `Locked` = false gives true here; `Locked` = true, another type or a
                // failed call leaves the answer false.
                answers = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                          !g_variant_get_boolean(value);
                if (value) g_variant_unref(value);
                g_variant_unref(locked);
            }
        }
        g_variant_unref(alias);
    }
    // One clear is enough for both calls, since the second runs only when the first succeeded and
    // left the error empty.
    clear(error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return answers;
}

// Every operation takes the mutex and then goes through `find`, which sets the status on each
// path, so callers may leave it uninitialised. Holding the mutex across search and change keeps
// two threads on this store from both finding nothing and both creating the item.
class SecretServiceStore : public KeychainStore {
  public:
    // Takes over the caller's references without adding its own; the destructor releases them.
    SecretServiceStore(SecretService *service, SecretCollection *collection)
        : service_(service), collection_(collection) {}
    ~SecretServiceStore() override {
        g_object_unref(collection_);
        g_object_unref(service_);
    }
    const char *kind() const override { return "secret-service"; }
    std::string location() const override { return "the session's Secret Service"; }

    KeychainStatus copy(const std::string &service, const std::string &account,
                        std::string &secret) override {
        std::lock_guard guard(lock_);
        KeychainStatus status;
        SecretItem *item = find(service, account, status);
        if (!item) return status;
        SecretValue *value = secret_item_get_secret(item);
        if (value) {
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            // Copied by length, so a secret containing zero bytes comes back whole.
            secret.assign(bytes, length);
            secret_value_unref(value);
            status = KeychainStatus::success;
        } else {
            status = KeychainStatus::failed;
        }
        g_object_unref(item);
        return status;
    }

    KeychainStatus add(const std::string &service, const std::string &account,
                       const std::string &secret) override {
        std::lock_guard guard(lock_);
        KeychainStatus status;
        if (SecretItem *item = find(service, account, status)) {
            g_object_unref(item);
            return KeychainStatus::duplicateItem;
        }
        // Only a clear "not found" allows creation; a failed search might hide an existing item.
        // The lock is looked at again because the collection may have been locked since the store
        // was made.
        if (status != KeychainStatus::itemNotFound || secret_collection_get_locked(collection_))
            return KeychainStatus::failed;
        Attributes attributes(service, account);
        SecretValue *value =
            secret_value_new(secret.data(), gssize(secret.size()), "application/octet-stream");
        // Only a display name: `find` matches on the attributes, never on this text.
        std::string label = "pavo-player " + service + " " + account;
        GError *error = nullptr;
        SecretItem *made = secret_item_create_sync(collection_, schema(), attributes.table, label.c_str(),
                                                   value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
        secret_value_unref(value);
        clear(error);
        if (!made) return KeychainStatus::failed;
        g_object_unref(made);
        return KeychainStatus::success;
    }

    KeychainStatus update(const std::string &service, const std::string &account,
                          const std::string &secret) override {
        std::lock_guard guard(lock_);
        KeychainStatus status;
        SecretItem *item = find(service, account, status);
        if (!item) return status;
        SecretValue *value =
            secret_value_new(secret.data(), gssize(secret.size()), "application/octet-stream");
        GError *error = nullptr;
        // Changes the secret in place, so the item keeps its label and attributes.
        bool ok = secret_item_set_secret_sync(item, value, nullptr, &error);
        secret_value_unref(value);
        clear(error);
        g_object_unref(item);
        return ok ? KeychainStatus::success : KeychainStatus::failed;
    }

    KeychainStatus remove(const std::string &service, const std::string &account) override {
        std::lock_guard guard(lock_);
        KeychainStatus status;
        SecretItem *item = find(service, account, status);
        if (!item) return status;
        GError *error = nullptr;
        bool ok = secret_item_delete_sync(item, nullptr, &error);
        clear(error);
        g_object_unref(item);
        return ok ? KeychainStatus::success : KeychainStatus::failed;
    }

  private:
    // The account's item with its secret loaded, or nullptr with why. A
    // locked item is a failure, never a prompt.
    SecretItem *find(const std::string &service, const std::string &account, KeychainStatus &status) {
        Attributes attributes(service, account);
        GError *error = nullptr;
        // Without the "all" flag at most one match is returned, and without the unlock flag a
        // locked item comes back still locked. The search is not limited to `collection_`, so
        // `add` also reports a duplicate for an item in another collection.
        GList *items = secret_service_search_sync(service_, schema(), attributes.table,
                                                  SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
        if (error) {
            clear(error);
            g_list_free_full(items, g_object_unref);
            status = KeychainStatus::failed;
            return nullptr;
        }
        if (!items) {
            status = KeychainStatus::itemNotFound;
            return nullptr;
        }
        // The extra reference keeps the item alive when the list and its references are freed on
        // the next line.
        auto *item = static_cast<SecretItem *>(g_object_ref(items->data));
        g_list_free_full(items, g_object_unref);
        if (secret_item_get_locked(item)) {
            g_object_unref(item);
            status = KeychainStatus::failed;
            return nullptr;
        }
        g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(item), kCallTimeoutMs);
        status = KeychainStatus::success;
        return item;
    }

    std::mutex lock_;
    SecretService *service_;
    SecretCollection *collection_;
};

} // namespace keychain_secret

// Returns nullptr whenever the keyring can't be used silently. The probe comes first so libsecret
// is contacted only after a keyring has answered within the short time-out.
std::unique_ptr<KeychainStore> makeSecretServiceKeychainStore() {
    if (!keychain_secret::keyringAnswers()) return nullptr;
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    keychain_secret::clear(error);
    if (!service) return nullptr;
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), keychain_secret::kCallTimeoutMs);
    SecretCollection *collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    keychain_secret::clear(error);
    // Checked again through libsecret's own view, as the probe's answer may be out of date by now.
    if (!collection || secret_collection_get_locked(collection)) {
        if (collection) g_object_unref(collection);
        g_object_unref(service);
        return nullptr;
    }
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(collection), keychain_secret::kCallTimeoutMs);
    // Both references pass to the store, so nothing is released here.
    return std::make_unique<keychain_secret::SecretServiceStore>(service, collection);
}

} // namespace pavo::device

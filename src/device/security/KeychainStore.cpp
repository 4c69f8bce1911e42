/*
 * Chooses the process's one keychain store on first use and hands it out by reference. One mutex
 * guards a function-local pointer: while that is empty, keychainStore() picks a backend, Secret
 * Service before file, and migrates the old file before any caller gets the store.
 * setKeychainStore() swaps the pointer under the same mutex and destroys the previous store, so a
 * reference must not be kept across it.
 */
#include "device/security/KeychainStore.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSFileManager.h"

#include <cstdio>
#include <mutex>

namespace pavo::device {

namespace keychain_store {

std::mutex &lock() {
    static std::mutex m;
    return m;
}
std::unique_ptr<KeychainStore> &current() {
    static std::unique_ptr<KeychainStore> store;
    return store;
}

std::unique_ptr<KeychainStore> choose() {
    if (auto store = makeSecretServiceKeychainStore()) return store;
    auto store = makeFileKeychainStore(NSFileManager::dataFolderPath() + "/keychain");
    // The flag lasts for the process, so choosing again after a reset does not repeat the warning.
    static std::once_flag warned;
    std::call_once(warned, [&] {
        std::fprintf(
            stderr,
            "pavo-player: warning: no keyring answers on the session bus; keychain items are kept in "
            "%s, and their secrets are not encrypted\n",
            store->location().c_str());
    });
    return store;
}

} // namespace keychain_store

KeychainStore &keychainStore() {
    std::lock_guard guard(keychain_store::lock());
    auto &store = keychain_store::current();
    if (!store) {
        store = keychain_store::choose();
        // The REST client's credentials lived in one file of the data folder.
        migrateKeychainFile(NSFileManager::dataFolderPath() + "/Keychain.plist", *store);
    }
    return *store;
}

void setKeychainStore(std::unique_ptr<KeychainStore> store) {
    std::lock_guard guard(keychain_store::lock());
    keychain_store::current() = std::move(store);
}

bool storeKeychainItem(const std::string &service, const std::string &account, const std::string &secret) {
    KeychainStore &store = keychainStore();
    KeychainStatus status = store.update(service, account, secret);
    // Only a missing item leads to an add; any other failed update is the result.
    if (status == KeychainStatus::itemNotFound) status = store.add(service, account, secret);
    return status == KeychainStatus::success;
}

} // namespace pavo::device

/*
 * Carries secrets between NSData and the keychain store's strings. Each failure of the store,
 * whatever its status, comes back as null or false, so a caller cannot tell a missing item from
 * one that could not be read.
 */
#include "rest/PAVOKeychain.h"

#include "device/security/KeychainStore.h"

#include <string>

namespace pavo::rest {

Keychain &Keychain::shared() {
    static Keychain chain;
    return chain;
}

Ref<NSData> Keychain::find(NSString *service, NSString *account) {
    if (!service || !account) return nullptr;
    std::string secret;
    if (device::keychainStore().copy(service->utf8(), account->utf8(), secret) !=
        device::KeychainStatus::success)
        return nullptr;
    return NSData::fromBytes(secret);
}

bool Keychain::store(NSString *service, NSString *account, NSData *secret) {
    if (!service || !account || !secret) return false;
    // The length is passed explicitly, so a secret holding zero bytes is kept whole.
    return device::storeKeychainItem(
        service->utf8(), account->utf8(),
        std::string(reinterpret_cast<const char *>(secret->bytes()), secret->length()));
}

bool Keychain::remove(NSString *service, NSString *account) {
    if (!service || !account) return false;
    return device::keychainStore().remove(service->utf8(), account->utf8()) ==
           device::KeychainStatus::success;
}

} // namespace pavo::rest

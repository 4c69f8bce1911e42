// The REST client's credentials (OAuth tokens) in the player's one keychain
// (`pavo::device::KeychainStore`), by service and account. Values are never
// logged.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"

namespace pavo::rest {

class Keychain {
  public:
    static Keychain &shared();

    Ref<NSData> find(NSString *service, NSString *account);
    // Adds the item or replaces its value.
    bool store(NSString *service, NSString *account, NSData *secret);
    // YES when an item was there and is gone.
    bool remove(NSString *service, NSString *account);
};

} // namespace pavo::rest

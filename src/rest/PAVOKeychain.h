// The keychain stand-in: generic passwords by service and account, kept in
// one property-list file in the data folder ("Keychain.plist"), readable and
// writable only by the player's user (mode 0600). Every write replaces the
// file whole (a temporary file beside it, renamed over it), so a failed
// write leaves the stored items as they were. Values are never logged.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"

#include <string>

namespace pavo::rest {

class Keychain {
  public:
    // The file in the data folder of the process.
    static Keychain &shared();
    // A keychain over another file (tests).
    explicit Keychain(std::string path) : path_(std::move(path)) {}

    Ref<NSData> find(NSString *service, NSString *account);
    bool store(NSString *service, NSString *account, NSData *secret);
    // YES when an item was there and is gone.
    bool remove(NSString *service, NSString *account);
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

} // namespace pavo::rest

// The player's one keychain: generic-password items by service and account,
// for scripts (`PAVOKeychain`) and the REST client's credentials alike.
//
// Two backends sit behind one interface: the session's Secret Service
// (through libsecret) when a keyring answers, unlocked, on the session bus,
// checked once with a short time-out and never prompting; otherwise a file
// in a private folder of the data folder (folder 0700, file 0600), whose
// secrets are not encrypted, which a warning on stderr says once. Secrets
// never reach a log line or an error text.
#pragma once

#include <memory>
#include <string>

namespace pavo::device {

enum class KeychainStatus { success, itemNotFound, duplicateItem, failed };

class KeychainStore {
  public:
    virtual ~KeychainStore() = default;
    // "secret-service" or "file".
    virtual const char *kind() const = 0;
    // Where the items are, for the one warning and for tests.
    virtual std::string location() const = 0;
    virtual KeychainStatus copy(const std::string &service, const std::string &account,
                                std::string &secret) = 0;
    // Fails with duplicateItem when the account already has an item.
    virtual KeychainStatus add(const std::string &service, const std::string &account,
                               const std::string &secret) = 0;
    // Fails with itemNotFound when the account has no item.
    virtual KeychainStatus update(const std::string &service, const std::string &account,
                                  const std::string &secret) = 0;
    virtual KeychainStatus remove(const std::string &service, const std::string &account) = 0;
};

// Items in `folder`/Keychain.plist; the folder is made 0700 and must be the
// user's own (not a link), else every call fails.
std::unique_ptr<KeychainStore> makeFileKeychainStore(std::string folder);
// The session bus's Secret Service, or nullptr when no keyring answers
// within the time-out, it has no default collection, or that is locked.
std::unique_ptr<KeychainStore> makeSecretServiceKeychainStore();

// The process's store, chosen on first use; an old "Keychain.plist" of the
// data folder is moved into it then (and removed once every item moved).
KeychainStore &keychainStore();
// Tests: use this store from now on (nullptr: choose again on next use).
void setKeychainStore(std::unique_ptr<KeychainStore> store);

// Adds the item, or replaces the value of the one there.
bool storeKeychainItem(const std::string &service, const std::string &account, const std::string &secret);

// Moves the items of an old keychain file into `store`; true when the file
// is gone afterwards (or was never there).
bool migrateKeychainFile(const std::string &path, KeychainStore &store);

} // namespace pavo::device

// The file backend: one property list (service → account → data), written
// whole each time (a temporary file beside it renamed over it), so a failed
// write leaves the items as they were.
#include "device/security/KeychainStore.h"

#include "platform/foundation/FileText.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/foundation/NSString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <mutex>

namespace pavo::device {

namespace keychain_file {

constexpr size_t kMaxFileBytes = size_t(16) << 20;

// The items, or nil when the file is there but cannot be read as items (so
// nothing overwrites a file we do not understand). No file: empty.
Ref<NSMutableDictionary> readItems(const std::string &path) {
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? out : nullptr;
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, size_t(n));
        if (text.size() > kMaxFileBytes) break;
    }
    ::close(fd);
    if (n < 0 || text.size() > kMaxFileBytes) return nullptr;
    if (text.empty()) return out;
    Ref<NSObject> plist =
        NSPropertyListSerialization::propertyListWithData_options(NSData::fromBytes(text).get(), 0);
    auto *top = pavo::objc::cast<NSDictionary>(plist.get());
    if (!top) return nullptr;
    top->enumerateKeysAndObjectsUsingBlock([&](NSObject *key, NSObject *value, BOOL *) {
        if (auto *accounts = pavo::objc::cast<NSDictionary>(value))
            out->setObject_forKey(NSMutableDictionary::dictionaryWithDictionary(accounts), key);
    });
    return out;
}

bool writeItems(const std::string &path, NSDictionary *items) {
    Ref<NSData> data =
        NSPropertyListSerialization::dataWithPropertyList_format(items, NSPropertyListBinaryFormat_v1_0);
    if (!data) return false;
    std::string error;
    return foundation::writeFileAtomically(path, std::string_view(reinterpret_cast<const char *>(data->bytes()), data->length()), error, 0600);
}

// Makes the folder when missing; true when it is a real folder of ours that
// no one else can enter.
bool privateFolder(const std::string &folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

Ref<NSString> text(const std::string &s) {
    return NSString::fromUTF8(s);
}

class FileStore : public KeychainStore {
  public:
    explicit FileStore(std::string folder) : folder_(std::move(folder)), path_(folder_ + "/Keychain.plist") {}
    const char *kind() const override { return "file"; }
    std::string location() const override { return path_; }

    KeychainStatus copy(const std::string &service, const std::string &account,
                        std::string &secret) override {
        std::lock_guard guard(lock_);
        Ref<NSMutableDictionary> items = load();
        if (!items) return KeychainStatus::failed;
        NSData *value = find(items.get(), service, account);
        if (!value) return KeychainStatus::itemNotFound;
        secret.assign(reinterpret_cast<const char *>(value->bytes()), value->length());
        return KeychainStatus::success;
    }
    KeychainStatus add(const std::string &service, const std::string &account,
                       const std::string &secret) override {
        return put(service, account, secret, false);
    }
    KeychainStatus update(const std::string &service, const std::string &account,
                          const std::string &secret) override {
        return put(service, account, secret, true);
    }
    KeychainStatus remove(const std::string &service, const std::string &account) override {
        std::lock_guard guard(lock_);
        Ref<NSMutableDictionary> items = load();
        if (!items) return KeychainStatus::failed;
        if (!find(items.get(), service, account)) return KeychainStatus::itemNotFound;
        auto *old = pavo::objc::cast<NSDictionary>(items->objectForKey(text(service).get()));
        Ref<NSMutableDictionary> accounts = NSMutableDictionary::dictionaryWithDictionary(old);
        accounts->removeObjectForKey(text(account).get());
        if (accounts->count())
            items->setObject_forKey(accounts, text(service));
        else
            items->removeObjectForKey(text(service).get());
        return writeItems(path_, items.get()) ? KeychainStatus::success : KeychainStatus::failed;
    }

  private:
    Ref<NSMutableDictionary> load() {
        if (!privateFolder(folder_)) return nullptr;
        return readItems(path_);
    }
    static NSData *find(NSMutableDictionary *items, const std::string &service, const std::string &account) {
        auto *accounts = pavo::objc::cast<NSDictionary>(items->objectForKey(text(service).get()));
        return accounts ? pavo::objc::cast<NSData>(accounts->objectForKey(text(account).get())) : nullptr;
    }
    KeychainStatus put(const std::string &service, const std::string &account, const std::string &secret,
                       bool replace) {
        std::lock_guard guard(lock_);
        Ref<NSMutableDictionary> items = load();
        if (!items) return KeychainStatus::failed;
        bool there = find(items.get(), service, account) != nullptr;
        if (there && !replace) return KeychainStatus::duplicateItem;
        if (!there && replace) return KeychainStatus::itemNotFound;
        auto *old = pavo::objc::cast<NSDictionary>(items->objectForKey(text(service).get()));
        Ref<NSMutableDictionary> accounts =
            old ? NSMutableDictionary::dictionaryWithDictionary(old) : NSMutableDictionary::dictionary();
        accounts->setObject_forKey(NSData::fromBytes(secret), text(account));
        items->setObject_forKey(accounts, text(service));
        return writeItems(path_, items.get()) ? KeychainStatus::success : KeychainStatus::failed;
    }

    std::mutex lock_;
    std::string folder_, path_;
};

} // namespace keychain_file

std::unique_ptr<KeychainStore> makeFileKeychainStore(std::string folder) {
    return std::make_unique<keychain_file::FileStore>(std::move(folder));
}

bool migrateKeychainFile(const std::string &path, KeychainStore &store) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    Ref<NSMutableDictionary> items = keychain_file::readItems(path);
    if (!items) return false;
    bool all = true;
    items->enumerateKeysAndObjectsUsingBlock([&](NSObject *serviceKey, NSObject *value, BOOL *) {
        auto *service = pavo::objc::cast<NSString>(serviceKey);
        auto *accounts = pavo::objc::cast<NSDictionary>(value);
        if (!service || !accounts) return;
        accounts->enumerateKeysAndObjectsUsingBlock([&](NSObject *accountKey, NSObject *secretValue, BOOL *) {
            auto *account = pavo::objc::cast<NSString>(accountKey);
            auto *secret = pavo::objc::cast<NSData>(secretValue);
            if (!account || !secret) return;
            std::string bytes(reinterpret_cast<const char *>(secret->bytes()), secret->length());
            // An item already in the store is newer than the old file's.
            std::string existing;
            KeychainStatus there = store.copy(service->utf8(), account->utf8(), existing);
            if (there == KeychainStatus::success) return;
            if (store.add(service->utf8(), account->utf8(), bytes) != KeychainStatus::success) all = false;
        });
    });
    return all && ::unlink(path.c_str()) == 0;
}

} // namespace pavo::device

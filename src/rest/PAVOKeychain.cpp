#include "rest/PAVOKeychain.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSPropertyListSerialization.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace pavo::rest {

namespace {
std::mutex &keychainLock() {
    static std::mutex m;
    return m;
}
constexpr size_t kMaxFileBytes = size_t(16) << 20;

// The items: service → account → secret. A file that cannot be read counts as empty.
Ref<NSMutableDictionary> readItems(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    std::string text = bytes.str();
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    if (text.empty() || text.size() > kMaxFileBytes) return out;
    Ref<NSObject> plist =
        NSPropertyListSerialization::propertyListWithData_options(NSData::fromBytes(text).get(), 0);
    auto *top = pavo::objc::cast<NSDictionary>(plist.get());
    if (!top) return out;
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
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    const uint8_t *p = data->bytes();
    size_t left = data->length();
    while (left) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
} // namespace

Keychain &Keychain::shared() {
    static Keychain chain(NSFileManager::dataFolderPath() + "/Keychain.plist");
    return chain;
}

Ref<NSData> Keychain::find(NSString *service, NSString *account) {
    if (!service || !account) return nullptr;
    std::lock_guard guard(keychainLock());
    Ref<NSMutableDictionary> items = readItems(path_);
    auto *accounts = pavo::objc::cast<NSDictionary>(items->objectForKey(service));
    auto *secret = accounts ? pavo::objc::cast<NSData>(accounts->objectForKey(account)) : nullptr;
    return Ref<NSData>(secret);
}

bool Keychain::store(NSString *service, NSString *account, NSData *secret) {
    if (!service || !account || !secret) return false;
    std::lock_guard guard(keychainLock());
    Ref<NSMutableDictionary> items = readItems(path_);
    auto *old = pavo::objc::cast<NSDictionary>(items->objectForKey(service));
    Ref<NSMutableDictionary> accounts =
        old ? NSMutableDictionary::dictionaryWithDictionary(old) : NSMutableDictionary::dictionary();
    accounts->setObject_forKey(secret, account);
    items->setObject_forKey(accounts, service);
    return writeItems(path_, items.get());
}

bool Keychain::remove(NSString *service, NSString *account) {
    if (!service || !account) return false;
    std::lock_guard guard(keychainLock());
    Ref<NSMutableDictionary> items = readItems(path_);
    auto *old = pavo::objc::cast<NSDictionary>(items->objectForKey(service));
    if (!old || !old->objectForKey(account)) return false;
    Ref<NSMutableDictionary> accounts = NSMutableDictionary::dictionaryWithDictionary(old);
    accounts->removeObjectForKey(account);
    items->setObject_forKey(accounts, service);
    return writeItems(path_, items.get());
}

} // namespace pavo::rest

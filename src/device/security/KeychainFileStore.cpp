// The file backend: one property list (service → account → data), written
// whole each time (a temporary file of a name of its own beside it, renamed
// over it), so a failed write leaves the items as they were. Every
// read-modify-write holds an exclusive lock on a lock file beside it, which
// holds between processes too: two players on one data folder lose nothing.
// Top-level values of another shape (not a dictionary of accounts) are kept
// as they are and never replaced.
#include "device/security/KeychainStore.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/foundation/NSString.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>

namespace pavo::device {

namespace keychain_file {

constexpr size_t kMaxFileBytes = size_t(16) << 20;

// The top-level dictionary as it is on disk, or nil when the file is there
// but cannot be read as one (so nothing overwrites a file we do not
// understand). No file: empty.
Ref<NSMutableDictionary> readItems(const std::string &path) {
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? out : nullptr;
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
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
    return NSMutableDictionary::dictionaryWithDictionary(top);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// Written to a temporary file of its own name (never one another writer may
// be using), synced, then renamed over the file.
bool writeItems(const std::string &path, NSDictionary *items) {
    Ref<NSData> data =
        NSPropertyListSerialization::dataWithPropertyList_format(items, NSPropertyListBinaryFormat_v1_0);
    if (!data) return false;
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%d.%u.%016llx", int(::getpid()), counter++,
                      (unsigned long long)random());
        temp = path + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = writeAll(fd, data->view()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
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

// An flock on the lock file beside the items for as long as it lives; the
// lock file itself is never replaced, so every process locks the same one.
class FileLock {
  public:
    FileLock(const std::string &path, int kind) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, kind) != 0) {
            if (errno == EINTR) continue;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_); // releases the lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

class FileStore : public KeychainStore {
  public:
    explicit FileStore(std::string folder)
        : folder_(std::move(folder)), path_(folder_ + "/Keychain.plist"),
          lockPath_(folder_ + "/Keychain.lock") {}
    const char *kind() const override { return "file"; }
    std::string location() const override { return path_; }

    KeychainStatus copy(const std::string &service, const std::string &account,
                        std::string &secret) override {
        std::lock_guard guard(lock_);
        if (!privateFolder(folder_)) return KeychainStatus::failed;
        FileLock fileLock(lockPath_, LOCK_SH);
        if (!fileLock.held()) return KeychainStatus::failed;
        Ref<NSMutableDictionary> items = readItems(path_);
        if (!items) return KeychainStatus::failed;
        NSObject *value = find(items.get(), service, account);
        auto *data = pavo::objc::cast<NSData>(value);
        if (!data) return KeychainStatus::itemNotFound;
        secret.assign(reinterpret_cast<const char *>(data->bytes()), data->length());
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
        return change([&](NSMutableDictionary *items) {
            NSObject *value = find(items, service, account);
            if (!pavo::objc::cast<NSData>(value)) return KeychainStatus::itemNotFound;
            auto *old = pavo::objc::cast<NSDictionary>(items->objectForKey(text(service).get()));
            Ref<NSMutableDictionary> accounts = NSMutableDictionary::dictionaryWithDictionary(old);
            accounts->removeObjectForKey(text(account).get());
            if (accounts->count())
                items->setObject_forKey(accounts, text(service));
            else
                items->removeObjectForKey(text(service).get());
            return KeychainStatus::success;
        });
    }

  private:
    // The account's value, of whatever kind it is; nil when there is none.
    static NSObject *find(NSMutableDictionary *items, const std::string &service,
                          const std::string &account) {
        auto *accounts = pavo::objc::cast<NSDictionary>(items->objectForKey(text(service).get()));
        return accounts ? accounts->objectForKey(text(account).get()) : nullptr;
    }
    // Reads, changes and writes back the items under the lock; `edit`
    // answers success when there is something to write.
    template <class Edit> KeychainStatus change(Edit edit) {
        std::lock_guard guard(lock_);
        if (!privateFolder(folder_)) return KeychainStatus::failed;
        FileLock fileLock(lockPath_, LOCK_EX);
        if (!fileLock.held()) return KeychainStatus::failed;
        Ref<NSMutableDictionary> items = readItems(path_);
        if (!items) return KeychainStatus::failed;
        KeychainStatus status = edit(items.get());
        if (status != KeychainStatus::success) return status;
        return writeItems(path_, items.get()) ? KeychainStatus::success : KeychainStatus::failed;
    }
    KeychainStatus put(const std::string &service, const std::string &account, const std::string &secret,
                       bool replace) {
        return change([&](NSMutableDictionary *items) {
            NSObject *top = items->objectForKey(text(service).get());
            auto *old = pavo::objc::cast<NSDictionary>(top);
            // A value we do not understand is never replaced.
            if (top && !old) return KeychainStatus::failed;
            NSObject *value = find(items, service, account);
            if (value && !pavo::objc::cast<NSData>(value)) return KeychainStatus::failed;
            bool there = value != nullptr;
            if (there && !replace) return KeychainStatus::duplicateItem;
            if (!there && replace) return KeychainStatus::itemNotFound;
            Ref<NSMutableDictionary> accounts =
                old ? NSMutableDictionary::dictionaryWithDictionary(old) : NSMutableDictionary::dictionary();
            accounts->setObject_forKey(NSData::fromBytes(secret), text(account));
            items->setObject_forKey(accounts, text(service));
            return KeychainStatus::success;
        });
    }

    std::mutex lock_;
    std::string folder_, path_, lockPath_;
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
    // The old file goes only once every entry in it is in the store; anything
    // it holds that is not an item keeps it where it is.
    bool all = true;
    items->enumerateKeysAndObjectsUsingBlock([&](NSObject *serviceKey, NSObject *value, BOOL *) {
        auto *service = pavo::objc::cast<NSString>(serviceKey);
        auto *accounts = pavo::objc::cast<NSDictionary>(value);
        if (!service || !accounts) {
            all = false;
            return;
        }
        accounts->enumerateKeysAndObjectsUsingBlock([&](NSObject *accountKey, NSObject *secretValue, BOOL *) {
            auto *account = pavo::objc::cast<NSString>(accountKey);
            auto *secret = pavo::objc::cast<NSData>(secretValue);
            if (!account || !secret) {
                all = false;
                return;
            }
            std::string bytes(reinterpret_cast<const char *>(secret->bytes()), secret->length());
            // An item already in the store is newer than the old file's.
            std::string existing;
            KeychainStatus there = store.copy(service->utf8(), account->utf8(), existing);
            if (there == KeychainStatus::success) return;
            KeychainStatus added = store.add(service->utf8(), account->utf8(), bytes);
            if (added != KeychainStatus::success && added != KeychainStatus::duplicateItem) all = false;
        });
    });
    return all && ::unlink(path.c_str()) == 0;
}

} // namespace pavo::device

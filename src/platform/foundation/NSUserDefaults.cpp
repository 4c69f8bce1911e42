/*
 * Keeps settings by key in named suites, with one in-memory store per suite name backed by a
 * binary property list on disk. An NSUserDefaults object is a thin handle: initWithSuiteName
 * checks the name and takes the shared store from a process-wide registry, and reads and writes
 * then go to that store under its lock. The file is read on the first use that needs it, and a set
 * changes memory and then the disk. Callers from the object runtime enter through separate
 * functions that first compare the suite with the one a provider names.
 */
#include "platform/foundation/NSUserDefaults.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <filesystem>
#include <mutex>
#include <unordered_map>

PAVO_OBJC_REGISTER(NSUserDefaults)

namespace pavo::foundation {

// State shared by the NSUserDefaults objects of one suite. `lock` guards the fields after it;
// `name` is set before the store is handed out and is then read without the lock.
struct DefaultsStore {
    std::string name;
    std::mutex lock;
    bool loaded = false;
    bool lastWriteOK = true;
    Ref<NSMutableDictionary> values = NSMutableDictionary::dictionary();
    Ref<NSMutableDictionary> registered = NSMutableDictionary::dictionary();

    std::string file() const {
        return NSFileManager::pathForDirectory(NSLibraryDirectory) + "/Preferences/" + name + ".plist";
    }

    // Reads the file on first use; called with the lock held.
    void load() {
        // The flag is set before the read, so a file that fails is tried once and not again until
        // resetStandardUserDefaults clears it. A missing file leaves `values` empty.
        if (loaded) return;
        loaded = true;
        std::string path = file();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return;
        Ref<NSData> bytes = NSData::dataWithContentsOfFile(NSString::fromUTF8(path));
        // Mutable containers are asked for because the root has to be an NSMutableDictionary,
        // which later sets change in place. Another root, such as an array, fails the cast below
        // and counts as unreadable.
        Ref<NSObject> plist = bytes ? NSPropertyListSerialization::propertyListWithData_options_format_error(
                                          bytes, NSPropertyListMutableContainers, nullptr, nullptr)
                                    : nullptr;
        if (auto *d = dynamic_cast<NSMutableDictionary *>(plist.get())) {
            values = d;
            return;
        }
        // Keeps the old bytes, which the next save would otherwise replace. `values` is still an
        // empty dictionary at this point.
        std::filesystem::rename(path, path + ".unreadable", ec);
    }

    // Writes the values through; called with the lock held. Only the user
    // reads them: the folder is made 0700 first, then the file 0600.
    void save() {
        std::string path = file();
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::filesystem::create_directories(folder, ec);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
        Ref<NSData> bytes = NSPropertyListSerialization::dataWithPropertyList_format_options_error(
            values, NSPropertyListBinaryFormat_v1_0, 0, nullptr);
        // A failure to encode or to write leaves the change in memory and is reported through
        // synchronize, not to the caller of the setter.
        lastWriteOK =
            bytes && bytes->writeToFile_options_error(NSString::fromUTF8(path), NSDataWritingAtomic, nullptr);
        // Inside the 0700 folder nobody else reaches the file even before this.
        if (lastWriteOK)
            std::filesystem::permissions(
                path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                std::filesystem::perm_options::replace, ec);
    }
};

namespace {
// Registry of stores by suite name. Its lock covers the map, not what a store holds; where both
// locks are held, this one is taken first.
struct Stores {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<DefaultsStore>> byName;
};
Stores &stores() {
    static Stores *s = new Stores; // documented singleton
    return *s;
}

// The name becomes one path component, so it may not be "..", hold a slash or hold a NUL, which
// would end the path early in C calls. The length limit leaves room for suffixes: 199 bytes plus
// ".plist.unreadable" makes 216.
bool usableName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() < 200;
}

std::mutex &providerLock() {
    static std::mutex *m = new std::mutex; // documented singleton
    return *m;
}
std::function<Ref<NSString>()> &runtimeSuiteProvider() {
    static auto *p = new std::function<Ref<NSString>()>; // documented singleton
    return *p;
}

// The one suite a runtime caller may use, or "" for none.
std::string runtimeSuite() {
    std::function<Ref<NSString>()> provider;
    {
        // The provider is copied under the lock and called after its release, so one that itself
        // calls setRuntimeSuiteProvider does not deadlock.
        std::lock_guard guard(providerLock());
        provider = runtimeSuiteProvider();
    }
    Ref<NSString> name = provider ? provider() : nullptr;
    return name ? name->utf8() : std::string();
}

// Finds or creates the store for a name that the caller has already passed through usableName.
// Requests for one name share a store, so a change through one object shows in another. The disk
// is not touched here.
std::shared_ptr<DefaultsStore> storeNamed(const std::string &name) {
    Stores &s = stores();
    std::lock_guard guard(s.lock);
    auto &slot = s.byName[name];
    if (!slot) {
        slot = std::make_shared<DefaultsStore>();
        slot->name = name;
    }
    return slot;
}
} // namespace

} // namespace pavo::foundation

using pavo::foundation::DefaultsStore;

namespace {
// The runtime's ways in: each opens the confined suite or nothing.
Ref<NSUserDefaults> runtimeStandardUserDefaults() {
    const std::string name = pavo::foundation::runtimeSuite();
    if (name.empty()) return nullptr;
    return NSUserDefaults::alloc()->initWithSuiteName(NSString::fromUTF8(name));
}

bool isRuntimeSuite(NSString *suiteName) {
    const std::string name = pavo::foundation::runtimeSuite();
    return !name.empty() && suiteName && suiteName->utf8() == name;
}

} // namespace

// A nil name gives the confined suite here, whereas initWithSuiteName takes nil as "pavo-player".
// In the nil case the result is a newly allocated object, not the receiver.
Ref<NSUserDefaults> NSUserDefaults::runtimeInitWithSuiteName(NSString *suiteName) {
    if (!suiteName) return runtimeStandardUserDefaults();
    return isRuntimeSuite(suiteName) ? initWithSuiteName(suiteName) : nullptr;
}

void NSUserDefaults::runtimeRemovePersistentDomainForName(NSString *suiteName) {
    if (isRuntimeSuite(suiteName)) removePersistentDomainForName(suiteName);
}

void NSUserDefaults::setRuntimeSuiteProvider(std::function<Ref<NSString>()> provider) {
    std::lock_guard guard(pavo::foundation::providerLock());
    pavo::foundation::runtimeSuiteProvider() = std::move(provider);
}

// The suite operations are bound to their runtime forms; binding initWithSuiteName directly would
// let a script open other suites. persistentDomainForName, which reads whatever suite it is given,
// has no entry.
void NSUserDefaults::registerClass(pavo::objc::ClassBuilder<NSUserDefaults> &b) {
    b.method("objectForKey:", &NSUserDefaults::objectForKey)
        .method("setObject:forKey:", &NSUserDefaults::setObject_forKey)
        .method("removeObjectForKey:", &NSUserDefaults::removeObjectForKey)
        .method("stringForKey:", &NSUserDefaults::stringForKey)
        .method("integerForKey:", &NSUserDefaults::integerForKey)
        .method("doubleForKey:", &NSUserDefaults::doubleForKey)
        .method("boolForKey:", &NSUserDefaults::boolForKey)
        .method("setInteger:forKey:", &NSUserDefaults::setInteger_forKey)
        .method("setDouble:forKey:", &NSUserDefaults::setDouble_forKey)
        .method("setBool:forKey:", &NSUserDefaults::setBool_forKey)
        .method("registerDefaults:", &NSUserDefaults::registerDefaults)
        .method("dictionaryRepresentation", &NSUserDefaults::dictionaryRepresentation)
        .method("removePersistentDomainForName:", &NSUserDefaults::runtimeRemovePersistentDomainForName)
        .method("synchronize", &NSUserDefaults::synchronize)
        .method("initWithSuiteName:", &NSUserDefaults::runtimeInitWithSuiteName)
        .classMethod("standardUserDefaults", &runtimeStandardUserDefaults);
}

NSUserDefaults *NSUserDefaults::standardUserDefaults() {
    static NSUserDefaults *standard =
        alloc()->initWithSuiteName("pavo-player"_ns).leak(); // documented singleton
    return standard;
}

Ref<NSUserDefaults> NSUserDefaults::initWithSuiteName(NSString *suiteName) {
    std::string name = suiteName ? suiteName->utf8() : kStandardSuiteName;
    if (!pavo::foundation::usableName(name)) return nullptr;
    store_ = pavo::foundation::storeNamed(name);
    return Ref<NSUserDefaults>(this);
}

// Stores are emptied in place and stay in the registry, so objects already handed out keep working
// and read their file again on the next use. Taking the two locks here in the opposite order
// elsewhere could deadlock.
void NSUserDefaults::resetStandardUserDefaults() {
    auto &s = pavo::foundation::stores();
    std::lock_guard guard(s.lock);
    for (auto &[name, store] : s.byName) {
        std::lock_guard storeGuard(store->lock);
        store->loaded = false;
        store->values = NSMutableDictionary::dictionary();
        store->registered = NSMutableDictionary::dictionary();
    }
}

// Hands out a copy made under the lock, not the stored object itself. With 1 registered and 2
// stored the result is 2; once the stored key is removed it is 1 again.
Ref<NSObject> NSUserDefaults::objectForKey(NSString *key) const {
    if (!key || !store_) return nullptr;
    std::lock_guard guard(store_->lock);
    store_->load();
    if (NSObject *v = store_->values->objectForKey(key)) return v->copy();
    if (NSObject *v = store_->registered->objectForKey(key)) return v->copy();
    return nullptr;
}

// The check and the copy come before the lock, so a rejected value raises with no lock held. The
// copy detaches the store from later changes to a mutable string or container passed in.
void NSUserDefaults::setObject_forKey(NSObject *value, NSString *key) {
    if (!key || !store_) return;
    Ref<NSObject> stored;
    if (value) {
        if (!NSPropertyListSerialization::propertyList_isValidForFormat(value,
                                                                        NSPropertyListBinaryFormat_v1_0))
            NSException::raise(NSInvalidArgumentException, "Attempt to insert non-property list object " +
                                                               pavo::objc::describe(value) + " for key " +
                                                               key->utf8());
        stored = value->copy();
    }
    std::lock_guard guard(store_->lock);
    // Needed even for a set: save writes the whole dictionary, so without loading first the other
    // keys in the file would be lost.
    store_->load();
    if (stored)
        store_->values->setObject_forKey(stored, key);
    else
        store_->values->removeObjectForKey(key);
    store_->save();
}

Ref<NSString> NSUserDefaults::stringForKey(NSString *key) const {
    Ref<NSObject> v = objectForKey(key);
    if (auto *s = dynamic_cast<NSString *>(v.get())) return s;
    if (auto *n = dynamic_cast<NSNumber *>(v.get())) return n->stringValue();
    return nullptr;
}

Ref<NSArray> NSUserDefaults::arrayForKey(NSString *key) const {
    return pavo::objc::cast<NSArray>(objectForKey(key));
}

Ref<NSDictionary> NSUserDefaults::dictionaryForKey(NSString *key) const {
    return pavo::objc::cast<NSDictionary>(objectForKey(key));
}

Ref<NSData> NSUserDefaults::dataForKey(NSString *key) const {
    return pavo::objc::cast<NSData>(objectForKey(key));
}

// A number is tried first, then text, so a stored "42" gives 42. A missing key also gives 0;
// objectForKey tells the two apart.
NSInteger NSUserDefaults::integerForKey(NSString *key) const {
    Ref<NSObject> v = objectForKey(key);
    if (auto *n = dynamic_cast<NSNumber *>(v.get())) return n->integerValue();
    if (auto *s = dynamic_cast<NSString *>(v.get())) return s->integerValue();
    return 0;
}

double NSUserDefaults::doubleForKey(NSString *key) const {
    Ref<NSObject> v = objectForKey(key);
    if (auto *n = dynamic_cast<NSNumber *>(v.get())) return n->doubleValue();
    if (auto *s = dynamic_cast<NSString *>(v.get())) return s->doubleValue();
    return 0;
}

BOOL NSUserDefaults::boolForKey(NSString *key) const {
    Ref<NSObject> v = objectForKey(key);
    if (auto *n = dynamic_cast<NSNumber *>(v.get())) return n->boolValue();
    if (auto *s = dynamic_cast<NSString *>(v.get())) return s->boolValue();
    return NO;
}

void NSUserDefaults::setInteger_forKey(NSInteger value, NSString *key) {
    setObject_forKey(NSNumber::numberWithInteger(value), key);
}
void NSUserDefaults::setDouble_forKey(double value, NSString *key) {
    setObject_forKey(NSNumber::numberWithDouble(value), key);
}
void NSUserDefaults::setBool_forKey(BOOL value, NSString *key) {
    setObject_forKey(NSNumber::numberWithBool(value), key);
}

// Merges into what was registered before: a repeated key takes the new value and other keys stay.
// The file is neither read nor written.
void NSUserDefaults::registerDefaults(NSDictionary *defaults) {
    if (!defaults || !store_) return;
    std::lock_guard guard(store_->lock);
    for (auto &[k, v] : *defaults)
        store_->registered->setObject_forKey(v, k);
}

Ref<NSDictionary> NSUserDefaults::dictionaryRepresentation() const {
    if (!store_) return NSDictionary::dictionary();
    std::lock_guard guard(store_->lock);
    store_->load();
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionaryWithDictionary(store_->registered);
    d->addEntriesFromDictionary(store_->values);
    return d;
}

// Looks the suite up by name, whatever suite this object holds, and leaves registered defaults
// out. A name not used before gets a store.
Ref<NSDictionary> NSUserDefaults::persistentDomainForName(NSString *suiteName) const {
    if (!suiteName || !pavo::foundation::usableName(suiteName->utf8())) return nullptr;
    auto store = pavo::foundation::storeNamed(suiteName->utf8());
    std::lock_guard guard(store->lock);
    store->load();
    if (store->values->count() == 0) return nullptr;
    return pavo::objc::cast<NSDictionary>(store->values->copy());
}

void NSUserDefaults::removePersistentDomainForName(NSString *suiteName) {
    if (!suiteName || !pavo::foundation::usableName(suiteName->utf8())) return;
    auto store = pavo::foundation::storeNamed(suiteName->utf8());
    std::lock_guard guard(store->lock);
    // Marks the empty dictionary as loaded, so the next use does not read the file again even if
    // the removal below fails. Registered defaults stay.
    store->loaded = true;
    store->values = NSMutableDictionary::dictionary();
    std::error_code ec;
    std::filesystem::remove(store->file(), ec);
}

BOOL NSUserDefaults::synchronize() {
    if (!store_) return NO;
    std::lock_guard guard(store_->lock);
    // The flag belongs to the shared store, so the write it tells of may have come through another
    // object of the suite. It is true before the first write.
    return store_->lastWriteOK;
}

Ref<NSString> NSUserDefaults::suiteName() const {
    return store_ ? NSString::fromUTF8(store_->name) : nullptr;
}

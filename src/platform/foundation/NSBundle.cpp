/*
 * Finds files below a bundle folder and reads its property lists and strings tables on first use.
 * A bundle is a path plus two caches, info_ and tables_, guarded by one process-wide mutex. Path
 * lookups copy the path under the lock and touch the disk after releasing it, while the
 * property-list readers keep the lock through the load, so two threads don't parse the same file
 * twice. Changing the main bundle's path drops both caches, and the next lookup reads from the new
 * folder.
 */
#include "platform/foundation/NSBundle.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

PAVO_OBJC_REGISTER(NSBundle)

namespace {
// The mutex is allocated once and never destroyed, so code that runs during static destruction can
// still lock it.
std::mutex &mainLock() {
    static std::mutex *m = new std::mutex;
    return *m;
}

// An executable at /opt/app/bin/game gives /opt/app/bin/resources. If the link can't be read, the
// result is relative and depends on the working directory.
std::string defaultResourcesPath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "resources";
    return (exe.parent_path() / "resources").string();
}

// A relative path that stays below its base.
bool staysInside(const std::string &part) {
    if (part.empty()) return true;
    fs::path p(part);
    // Joining an absolute path to a base with operator/ discards the base, so it has to be refused
    // before the join.
    if (p.is_absolute()) return false;
    // The comparison is by whole path element: "a..b" passes, while "a/../b" is refused even
    // though it would end up inside.
    for (auto &piece : p)
        if (piece == "..") return false;
    return true;
}
} // namespace

void NSBundle::registerClass(pavo::objc::ClassBuilder<NSBundle> &b) {
    b.readonlyProperty("bundlePath", &NSBundle::bundlePath)
        .readonlyProperty("resourcePath", &NSBundle::resourcePath)
        .readonlyProperty("infoDictionary", &NSBundle::infoDictionary)
        .readonlyProperty("bundleIdentifier", &NSBundle::bundleIdentifier)
        .method("pathForResource:ofType:", &NSBundle::pathForResource_ofType)
        .method("pathForResource:ofType:inDirectory:", &NSBundle::pathForResource_ofType_inDirectory)
        .method("objectForInfoDictionaryKey:", &NSBundle::objectForInfoDictionaryKey)
        .method("localizedStringForKey:value:table:", &NSBundle::localizedStringForKey_value_table)
        .classMethod("mainBundle", &NSBundle::mainBundle)
        .classMethod("bundleWithPath:", &NSBundle::bundleWithPath);
}

NSBundle *NSBundle::mainBundle() {
    static NSBundle *main = [] {
        NSBundle *b = alloc().leak(); // documented singleton, never freed
        b->path_ = defaultResourcesPath();
        return b;
    }();
    return main;
}

void NSBundle::setMainBundlePath(const std::string &path) {
    NSBundle *main = mainBundle();
    // Path and caches change under one lock, so a reader can't pair the new path with tables from
    // the old folder.
    std::lock_guard guard(mainLock());
    main->path_ = path;
    main->info_ = nullptr;
    main->tables_ = nullptr;
}

Ref<NSBundle> NSBundle::bundleWithPath(NSString *path) {
    std::error_code ec;
    // The error_code overload makes a missing folder give null here instead of a filesystem
    // exception.
    if (!path || !fs::is_directory(path->utf8(), ec)) return nullptr;
    Ref<NSBundle> b = alloc();
    b->path_ = path->utf8();
    return b;
}

Ref<NSString> NSBundle::bundlePath() const {
    std::lock_guard guard(mainLock());
    return NSString::fromUTF8(path_);
}

Ref<NSString> NSBundle::pathForResource_ofType(NSString *name, NSString *type) const {
    return pathForResource_ofType_inDirectory(name, type, nullptr);
}

Ref<NSString> NSBundle::pathForResource_ofType_inDirectory(NSString *name, NSString *type,
                                                           NSString *directory) const {
    if (!name) return nullptr;
    std::string file = name->utf8();
    if (type && type->length()) {
        std::string t = type->utf8();
        // The dot is added when the type lacks one, so "icon" with "png" or ".png" gives
        // "icon.png" both times. front() needs the non-empty check above.
        if (t.front() != '.') file += ".";
        file += t;
    }
    std::string folder = directory ? directory->utf8() : "";
    // The check runs after the type is appended, so it covers the type too: name "a" with type
    // "/../x" becomes "a./../x" and is refused.
    if (!staysInside(file) || !staysInside(folder)) return nullptr;
    fs::path base;
    {
        std::lock_guard guard(mainLock());
        base = path_;
    }
    fs::path candidate = base / folder / file;
    std::error_code ec;
    // A directory of that name counts as absent.
    if (!fs::is_regular_file(candidate, ec)) return nullptr;
    return NSString::fromUTF8(candidate.string());
}

Ref<NSDictionary> NSBundle::infoDictionary() const {
    std::lock_guard guard(mainLock());
    if (!info_) {
        Ref<NSData> bytes =
            NSData::dataWithContentsOfFile(NSString::fromUTF8((fs::path(path_) / "Info.plist").string()));
        Ref<NSObject> plist = bytes ? NSPropertyListSerialization::propertyListWithData_options_format_error(
                                          bytes, 0, nullptr, nullptr)
                                    : nullptr;
        info_ = pavo::objc::cast<NSDictionary>(plist);
        // A missing file or a root that isn't a dictionary is cached as an empty dictionary, so
        // callers get a non-null result and the file isn't read again.
        if (!info_) info_ = NSDictionary::dictionary();
    }
    return info_;
}

Ref<NSObject> NSBundle::objectForInfoDictionaryKey(NSString *key) const {
    // The temporary reference keeps the dictionary alive while the value is wrapped in its own
    // Ref, even if another thread resets the cache in between.
    return key ? Ref<NSObject>(infoDictionary()->objectForKey(key)) : nullptr;
}

Ref<NSString> NSBundle::bundleIdentifier() const {
    return pavo::objc::cast<NSString>(objectForInfoDictionaryKey("CFBundleIdentifier"_ns));
}

Ref<NSString> NSBundle::localizedStringForKey_value_table(NSString *key, NSString *value,
                                                          NSString *table) const {
    if (!key) return value && value->length() ? Ref<NSString>(value) : ""_ns;
    std::string name = table && table->length() ? table->utf8() : "Localizable";
    Ref<NSDictionary> strings;
    // A table name that leaves the bundle skips the lookup, and the caller gets the fallback text.
    if (staysInside(name)) {
        std::lock_guard guard(mainLock());
        if (!tables_) tables_ = NSMutableDictionary::dictionary();
        Ref<NSString> tableKey = NSString::fromUTF8(name);
        // Tables are cached by name: "Errors" is read from en.lproj/Errors.strings on the first
        // request and found here on later ones.
        strings = Ref<NSDictionary>(pavo::objc::cast<NSDictionary>(tables_->objectForKey(tableKey)));
        if (!strings) {
            fs::path file = fs::path(path_) / "en.lproj" / (name + ".strings");
            Ref<NSData> bytes = NSData::dataWithContentsOfFile(NSString::fromUTF8(file.string()));
            Ref<NSObject> plist;
            if (bytes) {
                // An exception from the parser is treated like a missing file, so a lookup still
                // ends in the fallback text.
                try {
                    plist = NSPropertyListSerialization::propertyListWithData_options_format_error(
                        bytes, 0, nullptr, nullptr);
                } catch (...) {
                    plist = nullptr;
                }
            }
            strings = pavo::objc::cast<NSDictionary>(plist);
            // A missing or unreadable table is remembered as empty.
            if (!strings) strings = NSDictionary::dictionary();
            tables_->setObject_forKey(strings, tableKey);
        }
    }
    // The strings reference keeps the table alive now that the lock is released. An entry that
    // isn't a string falls through to the value, then to the key.
    if (strings)
        if (auto *text = pavo::objc::cast<NSString>(strings->objectForKey(key))) return Ref<NSString>(text);
    if (value && value->length()) return Ref<NSString>(value);
    return Ref<NSString>(key);
}

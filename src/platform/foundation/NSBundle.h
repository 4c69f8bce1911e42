// The application bundle: the `resources/` folder installed beside the binary
// (ARCHITECTURE §1), or a folder the host or a test names. Resource lookups
// stay inside the bundle: a name or folder that would leave it ("..", an
// absolute path) finds nothing.
#pragma once

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/NSObject.h"

#include <string>

class NSBundle : public NSObject {
    PAVO_OBJC_CLASS(NSBundle, NSObject)
  public:
    NSBundle() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSBundle> &b);

    // The shared main bundle (a documented singleton).
    static NSBundle *mainBundle();
    // Points the main bundle at another folder (the host's option, tests).
    static void setMainBundlePath(const std::string &path);
    static Ref<NSBundle> bundleWithPath(NSString *path);

    Ref<NSString> bundlePath() const;
    Ref<NSString> resourcePath() const { return bundlePath(); }
    // "name.type" in the bundle (or its folder `directory`); nil when absent.
    Ref<NSString> pathForResource_ofType(NSString *name, NSString *type) const;
    Ref<NSString> pathForResource_ofType_inDirectory(NSString *name, NSString *type,
                                                     NSString *directory) const;
    // "Info.plist" of the bundle, empty when it has none or it is unreadable.
    Ref<NSDictionary> infoDictionary() const;
    Ref<NSObject> objectForInfoDictionaryKey(NSString *key) const;
    Ref<NSString> bundleIdentifier() const;
    // The text of `key` in the strings table `table` (nil: "Localizable") of
    // the bundle's "en.lproj" folder, a property-list dictionary of texts;
    // otherwise `value` when it is not empty, otherwise the key itself.
    Ref<NSString> localizedStringForKey_value_table(NSString *key, NSString *value, NSString *table) const;

  private:
    std::string path_;
    mutable Ref<NSDictionary> info_;
    // Strings tables read so far, by table name; emptied when the path changes.
    mutable Ref<NSMutableDictionary> tables_;
};

// User defaults: values by key in named suites, each kept as a binary property
// list "<suite>.plist" in the data folder's Library/Preferences. The standard
// defaults are the suite "pavo-player". Objects for one suite name share one
// store (a documented singleton registry, safe from any thread); a change is
// written through at once, atomically, so a crash never loses an earlier value.
// Registered defaults are per suite and per run (never written); a stored value
// hides a registered one. A suite file that cannot be read is moved aside to
// "<suite>.plist.unreadable" rather than overwritten. The files are the
// user's alone (0600, in a 0700 folder).
//
// Reached through the object runtime (which is how a script reaches a class
// no description exposes), the defaults are confined to one suite, the one
// the runtime suite provider names (the running app's own): there the
// standard defaults are that suite, and no other suite can be opened, read
// or removed. Without a provider, or while it names none, nothing is.
#pragma once

#include "platform/objc/NSObject.h"

#include <functional>
#include <memory>
#include <string>

class NSArray;
class NSData;
class NSDictionary;

namespace pavo::foundation {
struct DefaultsStore;
}

class NSUserDefaults : public NSObject {
    PAVO_OBJC_CLASS(NSUserDefaults, NSObject)
  public:
    NSUserDefaults() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSUserDefaults> &b);

    static constexpr const char *kStandardSuiteName = "pavo-player";
    static NSUserDefaults *standardUserDefaults();
    // nil for a name that cannot name a file (empty, "/", "..", NUL).
    Ref<NSUserDefaults> initWithSuiteName(NSString *suiteName);
    // Forgets every store read so far (tests; after the data folder changes).
    static void resetStandardUserDefaults();

    Ref<NSObject> objectForKey(NSString *key) const;
    // nil removes the key; an object a property list cannot hold raises
    // NSInvalidArgumentException and changes nothing.
    void setObject_forKey(NSObject *value, NSString *key);
    void removeObjectForKey(NSString *key) { setObject_forKey(nullptr, key); }
    Ref<NSString> stringForKey(NSString *key) const;
    Ref<NSArray> arrayForKey(NSString *key) const;
    Ref<NSDictionary> dictionaryForKey(NSString *key) const;
    Ref<NSData> dataForKey(NSString *key) const;
    // Numbers, or texts read as numbers; 0 or NO otherwise.
    NSInteger integerForKey(NSString *key) const;
    double doubleForKey(NSString *key) const;
    float floatForKey(NSString *key) const { return float(doubleForKey(key)); }
    BOOL boolForKey(NSString *key) const;
    void setInteger_forKey(NSInteger value, NSString *key);
    void setDouble_forKey(double value, NSString *key);
    void setBool_forKey(BOOL value, NSString *key);

    void registerDefaults(NSDictionary *defaults);
    // Registered defaults overlaid with the stored values.
    Ref<NSDictionary> dictionaryRepresentation() const;
    // The stored values of a suite (nil when it has none), and removing them with its file.
    Ref<NSDictionary> persistentDomainForName(NSString *suiteName) const;
    void removePersistentDomainForName(NSString *suiteName);
    // Changes are written at once; this answers whether the last write succeeded.
    BOOL synchronize();

    Ref<NSString> suiteName() const;

    // The suite that runtime callers are confined to; nil for none.
    static void setRuntimeSuiteProvider(std::function<Ref<NSString>()> provider);

  private:
    // The runtime's forms of the suite operations: the confined suite only.
    Ref<NSUserDefaults> runtimeInitWithSuiteName(NSString *suiteName);
    void runtimeRemovePersistentDomainForName(NSString *suiteName);

    std::shared_ptr<pavo::foundation::DefaultsStore> store_;
};

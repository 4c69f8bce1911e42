/*
 * Keeps the preferences of the running app in a user-defaults suite of its own. The suite name is
 * built from a project's UUID by domainNameForProject(), which open(), the static reset and the
 * provider given to NSUserDefaults share. Reads and writes open the suite on demand, so callers
 * need no explicit open(). The object holds the suite and its name as a pair: open() sets both,
 * close() drops both, and with neither set reads give nil and writes give NO.
 */
#include "data/PAVOPreferences.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"

PAVO_OBJC_REGISTER(PAVOPreferences)

void PAVOPreferences::registerClass(pavo::objc::ClassBuilder<PAVOPreferences> &b) {
    b.classMethod("domainNameForProject:", &PAVOPreferences::domainNameForProject)
        .classMethod("resetPrefsForProject:", &PAVOPreferences::resetPrefsForProject)
        .method("open", &PAVOPreferences::open)
        .method("read:", &PAVOPreferences::read)
        .method("write:value:", &PAVOPreferences::write_value)
        .method("reset", &PAVOPreferences::reset)
        .method("close", &PAVOPreferences::close)
        .readonlyProperty("defaults", &PAVOPreferences::defaults)
        .readonlyProperty("domainName", &PAVOPreferences::domainName)
        .exposed("", {"read:", "write:value:", "reset", "domainName", "open", "close"});
    // A script that reaches the user defaults through the runtime gets its
    // app's own suite, never the player's settings or another app's.
    NSUserDefaults::setRuntimeSuiteProvider(
        [] { return domainNameForProject(pavo::bridge::currentProject().get()); });
}

PAVOPreferences::~PAVOPreferences() {
    close();
}

namespace {
// The rule installed apps' folder names follow.
bool usableUUID(const std::string &uuid) {
    if (uuid.empty() || uuid.size() > 128 || uuid.front() == '.') return false;
    // The bytes are taken as unsigned because std::isalnum is undefined for negative values, which
    // bytes of non-ASCII UTF-8 text would be in a signed char.
    for (unsigned char c : uuid)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}
} // namespace

Ref<NSString> PAVOPreferences::domainNameForProject(NSObject *project) {
    auto *p = dynamic_cast<MKProject *>(project);
    Ref<NSString> uuid = p ? p->UUID() : nullptr;
    if (!uuid || !usableUUID(uuid->utf8())) return nullptr;
    Ref<NSString> bundle = NSBundle::mainBundle()->bundleIdentifier();
    // Never the standard suite itself, which holds the player's own settings.
    std::string prefix = bundle && bundle->length() ? bundle->utf8() : NSUserDefaults::kStandardSuiteName;
    // With the bundle identifier "org.sample.player" and the UUID "A1-b2" the suite is
    // "org.sample.player.A1-b2".
    return NSString::fromUTF8(prefix + "." + uuid->utf8());
}

// Works on a suite object of its own, so no preferences object has to be open for the project.
void PAVOPreferences::resetPrefsForProject(NSObject *project) {
    Ref<NSString> name = domainNameForProject(project);
    if (!name) return;
    if (Ref<NSUserDefaults> suite = NSUserDefaults::alloc()->initWithSuiteName(name))
        suite->removePersistentDomainForName(name);
}

void PAVOPreferences::open() {
    if (defaults_) return;
    Ref<MKProject> own = project();
    Ref<NSObject> running = pavo::bridge::currentProject();
    // The running project names the suite; the object's own project stands in only when none is
    // running. The seed below is read from the own project in either case.
    Ref<NSObject> source = running ? running : Ref<NSObject>(own);
    Ref<NSString> name = domainNameForProject(source);
    Ref<NSUserDefaults> suite = name ? NSUserDefaults::alloc()->initWithSuiteName(name) : nullptr;
    if (!suite) {
        bridge_log("Preferences: the project has no UUID that names a suite");
        return;
    }
    Ref<NSString> seed = own ? own->prefForKey("PREFERENCES"_ns) : nullptr;
    // Without the preference an empty JSON object is parsed, so the suite opens with no defaults.
    Ref<NSData> bytes = (seed ? seed : "{}"_ns)->dataUsingEncoding(NSUTF8StringEncoding);
    Ref<NSObject> parsed = NSJSONSerialization::JSONObjectWithData_options_error(
        bytes, NSJSONReadingMutableContainers | NSJSONReadingMutableLeaves, nullptr);
    // Both fields are set only once a suite exists, so a failed open leaves them nil and the next
    // read or write tries again.
    domainName_ = name;
    defaults_ = suite;
    if (auto *d = dynamic_cast<NSDictionary *>(parsed.get())) {
        // Defaults that cannot be registered are only logged; the suite stays open for reads and
        // writes.
        try {
            defaults_->registerDefaults(d);
        } catch (const NSException &e) {
            bridge_log("Preferences: the defaults were not registered: %s", e.reason().c_str());
        }
    }
}

Ref<NSObject> PAVOPreferences::read(NSString *key) {
    open();
    if (!key || !defaults_) return nullptr;
    return defaults_->objectForKey(key);
}

BOOL PAVOPreferences::write_value(NSString *key, NSObject *value) {
    open();
    if (!key || !defaults_) return NO;
    try {
        defaults_->setObject_forKey(value == NSNull::null() ? nullptr : value, key);
    } catch (const NSException &e) {
        bridge_log("Preferences: %s was not stored: %s", key->utf8().c_str(), e.reason().c_str());
        return NO;
    }
    return YES;
}

void PAVOPreferences::reset() {
    // Does not open the suite itself: before the first read or write there is nothing to act on
    // here.
    if (defaults_ && domainName_) defaults_->removePersistentDomainForName(domainName_);
}

void PAVOPreferences::close() {
    // open() returns early while this field is set, so clearing it makes the next open work out
    // the name afresh.
    defaults_ = nullptr;
    domainName_ = nullptr;
}

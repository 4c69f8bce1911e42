/*
 * Builds named usage events and holds the newest one in memory. The class methods for start,
 * e-mail, project and object events pair a fixed event name with their arguments and hand them to
 * `track`, which builds the property dictionary and calls `trackEvent_properties`. That call
 * overwrites one process-wide slot, so a later event replaces the earlier one. `lastEvent` reads
 * the slot under the same lock.
 */
#include "kit/PAVOAnalytics.h"

#include "platform/foundation/NSArray.h"
#include "platform/objc/ClassBuilder.h"

#include <mutex>

PAVO_OBJC_REGISTER(PAVOAnalytics)

namespace {
// Held by both the writer and the reader of `g_last`: an Event is a string and a Ref, which can't
// be copied while another thread assigns them.
std::mutex g_lastLock;
PAVOAnalytics::Event g_last; // the last event built, kept only for inspection

// Fills two parallel arrays, where the key at an index belongs to the value at that index, so they
// must stay equally long.
void track(const char *name, std::initializer_list<std::pair<const char *, NSString *>> properties) {
    std::vector<Ref<NSObject>> keys, values;
    for (auto &[key, value] : properties) {
        keys.push_back(NSString::fromUTF8(key));
        // A nil argument leaves its key out, as a dictionary holds no nil.
        if (!value) {
            // The key went in before the value was checked, so it comes out again to keep the
            // arrays aligned: a nil email with plan "pro" leaves the one key plan_id beside "pro".
            keys.pop_back();
            continue;
        }
        values.push_back(Ref<NSObject>(value));
    }
    Ref<NSDictionary> dict = NSDictionary::dictionaryWithObjects_forKeys(NSArray::arrayWithVector(values),
                                                                         NSArray::arrayWithVector(keys));
    PAVOAnalytics::trackEvent_properties(NSString::fromUTF8(name), dict);
}
} // namespace

void PAVOAnalytics::registerClass(pavo::objc::ClassBuilder<PAVOAnalytics> &b) {
    // The selector trackEvent:properties: is registered twice, for the class and for instances.
    // The instance form has an empty body, so it leaves the kept event alone.
    b.classMethod("trackEvent:properties:", &PAVOAnalytics::trackEvent_properties)
        .classMethod("appStarted", &PAVOAnalytics::appStarted)
        .classMethod("appTerminated", &PAVOAnalytics::appTerminated)
        .classMethod("appSetEmail:", &PAVOAnalytics::appSetEmail)
        .classMethod("appRegisteredWithEmail:plan:", &PAVOAnalytics::appRegisteredWithEmail_plan)
        .classMethod("projectStartedWithUUID:", &PAVOAnalytics::projectStartedWithUUID)
        .classMethod("projectClosedWithUUID:", &PAVOAnalytics::projectClosedWithUUID)
        .classMethod("projectBuiltWithUUID:appName:bundleID:distributionType:",
                     &PAVOAnalytics::projectBuiltWithUUID_appName_bundleID_distributionType)
        .classMethod("projectAddObject:", &PAVOAnalytics::projectAddObject)
        .classMethod("mobileInstance", &PAVOAnalytics::mobileInstance)
        .classMethod("playerInstance", &PAVOAnalytics::playerInstance)
        .method("sessionStarted", &PAVOAnalytics::sessionStarted)
        .method("sessionEnded", &PAVOAnalytics::sessionEnded)
        .method("trackEvent:properties:", &PAVOAnalytics::trackEventInstance_properties)
        .method("sendPath:", &PAVOAnalytics::sendPath)
        .method("reconfigure", &PAVOAnalytics::reconfigure);
}

void PAVOAnalytics::trackEvent_properties(NSString *name, NSDictionary *properties) {
    // Nothing is recorded or sent; the event is only kept for inspection.
    std::lock_guard lk(g_lastLock);
    // A nil name is stored as empty text, because a std::string can't be built from a null
    // pointer.
    g_last = Event{name ? name->utf8() : "", properties};
}

PAVOAnalytics::Event PAVOAnalytics::lastEvent() {
    std::lock_guard lk(g_lastLock);
    // The copy is made before the guard releases the lock, so the caller gets an event that later
    // tracking doesn't change.
    return g_last;
}

void PAVOAnalytics::appStarted() {
    track("pavo_started", {});
}
void PAVOAnalytics::appTerminated() {
    track("pavo_terminated", {});
}
void PAVOAnalytics::appSetEmail(NSString *email) {
    track("pavo_email", {{"email", email}});
}
void PAVOAnalytics::appRegisteredWithEmail_plan(NSString *email, NSString *plan) {
    track("pavo_registered", {{"email", email}, {"plan_id", plan}});
}
void PAVOAnalytics::projectStartedWithUUID(NSString *uuid) {
    track("project_started", {{"project_uuid", uuid}});
}
void PAVOAnalytics::projectClosedWithUUID(NSString *uuid) {
    track("project_closed", {{"project_uuid", uuid}});
}
void PAVOAnalytics::projectBuiltWithUUID_appName_bundleID_distributionType(NSString *uuid, NSString *appName,
                                                                           NSString *bundleID,
                                                                           NSString *distribution) {
    track("project_built", {{"project_uuid", uuid},
                            {"app_name", appName},
                            {"app_bundle", bundleID},
                            {"distribution_type", distribution}});
}
void PAVOAnalytics::projectAddObject(NSString *className) {
    // Stops here instead of relying on `track`, which would drop the nil property but still
    // replace the kept event with one that has no object_class.
    if (!className) return;
    track("project_object", {{"object_class", className}});
}

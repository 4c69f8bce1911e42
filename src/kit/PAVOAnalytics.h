// Usage events. No event leaves the device: every operation that would record
// or send one does nothing, and both instance getters answer nil, so reports
// made through them go to no receiver. The event vocabulary stays, for code
// that names events.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"

class PAVOAnalytics : public NSObject {
    PAVO_OBJC_CLASS(PAVOAnalytics, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<PAVOAnalytics> &b);

    static void trackEvent_properties(NSString *name, NSDictionary *properties);
    static void appStarted();
    static void appTerminated();
    static void appSetEmail(NSString *email);
    static void appRegisteredWithEmail_plan(NSString *email, NSString *plan);
    static void projectStartedWithUUID(NSString *uuid);
    static void projectClosedWithUUID(NSString *uuid);
    static void projectBuiltWithUUID_appName_bundleID_distributionType(NSString *uuid, NSString *appName,
                                                                       NSString *bundleID,
                                                                       NSString *distribution);
    static void projectAddObject(NSString *className);
    static PAVOAnalytics *mobileInstance() { return nullptr; }
    static PAVOAnalytics *playerInstance() { return nullptr; }

    void sessionStarted() {}
    void sessionEnded() {}
    void trackEventInstance_properties(NSString *, NSDictionary *) {}
    void sendPath(NSString *) {}
    void reconfigure() {}

    // The event of the last class operation, for tests: built, never sent.
    struct Event {
        std::string name;
        Ref<NSDictionary> properties;
    };
    static Event lastEvent();
};

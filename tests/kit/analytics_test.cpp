/*
 * Calls the analytics class's static event methods and reads back the last event recorded to check
 * its name and properties. That last event is shared by the whole class, so it has to be read
 * right after the call under test. The instance accessors are checked separately: they answer nil,
 * and messages sent to that nil have no effect.
 */
#include "kit/PAVOAnalytics.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

namespace {

TEST(AnalyticsTest, InstancesAreNilAndReportsThroughThemDoNothing) {
    EXPECT_EQ(PAVOAnalytics::mobileInstance(), nullptr);
    EXPECT_EQ(PAVOAnalytics::playerInstance(), nullptr);
    // Sent by selector to nil, as the rest of the program does.
    Ref<NSObject> none = pavo::objc::send<Ref<NSObject>>(PAVOAnalytics::class_(), "mobileInstance");
    // The accessor is reached by selector this time, so the class must answer the message itself,
    // with nil as its result.
    EXPECT_FALSE(none);
    EXPECT_NO_THROW(pavo::objc::send(none.get(), "sessionStarted"));
    EXPECT_NO_THROW(pavo::objc::send(none.get(), "sendPath:", "/a"_ns.get()));
}

TEST(AnalyticsTest, EventsCarryTheirNamesAndPropertyKeys) {
    struct Case {
        std::function<void()> call;
        const char *name;
        std::vector<std::pair<const char *, const char *>> properties;
    } cases[] = {
        {[] { PAVOAnalytics::appStarted(); }, "pavo_started", {}},
        {[] { PAVOAnalytics::appTerminated(); }, "pavo_terminated", {}},
        {[] { PAVOAnalytics::appSetEmail("e@x"_ns); }, "pavo_email", {{"email", "e@x"}}},
        {[] { PAVOAnalytics::appRegisteredWithEmail_plan("e"_ns, "p"_ns); },
         "pavo_registered",
         {{"email", "e"}, {"plan_id", "p"}}},
        {[] { PAVOAnalytics::projectStartedWithUUID("u"_ns); }, "project_started", {{"project_uuid", "u"}}},
        {[] { PAVOAnalytics::projectClosedWithUUID("u"_ns); }, "project_closed", {{"project_uuid", "u"}}},
        {[] {
             PAVOAnalytics::projectBuiltWithUUID_appName_bundleID_distributionType("u"_ns, "n"_ns, "b"_ns,
                                                                                   "d"_ns);
         },
         "project_built",
         {{"project_uuid", "u"}, {"app_name", "n"}, {"app_bundle", "b"}, {"distribution_type", "d"}}},
        {[] { PAVOAnalytics::projectAddObject("PAVOButton"_ns); },
         "project_object",
         {{"object_class", "PAVOButton"}}},
    };
    for (auto &c : cases) {
        c.call();
        auto e = PAVOAnalytics::lastEvent();
        EXPECT_EQ(e.name, c.name);
        // Events without properties still carry a dictionary, an empty one, as the first two rows
        // show.
        ASSERT_TRUE(e.properties) << c.name;
        // The count catches a property too many; the loop below catches a missing or wrong one.
        EXPECT_EQ(e.properties->count(), c.properties.size()) << c.name;
        for (auto &[k, v] : c.properties) {
            auto *value = pavo::objc::cast<NSString>(e.properties->objectForKey(NSString::fromUTF8(k)));
            ASSERT_TRUE(value) << c.name << " " << k;
            EXPECT_EQ(value->utf8(), v);
        }
    }
    // The last table row also ends in "project_object", so a distinct event goes first. If the nil
    // class name were recorded, the name read back would no longer be "marker".
    PAVOAnalytics::trackEvent_properties("marker"_ns, nullptr);
    PAVOAnalytics::projectAddObject(nullptr);
    EXPECT_EQ(PAVOAnalytics::lastEvent().name, "marker") << "a nil class name makes no event at all";
}

} // namespace

// The kit's additions to dates, locales, time zones and index paths, called
// directly and through the runtime as scripts reach them.
#include "kit/NSDate_PAVOKit.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDateComponents.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

namespace {

// 2001-02-03 04:05:06 UTC.
constexpr NSTimeInterval kMoment = 33 * 86400 + 4 * 3600 + 5 * 60 + 6;

// Pins the default time zone and the current locale, which would otherwise come from the machine
// running the tests. Both are process-wide, so they are cleared again after each test and do not
// leak into other suites.
class DatesExtensionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::kit::installDateExtensions();
        // Tokyo is nine hours ahead of UTC and has no daylight saving, so a result in the device's
        // zone is easily told from one in UTC or in Rome.
        NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Asia/Tokyo"_ns));
        NSLocale::setCurrentLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"_ns));
    }
    void TearDown() override {
        NSTimeZone::setDefaultTimeZone(nullptr);
        NSLocale::setCurrentLocale(nullptr);
    }
    // Built before SetUp runs, which is harmless because an instant counted in seconds from the
    // start of 2001 in UTC does not depend on the default zone. The 33 days are the 31 of January
    // plus 2.
    Ref<NSDate> moment = NSDate::dateWithTimeIntervalSinceReferenceDate(kMoment);
};

TEST_F(DatesExtensionsTest, FormatsInTheNamedZoneOrTheDevicesZone) {
    // The instant is 04:05 UTC. Rome in winter adds one hour, EST takes off five and so lands on
    // the previous day, and a name that matches no zone falls back to Tokyo, 04:05 + 9 hours =
    // 13:05.
    const std::pair<const char *, const char *> cases[] = {
        {"GMT", "2001-02-03 04:05"},         // an abbreviation
        {"Europe/Rome", "2001-02-03 05:05"}, // an identifier
        {"EST", "2001-02-02 23:05"},
        {"Nowhere/Land", "2001-02-03 13:05"}, // the device's zone (Tokyo)
    };
    for (auto [zone, expected] : cases) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(
            NSDate_PAVOKit::stringWithFormat_timezone(moment, "yyyy-MM-dd HH:mm"_ns, NSString::fromUTF8(zone))
                ->utf8(),
            expected);
    }
    EXPECT_EQ(NSDate_PAVOKit::stringWithFormat(moment, "HH:mm"_ns)->utf8(), "13:05");
    // The plain text form stays in UTC even though the default zone is Tokyo.
    EXPECT_EQ(NSDate_PAVOKit::String(moment)->utf8(), "2001-02-03 04:05:06 +0000");
}

TEST_F(DatesExtensionsTest, ParsesOrFallsBackToNow) {
    // 05:05:06 in Rome is 04:05:06 UTC, the same instant as kMoment. Read in the default zone it
    // would be eight hours earlier, so the zone argument must have been used.
    Ref<NSDate> d = NSDate_PAVOKit::initWithString_format_timezone(
        NSDate::alloc(), "2001-02-03 05:05:06"_ns, "yyyy-MM-dd HH:mm:ss"_ns, "Europe/Rome"_ns);
    EXPECT_DOUBLE_EQ(d->timeIntervalSinceReferenceDate(), kMoment);
    // The first text fits the pattern but names 30 February; it must be refused, not rolled over
    // into March.
    for (const char *bad : {"2001-02-30 00:00:00", "not a date"}) {
        SCOPED_TRACE(bad);
        // The fallback reads the clock during the call, so its result is bracketed between one
        // reading taken before and another taken after.
        double before = NSDate::timeIntervalSinceReferenceDateNow();
        Ref<NSDate> now = NSDate_PAVOKit::initWithString_format_timezone(
            NSDate::alloc(), NSString::fromUTF8(bad), "yyyy-MM-dd HH:mm:ss"_ns, nullptr);
        ASSERT_TRUE(now);
        EXPECT_GE(now->timeIntervalSinceReferenceDate(), before);
        EXPECT_LE(now->timeIntervalSinceReferenceDate(), NSDate::timeIntervalSinceReferenceDateNow());
    }
}

TEST_F(DatesExtensionsTest, CalendarComponentsAreInTheDevicesZone) {
    // Replaces the fixture's Tokyo for this test; TearDown clears it like the other.
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Europe/Rome"_ns));
    // 00:30 on 1 January in Rome, still December in UTC.
    Ref<NSDate> newYear = NSDate::dateWithTimeIntervalSinceReferenceDate(-1800);
    // The components are asked for by single-bit unit values: 8 gives the month, 4 the year and 32
    // the hour. In UTC the same instant would give 12, 2000 and 23.
    EXPECT_EQ(NSDate_PAVOKit::getCalendarComponent(newYear, 8), 1);
    EXPECT_EQ(NSDate_PAVOKit::getCalendarComponent(newYear, 4), 2001);
    EXPECT_EQ(NSDate_PAVOKit::getCalendarComponent(newYear, 32), 0);
    // The same through key-value coding, as the bridge reads the properties.
    const std::pair<const char *, long> cases[] = {{"era", 1},     {"year", 2001}, {"month", 1},
                                                   {"day", 1},     {"hour", 0},    {"minute", 30},
                                                   {"weekday", 2}, {"quarter", 1}, {"nanosecond", 0}};
    for (auto [key, expected] : cases) {
        SCOPED_TRACE(key);
        // The properties come back boxed, so the cast must succeed before the number is compared.
        // Weekdays count from Sunday as 1, which makes this Monday 2.
        Ref<NSNumber> n = pavo::objc::cast<NSNumber>(newYear->valueForKey(NSString::fromUTF8(key)));
        ASSERT_TRUE(n);
        EXPECT_EQ(n->longLongValue(), expected);
    }
    const pavo::objc::PropertyRecord *month = NSDate::class_()->lookupProperty("month");
    ASSERT_TRUE(month);
    // In the Objective-C attribute encoding this is a 64-bit signed integer that is read-only and
    // nonatomic.
    EXPECT_EQ(month->attributes, "Tq,R,N");
    // 3 has two bits set and so is no single unit; the answer is the undefined marker, not a value
    // for one of them.
    EXPECT_EQ(NSDate_PAVOKit::getCalendarComponent(newYear, 3), NSDateComponentUndefined);
}

TEST_F(DatesExtensionsTest, ScriptsReachTheOperationsBySelector) {
    Class cls = NSClassFromString("NSDate"_ns);
    // The initializer is sent to the freshly allocated object, just as a script would chain the
    // two calls.
    Ref<NSObject> d =
        pavo::objc::send<Ref<NSObject>>(cls->alloc().get(), SEL("initWithString:format:timezone:"),
                                        "2001-02-03"_ns, "yyyy-MM-dd"_ns, "GMT"_ns);
    ASSERT_TRUE(pavo::objc::cast<NSDate>(d.get()));
    // Without a time in the text the result is midnight in the given zone, exactly 33 days after
    // the reference date; midnight in Tokyo would be nine hours less.
    EXPECT_DOUBLE_EQ(pavo::objc::cast<NSDate>(d.get())->timeIntervalSinceReferenceDate(), 33 * 86400);
    // This one is a class method, so the receiver is the class itself and not an instance.
    Ref<NSObject> names = pavo::objc::send<Ref<NSObject>>(cls, SEL("knownTimeZoneNames"));
    ASSERT_TRUE(pavo::objc::cast<NSArray>(names.get()));
    EXPECT_TRUE(pavo::objc::cast<NSArray>(names.get())->containsObject("Europe/Rome"_ns));
}

TEST_F(DatesExtensionsTest, LocalesAndCurrencyPlacement) {
    Ref<NSObject> current = pavo::objc::send<Ref<NSObject>>(NSLocale::alloc().get(), SEL("init"));
    // A plain init gives the current locale, which the fixture has set, instead of an empty one.
    EXPECT_TRUE(current->isEqual(NSLocale::currentLocale()));
    Ref<NSObject> italian =
        pavo::objc::send<Ref<NSObject>>(NSLocale::alloc().get(), SEL("initWithIdentifier:"), "it_IT"_ns);
    EXPECT_EQ(pavo::objc::cast<NSLocale>(italian.get())->localeIdentifier()->utf8(), "it_IT");
    // True where the symbol precedes the amount, as in the United States and Japan; the three
    // European locales put it after.
    const std::pair<const char *, bool> cases[] = {
        {"en_US", true}, {"ja_JP", true}, {"de_DE", false}, {"fr_FR", false}, {"it_IT", false}};
    for (auto [id, before] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(NSLocale_PAVOKit::currencySymbolIsBefore(
                      NSLocale::localeWithLocaleIdentifier(NSString::fromUTF8(id))),
                  before);
    }
    // Key-value coding boxes the Boolean, so the property is read back as an NSNumber.
    Ref<NSNumber> n = pavo::objc::cast<NSNumber>(
        NSLocale::localeWithLocaleIdentifier("en_US"_ns)->valueForKey("currencySymbolIsBefore"_ns));
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->boolValue());
}

TEST_F(DatesExtensionsTest, TimeZonesByNameOrAbbreviation) {
    EXPECT_EQ(
        NSTimeZone_PAVOKit::initWithNameOrAbbreviation(NSTimeZone::alloc(), "Europe/Rome"_ns)->name()->utf8(),
        "Europe/Rome");
    // The abbreviation is resolved to a full identifier, and that identifier becomes the zone's
    // name.
    EXPECT_EQ(NSTimeZone_PAVOKit::initWithNameOrAbbreviation(NSTimeZone::alloc(), "PST"_ns)->name()->utf8(),
              "America/Los_Angeles");
    // Unknown and null names give no zone at all, unlike formatting, where an unknown name falls
    // back to the device's zone.
    EXPECT_FALSE(NSTimeZone_PAVOKit::initWithNameOrAbbreviation(NSTimeZone::alloc(), "nonsense"_ns));
    EXPECT_FALSE(NSTimeZone_PAVOKit::initWithNameOrAbbreviation(NSTimeZone::alloc(), nullptr));
}

TEST_F(DatesExtensionsTest, IndexPathOfItemInSection) {
    // The casts give both literals 64-bit types; left alone they would be passed as int.
    Ref<NSObject> p = pavo::objc::send<Ref<NSObject>>(
        NSIndexPath::alloc().get(), SEL("initWithItem:inSection:"), (unsigned long long)3, (long long)1);
    auto *path = pavo::objc::cast<NSIndexPath>(p.get());
    ASSERT_TRUE(path);
    // The path stores the section first and the item second, the reverse of the order in the
    // selector.
    EXPECT_EQ(path->indexAtIndex(0), 1u);
    EXPECT_EQ(path->indexAtIndex(1), 3u);
    // Only the part holding the indexes is compared, so the rest of the description is free to
    // differ.
    EXPECT_NE(NSIndexPath_PAVOKit::String(path)->utf8().find("path = 1 - 3"), std::string::npos);
}

} // namespace

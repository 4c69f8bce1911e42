// Calendar components, date arithmetic and date components.
#include "platform/foundation/NSCalendar.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimeZone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// 2001-02-03 04:05:06.25 UTC, a Saturday.
constexpr NSTimeInterval kMoment = 33 * 86400 + 4 * 3600 + 5 * 60 + 6.25;

// Fixes locale and time zone, so the settings of the machine can't change week numbers or hours.
// Each call makes a calendar, which a test may then alter freely.
Ref<NSCalendar> gregorian(const char *zone = "GMT") {
    Ref<NSCalendar> c = NSCalendar::calendarWithIdentifier(NSCalendarIdentifierGregorian);
    c->setLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"_ns));
    c->setTimeZone(NSTimeZone::timeZoneWithName(NSString::fromUTF8(zone)));
    return c;
}
// Counts seconds from 2001-01-01 00:00:00 UTC, so at(0) is that midnight and negative values fall
// in 2000.
Ref<NSDate> at(NSTimeInterval t) {
    return NSDate::dateWithTimeIntervalSinceReferenceDate(t);
}

TEST(DatesCalendarTest, ComponentsOfAMomentByUnitCode) {
    Ref<NSCalendar> cal = gregorian();
    // Weekdays count from Sunday as 1, so Saturday is 7, and the 3rd is the first Saturday of
    // February. The month began on a Thursday, so its first week runs to that Saturday. Weeks of
    // the year start on 31 December, 7, 14, 21 and 28 January, which makes this the fifth. The
    // fraction .25 gives 250000000 nanoseconds.
    const std::pair<NSCalendarUnit, NSInteger> cases[] = {
        {NSCalendarUnitEra, 1},
        {NSCalendarUnitYear, 2001},
        {NSCalendarUnitMonth, 2},
        {NSCalendarUnitDay, 3},
        {NSCalendarUnitHour, 4},
        {NSCalendarUnitMinute, 5},
        {NSCalendarUnitSecond, 6},
        {NSCalendarUnitWeekday, 7},
        {NSCalendarUnitWeekdayOrdinal, 1},
        {NSCalendarUnitQuarter, 1},
        {NSCalendarUnitWeekOfMonth, 1},
        {NSCalendarUnitWeekOfYear, 5},
        {NSCalendarUnitYearForWeekOfYear, 2001},
        {NSCalendarUnitNanosecond, 250000000},
    };
    for (auto [unit, expected] : cases) {
        // Adds the unit's code to a failure message, which would otherwise not tell which row
        // failed.
        SCOPED_TRACE(unit);
        EXPECT_EQ(cal->component_fromDate(unit, at(kMoment)), expected);
    }
    // Two units at once name no single component, so the answer is the undefined marker and not
    // one of the two values.
    EXPECT_EQ(cal->component_fromDate(NSCalendarUnit(NSCalendarUnitYear | NSCalendarUnitMonth), at(kMoment)),
              NSDateComponentUndefined);
    EXPECT_EQ(cal->component_fromDate(NSCalendarUnitYear, nullptr), NSDateComponentUndefined);
}

TEST(DatesCalendarTest, ComponentsFollowTheCalendarsTimeZone) {
    // 2001-01-01 00:30 in Rome is still 31 December in UTC.
    Ref<NSDate> d = at(-1800);
    // -1800 is 23:30 on 31 December 2000 in UTC. Rome is an hour ahead in winter, so the same
    // moment has another month and year there.
    EXPECT_EQ(gregorian("Europe/Rome")->component_fromDate(NSCalendarUnitMonth, d), 1);
    EXPECT_EQ(gregorian("GMT")->component_fromDate(NSCalendarUnitMonth, d), 12);
    EXPECT_EQ(gregorian("GMT")->component_fromDate(NSCalendarUnitYear, d), 2000);
}

TEST(DatesCalendarTest, DateFromComponentsDefaultsAndRollsOver) {
    Ref<NSCalendar> cal = gregorian();
    Ref<NSDateComponents> c = NSDateComponents::alloc();
    c->setYear(2001);
    c->setMonth(2);
    c->setDay(3);
    c->setHour(4);
    c->setMinute(5);
    c->setSecond(6);
    c->setNanosecond(250000000);
    Ref<NSDate> d = cal->dateFromComponents(c);
    ASSERT_TRUE(d);
    EXPECT_NEAR(d->timeIntervalSinceReferenceDate(), kMoment, 1e-6);

    Ref<NSDateComponents> overflow = NSDateComponents::alloc();
    overflow->setYear(2001);
    // Month 13 of 2001 is January 2002, and day 0 is the day before its first, so the result is 31
    // December 2001.
    overflow->setMonth(13);
    overflow->setDay(0);
    Ref<NSDate> rolled = cal->dateFromComponents(overflow);
    ASSERT_TRUE(rolled);
    EXPECT_EQ(rolled->description()->utf8(), "2001-12-31 00:00:00 +0000");

    // Fields left unset fall back to the start: year 1, month 1, day 1, and zero minutes and
    // seconds.
    Ref<NSDateComponents> onlyHour = NSDateComponents::alloc();
    onlyHour->setHour(7);
    EXPECT_EQ(cal->dateFromComponents(onlyHour)->description()->utf8(), "0001-01-01 07:00:00 +0000");

    Ref<NSDateComponents> huge = NSDateComponents::alloc();
    // The shift needs a 64-bit NSInteger. A year this large can't be turned into a date, and the
    // result must be null and not some wrapped date.
    huge->setYear(NSInteger(1) << 40);
    EXPECT_FALSE(cal->dateFromComponents(huge));
    EXPECT_FALSE(cal->dateFromComponents(nullptr));
}

TEST(DatesCalendarTest, AddingCarriesOrWrapsAndKeepsTheFraction) {
    Ref<NSCalendar> cal = gregorian();
    // 30 days after 1 January is the 31st. February 2001 has no such day, so adding a month stops
    // at the 28th and does not run on into March.
    Ref<NSDate> jan31 = at(30 * 86400 + 0.5);
    Ref<NSDate> month =
        cal->dateByAddingUnit_value_toDate_options(NSCalendarUnitMonth, 1, jan31, NSCalendarOptions(0));
    EXPECT_EQ(month->description()->utf8(), "2001-02-28 00:00:00 +0000");
    // The description shows whole seconds only, so the half second is checked by taking off the
    // floor.
    EXPECT_NEAR(month->timeIntervalSinceReferenceDate() - std::floor(month->timeIntervalSinceReferenceDate()),
                0.5, 1e-6);
    Ref<NSDateComponents> c = NSDateComponents::alloc();
    // The parts work together: a day forward from 1 January 00:00 and two hours back gives 22:00
    // on the 1st.
    c->setDay(1);
    c->setHour(-2);
    EXPECT_EQ(
        cal->dateByAddingComponents_toDate_options(c, at(0), NSCalendarOptions(0))->description()->utf8(),
        "2001-01-01 22:00:00 +0000");
    Ref<NSDateComponents> wrap = NSDateComponents::alloc();
    // With wrapping, 25 hours go round the clock to 1 and leave the day alone. A carry would give
    // 01:00 on 2 January.
    wrap->setHour(25);
    EXPECT_EQ(cal->dateByAddingComponents_toDate_options(wrap, at(0), NSCalendarWrapComponents)
                  ->description()
                  ->utf8(),
              "2001-01-01 01:00:00 +0000");
    // The single-unit call can't share one value between two units, so it gives null.
    EXPECT_FALSE(cal->dateByAddingUnit_value_toDate_options(
        NSCalendarUnit(NSCalendarUnitDay | NSCalendarUnitHour), 1, at(0), NSCalendarOptions(0)));
}

TEST(DatesCalendarTest, DifferenceInUnitsLargestFirst) {
    Ref<NSCalendar> cal = gregorian();
    // Each unit takes what the larger ones left: no full year, one month to 1 February, two days
    // to the 3rd, then four hours. The remaining 5 minutes 6.25 seconds are dropped.
    Ref<NSDateComponents> d = cal->components_fromDate_toDate_options(
        NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay | NSCalendarUnitHour, at(0), at(kMoment),
        NSCalendarOptions(0));
    EXPECT_EQ(d->year(), 0);
    EXPECT_EQ(d->month(), 1);
    EXPECT_EQ(d->day(), 2);
    EXPECT_EQ(d->hour(), 4);
    // A unit that was not asked for stays undefined, which differs from a difference of zero.
    EXPECT_EQ(d->minute(), NSDateComponentUndefined);
    // Backwards the distance is 33 days and some four hours. It is cut towards zero, so -33 and
    // not -34.
    Ref<NSDateComponents> back =
        cal->components_fromDate_toDate_options(NSCalendarUnitDay, at(kMoment), at(0), NSCalendarOptions(0));
    EXPECT_EQ(back->day(), -33);
}

TEST(DatesCalendarTest, StartOfDayRangesAndWeekends) {
    Ref<NSCalendar> cal = gregorian("Europe/Rome");
    // Midnight of 3 February in Rome is 23:00 UTC on the day before, and the description is in
    // UTC.
    EXPECT_EQ(cal->startOfDayForDate(at(kMoment))->description()->utf8(), "2001-02-02 23:00:00 +0000");
    EXPECT_TRUE(cal->isDate_inSameDayAsDate(at(kMoment), at(kMoment + 3600)));
    EXPECT_TRUE(cal->isDateInWeekend(at(kMoment)));
    // The range is a first value and a length: days 1 to 28 here, but hours start at 0, so 24 of
    // them end at 23.
    EXPECT_EQ(cal->rangeOfUnit_inUnit_forDate(NSCalendarUnitDay, NSCalendarUnitMonth, at(kMoment)),
              NSMakeRange(1, 28));
    EXPECT_EQ(cal->rangeOfUnit_inUnit_forDate(NSCalendarUnitHour, NSCalendarUnitDay, at(kMoment)),
              NSMakeRange(0, 24));
    // A year does not fit inside a day, so no range exists and the location says not found.
    EXPECT_EQ(cal->rangeOfUnit_inUnit_forDate(NSCalendarUnitYear, NSCalendarUnitDay, at(kMoment)).location,
              NSUInteger(NSNotFound));
}

TEST(DatesCalendarTest, OtherCalendarsAndUnknownIdentifiers) {
    Ref<NSCalendar> buddhist = NSCalendar::calendarWithIdentifier(NSCalendarIdentifierBuddhist);
    ASSERT_TRUE(buddhist);
    buddhist->setTimeZone(NSTimeZone::timeZoneWithName("GMT"_ns));
    // The Buddhist era runs 543 years ahead: 2001 + 543 = 2544.
    EXPECT_EQ(buddhist->component_fromDate(NSCalendarUnitYear, at(kMoment)), 2544);
    Ref<NSCalendar> iso = NSCalendar::calendarWithIdentifier(NSCalendarIdentifierISO8601);
    ASSERT_TRUE(iso);
    // ISO weeks begin on Monday, which is 2 when Sunday is 1, and the first week of a year must
    // have at least four days in it.
    EXPECT_EQ(iso->firstWeekday(), 2u);
    EXPECT_EQ(iso->minimumDaysInFirstWeek(), 4u);
    EXPECT_FALSE(NSCalendar::calendarWithIdentifier("klingon"_ns));
}

TEST(DatesCalendarTest, ComponentsCopyCompareAndDescribe) {
    Ref<NSDateComponents> c =
        gregorian()->components_fromDate(NSCalendarUnitYear | NSCalendarUnitDay, at(kMoment));
    // Only the two requested fields are listed; unset ones don't appear.
    EXPECT_EQ(c->description()->utf8(), "<NSDateComponents> year=2001 day=3");
    Ref<NSObject> copy = c->copy();
    EXPECT_TRUE(copy->isEqual(c));
    EXPECT_EQ(copy->hash(), c->hash());
    // Changing the original from day 3 to 4 must leave the copy as it was, so the two stop being
    // equal.
    c->setValue_forComponent(4, NSCalendarUnitDay);
    EXPECT_FALSE(copy->isEqual(c));
    // This unit stands for an object and not a number, so there is no integer to return.
    EXPECT_EQ(c->valueForComponent(NSCalendarUnitCalendar), NSDateComponentUndefined);
}

} // namespace

/*
 * Implements calendar arithmetic on top of an ICU calendar. Each object keeps a configured
 * calendar_ that serves as a template: setUp builds it from the identifier, locale and time zone,
 * and the setters adjust it under lock_. Date methods don't compute on it directly; working()
 * hands them a private clone set to the date, which they may change freely without holding the
 * lock. Dates cross into ICU as UDate milliseconds through toUDate and fromUDate, so nanoseconds
 * are handled separately. Component values use the platform's numbering, with months from 1, and
 * are converted from ICU's zero-based months at each boundary.
 */
#include "platform/foundation/NSCalendar.h"

#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/foundation/icu_utf8.h"
#include "platform/objc/ClassBuilder.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>

PAVO_OBJC_REGISTER(NSCalendar)

NSString *const NSCalendarIdentifierGregorian = "gregorian"_ns.leak();
NSString *const NSCalendarIdentifierISO8601 = "iso8601"_ns.leak();
NSString *const NSCalendarIdentifierBuddhist = "buddhist"_ns.leak();
NSString *const NSCalendarIdentifierJapanese = "japanese"_ns.leak();
NSString *const NSCalendarIdentifierHebrew = "hebrew"_ns.leak();
NSString *const NSCalendarIdentifierIslamic = "islamic"_ns.leak();
NSString *const NSCalendarIdentifierPersian = "persian"_ns.leak();
NSString *const NSCalendarIdentifierChinese = "chinese"_ns.leak();

using pavo::foundation::fromUDate;
using pavo::foundation::toUDate;

namespace {

// The platform's identifiers and ICU's calendar keyword for each.
constexpr std::pair<const char *, const char *> kCalendars[] = {
    {"gregorian", "gregorian"},
    {"iso8601", "iso8601"},
    {"buddhist", "buddhist"},
    {"japanese", "japanese"},
    {"hebrew", "hebrew"},
    {"islamic", "islamic"},
    {"islamic-civil", "islamic-civil"},
    {"islamic-tbla", "islamic-tbla"},
    {"islamic-umalqura", "islamic-umalqura"},
    {"persian", "persian"},
    {"chinese", "chinese"},
    {"indian", "indian"},
    {"coptic", "coptic"},
    {"ethiopic", "ethiopic"},
    {"ethiopic-amete-alem", "ethiopic-amete-alem"},
    {"republicOfChina", "roc"},
};

// The match is exact and case-sensitive. Only "republicOfChina" has a different ICU name, "roc";
// an unknown identifier gives null, which makes setUp fail.
const char *icuCalendarName(const std::string &identifier) {
    for (const auto &[ours, icu] : kCalendars)
        if (identifier == ours) return icu;
    return nullptr;
}

// ICU takes field values as int32_t. Callers test this before the cast, so 3000000000 is refused
// instead of wrapping to a negative number.
bool fitsInt32(NSInteger v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The units that name one ICU field; month and quarter need their own handling.
bool fieldOf(NSCalendarUnit unit, UCalendarDateFields &field) {
    switch (unit) {
    case NSCalendarUnitEra: field = UCAL_ERA; return true;
    case NSCalendarUnitYear: field = UCAL_YEAR; return true;
    // ICU counts months from 0, so a caller that reads or writes this field has to shift the value
    // by one.
    case NSCalendarUnitMonth: field = UCAL_MONTH; return true;
    case NSCalendarUnitDay: field = UCAL_DATE; return true;
    case NSCalendarUnitHour: field = UCAL_HOUR_OF_DAY; return true;
    case NSCalendarUnitMinute: field = UCAL_MINUTE; return true;
    case NSCalendarUnitSecond: field = UCAL_SECOND; return true;
    case NSCalendarUnitWeekday: field = UCAL_DAY_OF_WEEK; return true;
    // This counts occurrences of the weekday within the month: the 15th is the third of its
    // weekday, whatever day the month starts on.
    case NSCalendarUnitWeekdayOrdinal: field = UCAL_DAY_OF_WEEK_IN_MONTH; return true;
    case NSCalendarUnitWeekOfMonth: field = UCAL_WEEK_OF_MONTH; return true;
    case NSCalendarUnitWeekOfYear: field = UCAL_WEEK_OF_YEAR; return true;
    case NSCalendarUnitYearForWeekOfYear: field = UCAL_YEAR_WOY; return true;
    // Quarter, nanosecond and combined flags end here, with field left unassigned, so a caller
    // must check the result before using it.
    default: return false;
    }
}

// The numeric units that components_fromDate can fill, which also form the full set requested by
// componentsInTimeZone_fromDate. The calendar and time zone flags carry objects and are handled
// apart from this list.
constexpr NSCalendarUnit kComponentUnits[] = {
    NSCalendarUnitEra,
    NSCalendarUnitYear,
    NSCalendarUnitMonth,
    NSCalendarUnitDay,
    NSCalendarUnitHour,
    NSCalendarUnitMinute,
    NSCalendarUnitSecond,
    NSCalendarUnitWeekday,
    NSCalendarUnitWeekdayOrdinal,
    NSCalendarUnitQuarter,
    NSCalendarUnitWeekOfMonth,
    NSCalendarUnitWeekOfYear,
    NSCalendarUnitYearForWeekOfYear,
    NSCalendarUnitNanosecond,
};

// Nanoseconds of the second the moment falls in.
NSInteger nanosecondOf(double interval) {
    // floor rounds down for moments before the reference date as well: -0.25 gives -0.25 - (-1) =
    // 0.75, so the result is 750000000 and not a negative number.
    double fraction = interval - std::floor(interval);
    auto ns = static_cast<NSInteger>(std::llround(fraction * 1e9));
    // Rounding can reach a full second: a fraction of 0.9999999999 becomes 1000000000. The cap
    // keeps the value inside the second the moment belongs to.
    return ns > 999999999 ? 999999999 : ns;
}

} // namespace

// A new object has no calendar_ until setUp or copy() fills it, so one of them must run before the
// date methods and most accessors.
NSCalendar::NSCalendar() = default;
NSCalendar::~NSCalendar() = default;

// Builds a new calendar_ from the identifier and the current locale_ and timeZone_. The caller
// must hold lock_. Members are assigned only after the ICU steps succeed, so a failure leaves the
// previous calendar in use. A successful rebuild also replaces any first weekday or minimum days
// set by hand with the locale's defaults.
bool NSCalendar::setUp(const std::string &identifier) {
    const char *icuName = icuCalendarName(identifier);
    if (!icuName) return false;
    // The fallbacks are used for this build but not stored, so locale_ and timeZone_ stay null and
    // keep meaning that none was chosen.
    Ref<NSLocale> locale = locale_ ? locale_ : NSLocale::currentLocale();
    Ref<NSTimeZone> zone = timeZone_ ? timeZone_ : NSTimeZone::defaultTimeZone();
    UErrorCode status = U_ZERO_ERROR;
    // The calendar type travels as a locale keyword, for example en_US@calendar=buddhist. It is
    // set on a local copy, so the NSLocale object is not changed.
    icu::Locale withCalendar(locale->icuLocale());
    withCalendar.setKeywordValue("calendar", icuName, status);
    if (U_FAILURE(status)) return false;
    // createInstance takes ownership of the zone it is given, so it must receive a clone and not
    // the zone object that NSTimeZone holds.
    std::unique_ptr<icu::Calendar> cal(
        icu::Calendar::createInstance(zone->icuZone().clone(), withCalendar, status));
    if (U_FAILURE(status) || !cal) return false;
    // In lenient mode out-of-range fields carry over instead of failing: month 13 of 2024 becomes
    // January 2025, and 32 January becomes 1 February.
    cal->setLenient(true);
    calendar_ = std::move(cal);
    identifier_ = identifier;
    return true;
}

Ref<NSCalendar> NSCalendar::currentCalendar() {
    // The result is Gregorian whatever the user's locale is, and each call makes a new object, so
    // changing its settings does not affect other callers.
    return calendarWithIdentifier(NSCalendarIdentifierGregorian);
}

Ref<NSCalendar> NSCalendar::calendarWithIdentifier(NSString *identifier) {
    if (!identifier) return nullptr;
    Ref<NSCalendar> c = alloc();
    return c->initWithCalendarIdentifier(identifier);
}

Ref<NSCalendar> NSCalendar::initWithCalendarIdentifier(NSString *identifier) {
    if (!identifier) return nullptr;
    // setUp reads and replaces the shared members without locking, so the lock is taken here.
    std::lock_guard lk(lock_);
    if (!setUp(identifier->utf8())) return nullptr;
    return Ref<NSCalendar>(this);
}

// Returns a clone owned by the caller, carrying the template's zone and week settings. With a null
// date the clone keeps the template's own time, so a caller that passes none has to clear or set
// the fields itself, as dateFromComponents does.
std::unique_ptr<icu::Calendar> NSCalendar::working(const NSDate *date) const {
    std::lock_guard lk(lock_);
    std::unique_ptr<icu::Calendar> cal(calendar_->clone());
    if (date) {
        UErrorCode status = U_ZERO_ERROR;
        cal->setTime(toUDate(date->timeIntervalSinceReferenceDate()), status);
    }
    return cal;
}

Ref<NSString> NSCalendar::calendarIdentifier() const {
    std::lock_guard lk(lock_);
    return NSString::fromUTF8(identifier_);
}

Ref<NSTimeZone> NSCalendar::timeZone() const {
    std::lock_guard lk(lock_);
    return timeZone_ ? timeZone_ : NSTimeZone::defaultTimeZone();
}

// Null removes the calendar's own zone and goes back to the default one. The zone is changed in
// place and not through setUp, so the first weekday and minimum days survive.
void NSCalendar::setTimeZone(NSTimeZone *zone) {
    std::lock_guard lk(lock_);
    timeZone_ = Ref<NSTimeZone>(zone);
    Ref<NSTimeZone> effective = timeZone_ ? timeZone_ : NSTimeZone::defaultTimeZone();
    calendar_->setTimeZone(effective->icuZone());
}

Ref<NSLocale> NSCalendar::locale() const {
    std::lock_guard lk(lock_);
    return locale_ ? locale_ : NSLocale::currentLocale();
}

void NSCalendar::setLocale(NSLocale *locale) {
    std::lock_guard lk(lock_);
    Ref<NSLocale> old = locale_;
    // locale_ must be assigned before setUp, which reads it to build the calendar; the old one is
    // put back if the build fails. Week settings made by hand are lost here.
    locale_ = Ref<NSLocale>(locale);
    // Rebuilt so that the week rules follow the new locale, as on the platform.
    if (!setUp(identifier_)) locale_ = old;
}

NSUInteger NSCalendar::firstWeekday() const {
    std::lock_guard lk(lock_);
    // ICU and the platform number weekdays alike, from 1 for Sunday to 7 for Saturday, so no shift
    // is needed.
    return NSUInteger(calendar_->getFirstDayOfWeek());
}
void NSCalendar::setFirstWeekday(NSUInteger weekday) {
    // Values outside 1 to 7 are ignored and the current setting stays.
    if (weekday < 1 || weekday > 7) return;
    std::lock_guard lk(lock_);
    calendar_->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(weekday));
}
NSUInteger NSCalendar::minimumDaysInFirstWeek() const {
    std::lock_guard lk(lock_);
    return calendar_->getMinimalDaysInFirstWeek();
}
void NSCalendar::setMinimumDaysInFirstWeek(NSUInteger days) {
    // This is how many days of the new year a week must hold to count as week 1. With 1, the week
    // of 1 January is week 1; with 4 and Monday as first weekday, the ISO 8601 rule applies. Other
    // values outside 1 to 7 are ignored.
    if (days < 1 || days > 7) return;
    std::lock_guard lk(lock_);
    calendar_->setMinimalDaysInFirstWeek(uint8_t(days));
}

// Returns NSDateComponentUndefined for a null date, a unit without a matching field, a combination
// of units or an ICU error, so a caller can tell these from a real 0.
NSInteger NSCalendar::component_fromDate(NSCalendarUnit unit, NSDate *date) const {
    if (!date) return NSDateComponentUndefined;
    // Nanoseconds come straight from the date's interval, because ICU's finest field is the
    // millisecond.
    if (unit == NSCalendarUnitNanosecond) return nanosecondOf(date->timeIntervalSinceReferenceDate());
    std::unique_ptr<icu::Calendar> cal = working(date);
    UErrorCode status = U_ZERO_ERROR;
    if (unit == NSCalendarUnitQuarter) {
        int32_t month = cal->get(UCAL_MONTH, status);
        // The month is still zero-based here: August is 7, and 7 / 3 + 1 gives quarter 3.
        return U_FAILURE(status) ? NSDateComponentUndefined : month / 3 + 1;
    }
    UCalendarDateFields field;
    if (!fieldOf(unit, field)) return NSDateComponentUndefined;
    int32_t v = cal->get(field, status);
    if (U_FAILURE(status)) return NSDateComponentUndefined;
    return unit == NSCalendarUnitMonth ? v + 1 : v;
}

// Fills one component per requested unit through component_fromDate, which makes its own clone
// each time. A unit that fails is stored as undefined and does not affect the others.
Ref<NSDateComponents> NSCalendar::components_fromDate(NSCalendarUnit units, NSDate *date) const {
    if (!date) return nullptr;
    Ref<NSDateComponents> c = NSDateComponents::alloc();
    for (NSCalendarUnit unit : kComponentUnits)
        if (units & unit) c->setValue_forComponent(component_fromDate(unit, date), unit);
    // In a calendar with leap months, such as the Chinese one, two months of a year can share a
    // number. The flag tells them apart, so it goes with the month.
    if (units & NSCalendarUnitMonth) {
        std::unique_ptr<icu::Calendar> cal = working(date);
        UErrorCode status = U_ZERO_ERROR;
        c->setLeapMonth(cal->get(UCAL_IS_LEAP_MONTH, status) != 0 && U_SUCCESS(status));
    }
    // The components receive this object itself and not a copy. The const_cast is needed because
    // the setter takes a non-const pointer.
    if (units & NSCalendarUnitCalendar) c->setCalendar(const_cast<NSCalendar *>(this));
    if (units & NSCalendarUnitTimeZone) c->setTimeZone(timeZone());
    return c;
}

Ref<NSDateComponents> NSCalendar::componentsInTimeZone_fromDate(NSTimeZone *zone, NSDate *date) const {
    if (!date) return nullptr;
    // The zone is changed on a copy, so the receiver keeps its own zone and other threads using it
    // are not disturbed. A null zone selects the default one through setTimeZone, and the calendar
    // stored in the result is this copy.
    Ref<NSCalendar> copy = pavo::objc::cast<NSCalendar>(this->copy());
    copy->setTimeZone(zone);
    NSCalendarUnit all = NSCalendarUnit(0);
    for (NSCalendarUnit unit : kComponentUnits)
        all = all | unit;
    return copy->components_fromDate(all | NSCalendarUnitCalendar | NSCalendarUnitTimeZone, date);
}

// Splits the time between two dates into the requested units. From 1 January to 15 March 2024,
// asking for months and days gives 2 and 14, while asking for days alone gives 74. The options are
// not used.
Ref<NSDateComponents> NSCalendar::components_fromDate_toDate_options(NSCalendarUnit units, NSDate *from,
                                                                     NSDate *to, NSCalendarOptions) const {
    if (!from || !to) return nullptr;
    std::unique_ptr<icu::Calendar> cal = working(from);
    UDate target = toUDate(to->timeIntervalSinceReferenceDate());
    Ref<NSDateComponents> c = NSDateComponents::alloc();
    // Largest unit first: each difference moves the calendar on by that much.
    constexpr std::pair<NSCalendarUnit, UCalendarDateFields> order[] = {
        {NSCalendarUnitEra, UCAL_ERA},
        {NSCalendarUnitYear, UCAL_YEAR},
        {NSCalendarUnitMonth, UCAL_MONTH},
        {NSCalendarUnitWeekOfYear, UCAL_WEEK_OF_YEAR},
        {NSCalendarUnitWeekOfMonth, UCAL_WEEK_OF_MONTH},
        {NSCalendarUnitDay, UCAL_DATE},
        {NSCalendarUnitHour, UCAL_HOUR_OF_DAY},
        {NSCalendarUnitMinute, UCAL_MINUTE},
        {NSCalendarUnitSecond, UCAL_SECOND},
    };
    for (const auto &[unit, field] : order) {
        // A unit that wasn't asked for is skipped without moving the calendar, so its share falls
        // to the smaller units that follow.
        if (!(units & unit)) continue;
        UErrorCode status = U_ZERO_ERROR;
        // fieldDifference counts whole units up to the target and advances the calendar by them,
        // so the next pass measures just the rest. The count is negative when the target is
        // earlier.
        int32_t d = cal->fieldDifference(target, field, status);
        c->setValue_forComponent(U_FAILURE(status) ? NSDateComponentUndefined : d, unit);
    }
    if (units & NSCalendarUnitNanosecond) {
        UErrorCode status = U_ZERO_ERROR;
        // What the larger units left over becomes nanoseconds: for dates 1.5 seconds apart,
        // seconds and nanoseconds give 1 and 500000000, while nanoseconds alone give 1500000000.
        double remaining = fromUDate(target) - fromUDate(cal->getTime(status));
        // Below a millisecond ICU keeps nothing: take it from the dates themselves.
        double sub = (to->timeIntervalSinceReferenceDate() - from->timeIntervalSinceReferenceDate()) -
                     (fromUDate(target) - fromUDate(toUDate(from->timeIntervalSinceReferenceDate())));
        c->setNanosecond(static_cast<NSInteger>(std::llround((remaining + sub) * 1e9)));
    }
    return c;
}

// Builds a date from whichever components are given: a missing year, month or day counts as 1 and
// a missing time field as 0. Returns null if a value used for an ICU field doesn't fit in int32_t
// or ICU can't compute the time.
Ref<NSDate> NSCalendar::dateFromComponents(NSDateComponents *components) const {
    if (!components) return nullptr;
    std::unique_ptr<icu::Calendar> cal = working();
    // A zone in the components takes precedence over the calendar's. It is set on the clone, so it
    // holds for this call alone.
    if (components->timeZone()) cal->setTimeZone(components->timeZone()->icuZone());
    // The clone starts with the template's moment. Without clearing, fields that are not set
    // below, such as the milliseconds, would leak into the result.
    cal->clear();
    auto given = [](NSInteger v) { return v != NSDateComponentUndefined; };
    auto setField = [&](UCalendarDateFields field, NSInteger v) {
        if (!fitsInt32(v)) return false;
        cal->set(field, int32_t(v));
        return true;
    };
    bool ok = true;
    if (given(components->era())) ok &= setField(UCAL_ERA, components->era());
    // The week of the year decides the date only when neither month nor day is given; otherwise it
    // is ignored.
    bool byWeek = given(components->weekOfYear()) && !given(components->month()) && !given(components->day());
    if (byWeek) {
        // The week-based year comes first, because it can differ from the calendar year around 1
        // January; the plain year is the next choice.
        NSInteger y = given(components->yearForWeekOfYear()) ? components->yearForWeekOfYear()
                      : given(components->year())            ? components->year()
                                                             : 1;
        ok &= setField(UCAL_YEAR_WOY, y);
        ok &= setField(UCAL_WEEK_OF_YEAR, components->weekOfYear());
        // Without a weekday, the date is the first day of that week under the calendar's own
        // setting.
        ok &= setField(UCAL_DAY_OF_WEEK, given(components->weekday()) ? components->weekday()
                                                                      : NSInteger(cal->getFirstDayOfWeek()));
    } else {
        ok &= setField(UCAL_YEAR, given(components->year()) ? components->year() : 1);
        NSInteger month = given(components->month()) ? components->month() : 1;
        // The range test runs before the subtraction, so an extreme month is refused before 1 is
        // taken from it. March, 3, is stored as 2.
        ok &= fitsInt32(month) && setField(UCAL_MONTH, month - 1);
        if (components->isLeapMonth()) cal->set(UCAL_IS_LEAP_MONTH, 1);
        if (!given(components->day()) && given(components->weekday()) &&
            given(components->weekdayOrdinal())) {
            // Weekday 2 with ordinal 3 in January 2024 gives the third Monday, the 15th. UCAL_DATE
            // must stay unset in this branch and the next: ICU favors the most recently set
            // fields, and a day of the month set afterwards would override the weekday.
            ok &= setField(UCAL_DAY_OF_WEEK, components->weekday());
            ok &= setField(UCAL_DAY_OF_WEEK_IN_MONTH, components->weekdayOrdinal());
        } else if (!given(components->day()) && given(components->weekday()) &&
                   given(components->weekOfMonth())) {
            ok &= setField(UCAL_DAY_OF_WEEK, components->weekday());
            ok &= setField(UCAL_WEEK_OF_MONTH, components->weekOfMonth());
        } else {
            // A given day wins over weekday fields. A weekday without an ordinal or week of the
            // month has no effect, and the day becomes 1.
            ok &= setField(UCAL_DATE, given(components->day()) ? components->day() : 1);
        }
    }
    ok &= setField(UCAL_HOUR_OF_DAY, given(components->hour()) ? components->hour() : 0);
    ok &= setField(UCAL_MINUTE, given(components->minute()) ? components->minute() : 0);
    ok &= setField(UCAL_SECOND, given(components->second()) ? components->second() : 0);
    if (!ok) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UDate t = cal->getTime(status);
    if (U_FAILURE(status)) return nullptr;
    double interval = fromUDate(t);
    // Nanoseconds are added to the finished interval, outside ICU, and are not limited to one
    // second: 1500000000 moves the date on by 1.5 seconds.
    if (given(components->nanosecond())) interval += double(components->nanosecond()) / 1e9;
    return NSDate::dateWithTimeIntervalSinceReferenceDate(interval);
}

Ref<NSDate> NSCalendar::dateByAddingComponents_toDate_options(NSDateComponents *components, NSDate *date,
                                                              NSCalendarOptions options) const {
    if (!components || !date) return nullptr;
    std::unique_ptr<icu::Calendar> cal = working(date);
    UDate start = toUDate(date->timeIntervalSinceReferenceDate());
    double subMillisecond = start - std::floor(start);
    // The order affects the result, because ICU clamps the day to the length of the new month. 30
    // January 2023 plus one month and one day goes to 28 February and then 1 March; adding the day
    // first would end on 28 February.
    constexpr std::pair<NSCalendarUnit, UCalendarDateFields> order[] = {
        {NSCalendarUnitEra, UCAL_ERA},
        {NSCalendarUnitYear, UCAL_YEAR},
        {NSCalendarUnitQuarter, UCAL_MONTH},
        {NSCalendarUnitMonth, UCAL_MONTH},
        {NSCalendarUnitWeekOfYear, UCAL_WEEK_OF_YEAR},
        {NSCalendarUnitWeekOfMonth, UCAL_WEEK_OF_MONTH},
        {NSCalendarUnitDay, UCAL_DATE},
        {NSCalendarUnitWeekday, UCAL_DATE},
        {NSCalendarUnitHour, UCAL_HOUR_OF_DAY},
        {NSCalendarUnitMinute, UCAL_MINUTE},
        {NSCalendarUnitSecond, UCAL_SECOND},
    };
    for (const auto &[unit, field] : order) {
        NSInteger amount = components->valueForComponent(unit);
        if (amount == NSDateComponentUndefined || amount == 0) continue;
        // ICU is given months, so a quarter counts as three: 2 quarters move the date by 6 months.
        if (unit == NSCalendarUnitQuarter) amount *= 3;
        // A value that doesn't fit ends the whole addition with null, so a caller doesn't get a
        // date with some units applied and others dropped.
        if (!fitsInt32(amount)) return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        // roll changes one field without carrying into larger ones, while add carries. One day
        // after 31 January is 1 January with wrapping and 1 February without.
        if (options & NSCalendarWrapComponents)
            cal->roll(field, int32_t(amount), status);
        else
            cal->add(field, int32_t(amount), status);
        if (U_FAILURE(status)) return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    UDate t = cal->getTime(status);
    if (U_FAILURE(status)) return nullptr;
    double interval = fromUDate(t + subMillisecond);
    NSInteger ns = components->nanosecond();
    if (ns != NSDateComponentUndefined) interval += double(ns) / 1e9;
    return NSDate::dateWithTimeIntervalSinceReferenceDate(interval);
}

// Puts the value into a components object and uses the general addition, so quarters, wrapping and
// range checks behave the same in both methods. A null date is refused there.
Ref<NSDate> NSCalendar::dateByAddingUnit_value_toDate_options(NSCalendarUnit unit, NSInteger value,
                                                              NSDate *date, NSCalendarOptions options) const {
    Ref<NSDateComponents> c = NSDateComponents::alloc();
    c->setValue_forComponent(value, unit);
    // Reading the value back detects a unit the components object can't hold as one entry, such as
    // several flags combined.
    if (c->valueForComponent(unit) != value) return nullptr; // not a single unit
    return dateByAddingComponents_toDate_options(c, date, options);
}

Ref<NSDate> NSCalendar::dateWithEra_year_month_day_hour_minute_second_nanosecond(
    NSInteger era, NSInteger year, NSInteger month, NSInteger day, NSInteger hour, NSInteger minute,
    NSInteger second, NSInteger nanosecond) const {
    Ref<NSDateComponents> c = NSDateComponents::alloc();
    c->setEra(era);
    c->setYear(year);
    c->setMonth(month);
    c->setDay(day);
    c->setHour(hour);
    c->setMinute(minute);
    c->setSecond(second);
    c->setNanosecond(nanosecond);
    // Building the date here means the calendar's own zone applies and out-of-range values carry
    // over, as they do for any other components.
    return dateFromComponents(c);
}

Ref<NSDate> NSCalendar::startOfDayForDate(NSDate *date) const {
    if (!date) return nullptr;
    std::unique_ptr<icu::Calendar> cal = working(date);
    // The fields are reset in the calendar's zone instead of subtracting a fixed number of
    // seconds, because a day with a clock change can last 23 or 25 hours.
    cal->set(UCAL_HOUR_OF_DAY, 0);
    cal->set(UCAL_MINUTE, 0);
    cal->set(UCAL_SECOND, 0);
    // The milliseconds must go too, or two moments of one day would give different starts and
    // isDate_inSameDayAsDate would fail.
    cal->set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    UDate t = cal->getTime(status);
    if (U_FAILURE(status)) return nullptr;
    return NSDate::dateWithTimeIntervalSinceReferenceDate(fromUDate(t));
}

BOOL NSCalendar::isDate_inSameDayAsDate(NSDate *a, NSDate *b) const {
    if (!a || !b) return NO;
    // Comparing day starts and not the distance in time keeps 23:59 and 00:01 of the next day
    // apart, though they are two minutes from each other.
    Ref<NSDate> da = startOfDayForDate(a), db = startOfDayForDate(b);
    return da && db && da->isEqualToDate(db);
}

BOOL NSCalendar::isDateInToday(NSDate *date) const {
    return isDate_inSameDayAsDate(date, NSDate::date());
}

BOOL NSCalendar::isDateInWeekend(NSDate *date) const {
    if (!date) return NO;
    std::unique_ptr<icu::Calendar> cal = working(date);
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes the weekend days from the calendar's locale, so they are not Saturday and Sunday
    // everywhere. An ICU error counts as NO.
    UBool weekend = cal->isWeekend(toUDate(date->timeIntervalSinceReferenceDate()), status);
    return U_SUCCESS(status) && weekend;
}

// Returns the values the smaller unit can take within the larger one around the date, as first
// value and count. Just the pairs in the table are supported; other pairs, a null date and ICU
// errors give NSNotFound with length 0.
NSRange NSCalendar::rangeOfUnit_inUnit_forDate(NSCalendarUnit smaller, NSCalendarUnit larger,
                                               NSDate *date) const {
    NSRange none{NSUInteger(NSNotFound), 0};
    if (!date) return none;
    struct Pair {
        NSCalendarUnit smaller, larger;
        UCalendarDateFields field;
        int32_t shift; // added to ICU's value (months count from 0 there)
    };
    constexpr Pair pairs[] = {
        {NSCalendarUnitDay, NSCalendarUnitMonth, UCAL_DATE, 0},
        {NSCalendarUnitDay, NSCalendarUnitYear, UCAL_DAY_OF_YEAR, 0},
        {NSCalendarUnitMonth, NSCalendarUnitYear, UCAL_MONTH, 1},
        {NSCalendarUnitHour, NSCalendarUnitDay, UCAL_HOUR_OF_DAY, 0},
        {NSCalendarUnitMinute, NSCalendarUnitHour, UCAL_MINUTE, 0},
        {NSCalendarUnitSecond, NSCalendarUnitMinute, UCAL_SECOND, 0},
        {NSCalendarUnitWeekday, NSCalendarUnitWeekOfYear, UCAL_DAY_OF_WEEK, 0},
        {NSCalendarUnitWeekday, NSCalendarUnitWeekOfMonth, UCAL_DAY_OF_WEEK, 0},
        {NSCalendarUnitWeekOfMonth, NSCalendarUnitMonth, UCAL_WEEK_OF_MONTH, 0},
        {NSCalendarUnitWeekOfYear, NSCalendarUnitYear, UCAL_WEEK_OF_YEAR, 0},
    };
    for (const Pair &p : pairs) {
        if (p.smaller != smaller || p.larger != larger) continue;
        std::unique_ptr<icu::Calendar> cal = working(date);
        UErrorCode status = U_ZERO_ERROR;
        // The actual limits depend on the date, unlike the field's general ones: days in a month
        // reach 29 in February 2024 and 28 in February 2023.
        int32_t lo = cal->getActualMinimum(p.field, status);
        int32_t hi = cal->getActualMaximum(p.field, status);
        if (U_FAILURE(status) || hi < lo) return none;
        // Both ends are included, hence the + 1. Months in a Gregorian year run from 0 to 11 in
        // ICU, which with shift 1 gives location 1 and length 12; hours in a day give 0 and 24.
        return NSRange{NSUInteger(lo + p.shift), NSUInteger(hi - lo + 1)};
    }
    return none;
}

Ref<NSString> NSCalendar::description() const {
    // The identifier is read through its accessor, which takes the lock for it.
    return NSString::fromUTF8("<NSCalendar: " + calendarIdentifier()->utf8() + ">");
}

Ref<NSObject> NSCalendar::copy() const {
    Ref<NSCalendar> c = alloc();
    std::lock_guard lk(lock_);
    // Cloning carries over the first weekday and minimum days, which a rebuild through setUp would
    // reset to the locale's. Only the source is locked, because no other thread can see the new
    // object yet.
    c->calendar_.reset(calendar_->clone());
    c->identifier_ = identifier_;
    c->timeZone_ = timeZone_;
    c->locale_ = locale_;
    return c;
}

// Binds selectors to the methods above. A selector has one colon per parameter, in the same order,
// so a change to a method's parameters has to be made here too.
void NSCalendar::registerClass(pavo::objc::ClassBuilder<NSCalendar> &b) {
    b.method("initWithCalendarIdentifier:", &NSCalendar::initWithCalendarIdentifier)
        .readonlyProperty("calendarIdentifier", &NSCalendar::calendarIdentifier, "C")
        .property("timeZone", &NSCalendar::timeZone, &NSCalendar::setTimeZone, "C")
        .property("locale", &NSCalendar::locale, &NSCalendar::setLocale, "C")
        .property("firstWeekday", &NSCalendar::firstWeekday, &NSCalendar::setFirstWeekday)
        .property("minimumDaysInFirstWeek", &NSCalendar::minimumDaysInFirstWeek,
                  &NSCalendar::setMinimumDaysInFirstWeek)
        .method("component:fromDate:", &NSCalendar::component_fromDate)
        .method("components:fromDate:", &NSCalendar::components_fromDate)
        .method("componentsInTimeZone:fromDate:", &NSCalendar::componentsInTimeZone_fromDate)
        .method("components:fromDate:toDate:options:", &NSCalendar::components_fromDate_toDate_options)
        .method("dateFromComponents:", &NSCalendar::dateFromComponents)
        .method("dateByAddingComponents:toDate:options:", &NSCalendar::dateByAddingComponents_toDate_options)
        .method("dateByAddingUnit:value:toDate:options:", &NSCalendar::dateByAddingUnit_value_toDate_options)
        .method("dateWithEra:year:month:day:hour:minute:second:nanosecond:",
                &NSCalendar::dateWithEra_year_month_day_hour_minute_second_nanosecond)
        .method("startOfDayForDate:", &NSCalendar::startOfDayForDate)
        .method("isDate:inSameDayAsDate:", &NSCalendar::isDate_inSameDayAsDate)
        .method("isDateInToday:", &NSCalendar::isDateInToday)
        .method("isDateInWeekend:", &NSCalendar::isDateInWeekend)
        .method("rangeOfUnit:inUnit:forDate:", &NSCalendar::rangeOfUnit_inUnit_forDate)
        .classMethod("currentCalendar", &NSCalendar::currentCalendar)
        .classMethod("autoupdatingCurrentCalendar", &NSCalendar::autoupdatingCurrentCalendar)
        .classMethod("calendarWithIdentifier:", &NSCalendar::calendarWithIdentifier);
}

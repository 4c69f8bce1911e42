/*
 * Holds the separate parts of a date and passes them to a calendar when a real date is wanted.
 * slot maps a unit code to the field that stores it, and the table kNames lists the same units, so
 * description, isEqual, hash and copy loop over the table and reach the fields through
 * valueForComponent. No arithmetic or range check happens here; date leaves the interpretation to
 * NSCalendar. leapMonth_, calendar_ and timeZone_ lie outside the table and are handled by hand in
 * each method that needs them.
 */
#include "platform/foundation/NSDateComponents.h"

#include "platform/foundation/NSCalendar.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/objc/ClassBuilder.h"

#include <string>

PAVO_OBJC_REGISTER(NSDateComponents)

namespace {
// Pairs a unit code with the label that description prints for it.
struct Named {
    NSCalendarUnit unit;
    const char *name;
};
// The order matters: description prints in it, and hash weighs each component by its position.
// Each unit here needs a case in slot, or it would read as undefined.
constexpr Named kNames[] = {
    {NSCalendarUnitEra, "era"},
    {NSCalendarUnitYear, "year"},
    {NSCalendarUnitMonth, "month"},
    {NSCalendarUnitDay, "day"},
    {NSCalendarUnitHour, "hour"},
    {NSCalendarUnitMinute, "minute"},
    {NSCalendarUnitSecond, "second"},
    {NSCalendarUnitNanosecond, "nanosecond"},
    {NSCalendarUnitWeekday, "weekday"},
    {NSCalendarUnitWeekdayOrdinal, "weekdayOrdinal"},
    {NSCalendarUnitQuarter, "quarter"},
    {NSCalendarUnitWeekOfMonth, "weekOfMonth"},
    {NSCalendarUnitWeekOfYear, "weekOfYear"},
    {NSCalendarUnitYearForWeekOfYear, "yearForWeekOfYear"},
};
} // namespace

// The constructor and destructor are defined here, where NSCalendar and NSTimeZone are complete
// types; the header only forward-declares them for its Ref members.
NSDateComponents::NSDateComponents() = default;
NSDateComponents::~NSDateComponents() = default;

NSInteger *NSDateComponents::slot(NSCalendarUnit unit) {
    switch (unit) {
    case NSCalendarUnitEra: return &era_;
    case NSCalendarUnitYear: return &year_;
    case NSCalendarUnitMonth: return &month_;
    case NSCalendarUnitDay: return &day_;
    case NSCalendarUnitHour: return &hour_;
    case NSCalendarUnitMinute: return &minute_;
    case NSCalendarUnitSecond: return &second_;
    case NSCalendarUnitNanosecond: return &nanosecond_;
    case NSCalendarUnitWeekday: return &weekday_;
    case NSCalendarUnitWeekdayOrdinal: return &weekdayOrdinal_;
    case NSCalendarUnitQuarter: return &quarter_;
    case NSCalendarUnitWeekOfMonth: return &weekOfMonth_;
    case NSCalendarUnitWeekOfYear: return &weekOfYear_;
    case NSCalendarUnitYearForWeekOfYear: return &yearForWeekOfYear_;
    // Reached by the calendar and time zone codes, whose values are objects rather than integers,
    // and by combined masks: year | month is 4 | 8 = 12, which matches no case.
    default: return nullptr;
    }
}

NSInteger NSDateComponents::valueForComponent(NSCalendarUnit unit) const {
    // slot is non-const because the setter writes through its result; the cast lets one switch
    // serve both, and this method only reads.
    const NSInteger *p = const_cast<NSDateComponents *>(this)->slot(unit);
    return p ? *p : NSDateComponentUndefined;
}

void NSDateComponents::setValue_forComponent(NSInteger value, NSCalendarUnit unit) {
    if (NSInteger *p = slot(unit)) *p = value;
}

// Passing nil clears the calendar, after which date falls back to the current one.
void NSDateComponents::setCalendar(NSCalendar *calendar) {
    calendar_ = Ref<NSCalendar>(calendar);
}
void NSDateComponents::setTimeZone(NSTimeZone *zone) {
    timeZone_ = Ref<NSTimeZone>(zone);
}

Ref<NSDate> NSDateComponents::date() const {
    // The fallback is looked up on each call and not stored, so calendar still returns nil
    // afterwards.
    Ref<NSCalendar> cal = calendar_ ? calendar_ : NSCalendar::currentCalendar();
    return cal ? cal->dateFromComponents(const_cast<NSDateComponents *>(this)) : nullptr;
}

Ref<NSString> NSDateComponents::description() const {
    std::string text = "<NSDateComponents>";
    for (const Named &n : kNames) {
        NSInteger v = valueForComponent(n.unit);
        // Unset components are left out, so year 2024 and month 2 alone print as
        // "<NSDateComponents> year=2024 month=2". A component set to 0 is printed.
        if (v != NSDateComponentUndefined) text += std::string(" ") + n.name + "=" + std::to_string(v);
    }
    if (leapMonth_) text += " leapMonth=1";
    return NSString::fromUTF8(text);
}

BOOL NSDateComponents::isEqual(const NSObject *other) const {
    auto o = dynamic_cast<const NSDateComponents *>(other);
    if (!o) return NO;
    // Unset components hold the same sentinel on both sides, so they match each other, but unset
    // does not match 0.
    for (const Named &n : kNames)
        if (valueForComponent(n.unit) != o->valueForComponent(n.unit)) return NO;
    // The pointer test comes first so that two nil objects count as equal; the null check on a
    // then guards the virtual call.
    auto sameObject = [](const NSObject *a, const NSObject *b) { return a == b || (a && a->isEqual(b)); };
    return leapMonth_ == o->leapMonth_ && sameObject(timeZone_.get(), o->timeZone_.get()) &&
           sameObject(calendar_.get(), o->calendar_.get());
}

// Each step multiplies by 31, so the last table entry has weight 1, the one before it 31, and
// swapped values usually give different results. Unsigned overflow just wraps. The leap flag,
// calendar and zone are left out: objects that differ only there share a hash, which is allowed,
// since equal objects still hash alike.
NSUInteger NSDateComponents::hash() const {
    NSUInteger h = 0;
    for (const Named &n : kNames)
        h = h * 31 + NSUInteger(valueForComponent(n.unit));
    return h;
}

Ref<NSObject> NSDateComponents::copy() const {
    Ref<NSDateComponents> c = alloc();
    // Unset components are copied as the sentinel and so stay unset in the copy.
    for (const Named &n : kNames)
        c->setValue_forComponent(valueForComponent(n.unit), n.unit);
    c->leapMonth_ = leapMonth_;
    // The copy refers to the same calendar and zone objects; only the integers and the flag are
    // separate.
    c->calendar_ = calendar_;
    c->timeZone_ = timeZone_;
    return c;
}

void NSDateComponents::registerClass(pavo::objc::ClassBuilder<NSDateComponents> &b) {
    using C = NSDateComponents;
    // In the runtime's attribute notation, G introduces a custom getter name, so "GisLeapMonth"
    // makes isLeapMonth the getter of leapMonth.
    b.property("era", &C::era, &C::setEra)
        .property("year", &C::year, &C::setYear)
        .property("month", &C::month, &C::setMonth)
        .property("day", &C::day, &C::setDay)
        .property("hour", &C::hour, &C::setHour)
        .property("minute", &C::minute, &C::setMinute)
        .property("second", &C::second, &C::setSecond)
        .property("nanosecond", &C::nanosecond, &C::setNanosecond)
        .property("weekday", &C::weekday, &C::setWeekday)
        .property("weekdayOrdinal", &C::weekdayOrdinal, &C::setWeekdayOrdinal)
        .property("quarter", &C::quarter, &C::setQuarter)
        .property("weekOfMonth", &C::weekOfMonth, &C::setWeekOfMonth)
        .property("weekOfYear", &C::weekOfYear, &C::setWeekOfYear)
        .property("yearForWeekOfYear", &C::yearForWeekOfYear, &C::setYearForWeekOfYear)
        .property("leapMonth", &C::isLeapMonth, &C::setLeapMonth, "GisLeapMonth")
        .property("calendar", &C::calendar, &C::setCalendar, "C")
        .property("timeZone", &C::timeZone, &C::setTimeZone, "C")
        .readonlyProperty("date", &C::date, "C")
        .method("valueForComponent:", &C::valueForComponent)
        .method("setValue:forComponent:", &C::setValue_forComponent);
}

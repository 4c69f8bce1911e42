// The parts of a date in some calendar: each component is NSDateComponentUndefined
// until set. The unit codes are the platform's.
#pragma once

#include "platform/foundation/NSDate.h"

// Forward declarations suffice here because the header uses these classes only through pointers
// and Ref; code that calls into them includes their own headers.
class NSCalendar;
class NSTimeZone;

// Each unit is a single bit, so a set of units fits in one value: year | month | day is 4 + 8 + 16
// = 28. Bit 8 is unassigned, between second and weekday. The last two codes name objects, not
// integer components.
enum NSCalendarUnit : NSUInteger {
    NSCalendarUnitEra = 1UL << 1,
    NSCalendarUnitYear = 1UL << 2,
    NSCalendarUnitMonth = 1UL << 3,
    NSCalendarUnitDay = 1UL << 4,
    NSCalendarUnitHour = 1UL << 5,
    NSCalendarUnitMinute = 1UL << 6,
    NSCalendarUnitSecond = 1UL << 7,
    NSCalendarUnitWeekday = 1UL << 9,
    NSCalendarUnitWeekdayOrdinal = 1UL << 10,
    NSCalendarUnitQuarter = 1UL << 11,
    NSCalendarUnitWeekOfMonth = 1UL << 12,
    NSCalendarUnitWeekOfYear = 1UL << 13,
    NSCalendarUnitYearForWeekOfYear = 1UL << 14,
    NSCalendarUnitNanosecond = 1UL << 15,
    NSCalendarUnitCalendar = 1UL << 20,
    NSCalendarUnitTimeZone = 1UL << 21,
};
// The built-in | on this enum yields an integer, which C++ does not convert back implicitly; this
// overload keeps a combined mask usable as an NSCalendarUnit.
inline NSCalendarUnit operator|(NSCalendarUnit a, NSCalendarUnit b) {
    return NSCalendarUnit(NSUInteger(a) | NSUInteger(b));
}

// Marks a component as unset. Zero and negative numbers are ordinary values, so test against this
// constant, not against 0.
inline constexpr NSInteger NSDateComponentUndefined = NSNotFound;

// A plain container: setters keep what they are given, so month 13 is stored as 13 and its meaning
// is left to the calendar.
class NSDateComponents : public NSObject {
    PAVO_OBJC_CLASS(NSDateComponents, NSObject)
  public:
    NSDateComponents();
    ~NSDateComponents() override;
    static void registerClass(pavo::objc::ClassBuilder<NSDateComponents> &b);

    // The integer getters return the sentinel for an unset component, so check for it before doing
    // arithmetic with the result.
    NSInteger era() const { return era_; }
    NSInteger year() const { return year_; }
    NSInteger month() const { return month_; }
    NSInteger day() const { return day_; }
    NSInteger hour() const { return hour_; }
    NSInteger minute() const { return minute_; }
    NSInteger second() const { return second_; }
    NSInteger nanosecond() const { return nanosecond_; }
    NSInteger weekday() const { return weekday_; }
    NSInteger weekdayOrdinal() const { return weekdayOrdinal_; }
    NSInteger quarter() const { return quarter_; }
    NSInteger weekOfMonth() const { return weekOfMonth_; }
    NSInteger weekOfYear() const { return weekOfYear_; }
    NSInteger yearForWeekOfYear() const { return yearForWeekOfYear_; }
    // Unlike the integers, this flag has no unset state; it starts as NO.
    BOOL isLeapMonth() const { return leapMonth_; }
    // Passing NSDateComponentUndefined to an integer setter makes that component unset again.
    void setEra(NSInteger v) { era_ = v; }
    void setYear(NSInteger v) { year_ = v; }
    void setMonth(NSInteger v) { month_ = v; }
    void setDay(NSInteger v) { day_ = v; }
    void setHour(NSInteger v) { hour_ = v; }
    void setMinute(NSInteger v) { minute_ = v; }
    void setSecond(NSInteger v) { second_ = v; }
    void setNanosecond(NSInteger v) { nanosecond_ = v; }
    void setWeekday(NSInteger v) { weekday_ = v; }
    void setWeekdayOrdinal(NSInteger v) { weekdayOrdinal_ = v; }
    void setQuarter(NSInteger v) { quarter_ = v; }
    void setWeekOfMonth(NSInteger v) { weekOfMonth_ = v; }
    void setWeekOfYear(NSInteger v) { weekOfYear_ = v; }
    void setYearForWeekOfYear(NSInteger v) { yearForWeekOfYear_ = v; }
    void setLeapMonth(BOOL v) { leapMonth_ = v; }
    // The pointer is borrowed: this object's Ref keeps the calendar alive, and setCalendar may
    // release it. It is nil when none was set. timeZone works the same way.
    NSCalendar *calendar() const { return calendar_.get(); }
    void setCalendar(NSCalendar *calendar);
    NSTimeZone *timeZone() const { return timeZone_.get(); }
    void setTimeZone(NSTimeZone *zone);

    // One component by its unit code; NSDateComponentUndefined for a code that
    // names no single component.
    NSInteger valueForComponent(NSCalendarUnit unit) const;
    // A code that names no single integer component is ignored without an error, including the
    // calendar and time zone codes, which have their own setters.
    void setValue_forComponent(NSInteger value, NSCalendarUnit unit);
    // The date in the components' calendar (the current one when none), or nil.
    Ref<NSDate> date() const;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override;

  private:
    // Points into this object, so the result must not outlive it; null when the code has no
    // integer field.
    NSInteger *slot(NSCalendarUnit unit);
    // A new component needs a field here, a case in slot and a row in kNames. Without the row,
    // copy would lose it and isEqual would overlook it.
    NSInteger era_ = NSDateComponentUndefined, year_ = NSDateComponentUndefined,
              month_ = NSDateComponentUndefined, day_ = NSDateComponentUndefined,
              hour_ = NSDateComponentUndefined, minute_ = NSDateComponentUndefined,
              second_ = NSDateComponentUndefined, nanosecond_ = NSDateComponentUndefined,
              weekday_ = NSDateComponentUndefined, weekdayOrdinal_ = NSDateComponentUndefined,
              quarter_ = NSDateComponentUndefined, weekOfMonth_ = NSDateComponentUndefined,
              weekOfYear_ = NSDateComponentUndefined, yearForWeekOfYear_ = NSDateComponentUndefined;
    BOOL leapMonth_ = NO;
    // Either may be nil. A nil calendar is replaced only inside date, at the time of the call.
    Ref<NSCalendar> calendar_;
    Ref<NSTimeZone> timeZone_;
};

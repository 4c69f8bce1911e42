// A calendar on ICU: splits dates into components in its time zone and does
// date arithmetic. Changing the time zone, locale or week rules affects only
// this calendar; every computation works on a private ICU copy, so one calendar
// may be used from several threads.
#pragma once

#include "platform/foundation/NSDateComponents.h"

#include <memory>
#include <mutex>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

class NSLocale;

// Identifiers of initWithCalendarIdentifier:.
extern NSString *const NSCalendarIdentifierGregorian;
extern NSString *const NSCalendarIdentifierISO8601;
extern NSString *const NSCalendarIdentifierBuddhist;
extern NSString *const NSCalendarIdentifierJapanese;
extern NSString *const NSCalendarIdentifierHebrew;
extern NSString *const NSCalendarIdentifierIslamic;
extern NSString *const NSCalendarIdentifierPersian;
extern NSString *const NSCalendarIdentifierChinese;

enum NSCalendarOptions : NSUInteger {
    // Adding or setting a unit wraps it inside the larger one instead of carrying.
    NSCalendarWrapComponents = 1UL << 0,
};

class NSCalendar : public NSObject {
    PAVO_OBJC_CLASS(NSCalendar, NSObject)
  public:
    NSCalendar();
    ~NSCalendar() override;
    static void registerClass(pavo::objc::ClassBuilder<NSCalendar> &b);

    // The Gregorian calendar in the default time zone and the current locale.
    static Ref<NSCalendar> currentCalendar();
    static Ref<NSCalendar> autoupdatingCurrentCalendar() { return currentCalendar(); }
    // nil for an identifier the platform does not name.
    static Ref<NSCalendar> calendarWithIdentifier(NSString *identifier);
    Ref<NSCalendar> initWithCalendarIdentifier(NSString *identifier);

    Ref<NSString> calendarIdentifier() const;
    Ref<NSTimeZone> timeZone() const;
    void setTimeZone(NSTimeZone *zone); // nil restores the default zone
    Ref<NSLocale> locale() const;
    void setLocale(NSLocale *locale);
    NSUInteger firstWeekday() const;
    void setFirstWeekday(NSUInteger weekday); // 1 Sunday ... 7 Saturday
    NSUInteger minimumDaysInFirstWeek() const;
    void setMinimumDaysInFirstWeek(NSUInteger days);

    // The component of one unit; NSDateComponentUndefined for a unit that is not
    // a single component, or a nil date.
    NSInteger component_fromDate(NSCalendarUnit unit, NSDate *date) const;
    Ref<NSDateComponents> components_fromDate(NSCalendarUnit units, NSDate *date) const;
    Ref<NSDateComponents> componentsInTimeZone_fromDate(NSTimeZone *zone, NSDate *date) const;
    // The difference from one date to another in the given units, largest first.
    Ref<NSDateComponents> components_fromDate_toDate_options(NSCalendarUnit units, NSDate *from, NSDate *to,
                                                             NSCalendarOptions options) const;
    // Unset components take their smallest value (year 1, month 1, day 1, 0:00);
    // nil when the components give no date in this calendar.
    Ref<NSDate> dateFromComponents(NSDateComponents *components) const;
    Ref<NSDate> dateByAddingComponents_toDate_options(NSDateComponents *components, NSDate *date,
                                                      NSCalendarOptions options) const;
    Ref<NSDate> dateByAddingUnit_value_toDate_options(NSCalendarUnit unit, NSInteger value, NSDate *date,
                                                      NSCalendarOptions options) const;
    Ref<NSDate> dateWithEra_year_month_day_hour_minute_second_nanosecond(NSInteger era, NSInteger year,
                                                                         NSInteger month, NSInteger day,
                                                                         NSInteger hour, NSInteger minute,
                                                                         NSInteger second,
                                                                         NSInteger nanosecond) const;
    Ref<NSDate> startOfDayForDate(NSDate *date) const;
    BOOL isDate_inSameDayAsDate(NSDate *a, NSDate *b) const;
    BOOL isDateInToday(NSDate *date) const;
    BOOL isDateInWeekend(NSDate *date) const;
    // The number of smaller units in the larger one that holds the date (days of
    // its month ...), as a range; {NSNotFound, 0} when it has no meaning.
    NSRange rangeOfUnit_inUnit_forDate(NSCalendarUnit smaller, NSCalendarUnit larger, NSDate *date) const;

    Ref<NSString> description() const override;
    Ref<NSObject> copy() const override;

  private:
    // A private copy of the ICU calendar, set to the moment when one is given.
    std::unique_ptr<icu::Calendar> working(const NSDate *date = nullptr) const;
    bool setUp(const std::string &identifier);

    mutable std::mutex lock_;                 // guards everything below
    std::unique_ptr<icu::Calendar> calendar_; // never null once made
    std::string identifier_;
    Ref<NSTimeZone> timeZone_;
    Ref<NSLocale> locale_;
};

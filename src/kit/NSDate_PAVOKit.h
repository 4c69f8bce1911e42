// What the kit adds to the platform's date, locale, time-zone and index-path
// classes so that scripts can make them from plain values: dates from text with
// a pattern and a time-zone text, dates as text, calendar components of a date
// as read-only properties, locales and zones by name, two-level index paths.
//
// Each operation is a C++ function taking the receiver first, and is also added
// to the class's record under its selector, as a category would.
// `installDateExtensions` adds them (once; later calls do nothing); it also runs
// at start-up whenever this file is linked in.
#pragma once

#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSTimeZone.h"

namespace pavo::kit {
void installDateExtensions();

// A zone for a time-zone text: by identifier, else by abbreviation; nil when
// neither knows it (callers then keep the device's zone).
Ref<NSTimeZone> resolveTimeZoneText(NSString *text);
} // namespace pavo::kit

struct NSDate_PAVOKit {
    // The parsed date, or the moment of the call when the text does not match.
    static Ref<NSDate> initWithString_format_timezone(NSDate *self, NSString *text, NSString *format,
                                                      NSString *timezone);
    static Ref<NSString> stringWithFormat_timezone(const NSDate *self, NSString *format, NSString *timezone);
    static Ref<NSString> stringWithFormat(const NSDate *self, NSString *format);
    static Ref<NSString> String(const NSDate *self);
    static Ref<NSArray> knownTimeZoneNames();
    // The component of the unit code in the current calendar and default zone.
    static long long getCalendarComponent(const NSDate *self, unsigned long long unit);
};

struct NSLocale_PAVOKit {
    static Ref<NSLocale> init(NSLocale *self);
    static Ref<NSLocale> initWithIdentifier(NSLocale *self, NSString *identifier);
    static Ref<NSLocale> system();
    // Whether the locale's currency pattern puts "¤" before the number.
    static BOOL currencySymbolIsBefore(const NSLocale *self);
};

struct NSTimeZone_PAVOKit {
    static Ref<NSTimeZone> initWithNameOrAbbreviation(NSTimeZone *self, NSString *text);
};

struct NSIndexPath_PAVOKit {
    // The path {section, item}.
    static Ref<NSIndexPath> initWithItem_inSection(NSIndexPath *self, unsigned long long item,
                                                   long long section);
    static Ref<NSString> String(const NSIndexPath *self);
};

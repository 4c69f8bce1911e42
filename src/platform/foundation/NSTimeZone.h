// A time zone of the tz database, on ICU. Identified by its name ("Europe/Rome",
// "GMT", or "GMT+0130" for a fixed offset); immutable. The default zone is the
// process's documented singleton: the host's zone until someone sets another.
#pragma once

#include "platform/foundation/NSDate.h"

#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

class NSTimeZone : public NSObject {
    PAVO_OBJC_CLASS(NSTimeZone, NSObject)
  public:
    NSTimeZone();
    ~NSTimeZone() override;
    static void registerClass(pavo::objc::ClassBuilder<NSTimeZone> &b);

    // nil for a name the database does not know.
    static Ref<NSTimeZone> timeZoneWithName(NSString *name);
    // By the platform's abbreviations ("GMT", "UTC", "CET", "EST", "PST" ...)
    // or a "GMT+hh[mm]" / "UTC-hh[:mm]" offset; nil otherwise.
    static Ref<NSTimeZone> timeZoneWithAbbreviation(NSString *abbreviation);
    // A fixed offset, within ±18 hours; nil past that.
    static Ref<NSTimeZone> timeZoneForSecondsFromGMT(NSInteger seconds);
    Ref<NSTimeZone> initWithName(NSString *name);

    // The host's zone (from TZ or /etc/localtime; GMT when unknown).
    static Ref<NSTimeZone> systemTimeZone();
    static void resetSystemTimeZone();
    static Ref<NSTimeZone> defaultTimeZone();
    // nil restores the system zone.
    static void setDefaultTimeZone(NSTimeZone *zone);
    static Ref<NSTimeZone> localTimeZone() { return defaultTimeZone(); }
    // Canonical region identifiers, sorted.
    static Ref<NSArray> knownTimeZoneNames();
    // Abbreviation to zone name, as timeZoneWithAbbreviation: reads them.
    static Ref<NSDictionary> abbreviationDictionary();

    Ref<NSString> name() const;
    NSInteger secondsFromGMT() const;
    NSInteger secondsFromGMTForDate(NSDate *date) const;
    // The short name in US English for the moment ("EST", "GMT+1").
    Ref<NSString> abbreviation() const;
    Ref<NSString> abbreviationForDate(NSDate *date) const;
    BOOL isDaylightSavingTime() const;
    BOOL isDaylightSavingTimeForDate(NSDate *date) const;
    NSTimeInterval daylightSavingTimeOffset() const;
    NSTimeInterval daylightSavingTimeOffsetForDate(NSDate *date) const;
    BOOL isEqualToTimeZone(NSTimeZone *other) const;

    // The ICU zone; callers clone it before changing anything.
    const icu::TimeZone &icuZone() const { return *zone_; }

    // "Europe/Rome (GMT+1) offset 3600"
    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSTimeZone *>(this)); }

  private:
    static Ref<NSTimeZone> withZone(std::unique_ptr<icu::TimeZone> zone, std::string name);
    std::unique_ptr<icu::TimeZone> zone_; // never null once made
    std::string name_;
};

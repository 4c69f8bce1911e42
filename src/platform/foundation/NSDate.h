// A moment in time: seconds since the reference date, 1 January 2001 00:00:00
// UTC, as on the platform. Immutable; the current moment comes from the system's
// wall clock (the dispatch clock is monotonic and has no calendar meaning).
#pragma once

#include "platform/foundation/NSNumber.h"

using NSTimeInterval = double;
// Seconds from 1 January 1970 to the reference date.
inline constexpr NSTimeInterval NSTimeIntervalSince1970 = 978307200.0;

class NSDate : public NSObject {
    PAVO_OBJC_CLASS(NSDate, NSObject)
  public:
    NSDate() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSDate> &b);

    static Ref<NSDate> date();
    static Ref<NSDate> dateWithTimeIntervalSinceNow(NSTimeInterval seconds);
    static Ref<NSDate> dateWithTimeIntervalSince1970(NSTimeInterval seconds);
    static Ref<NSDate> dateWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds);
    static Ref<NSDate> dateWithTimeInterval_sinceDate(NSTimeInterval seconds, NSDate *date);
    static Ref<NSDate> distantPast();
    static Ref<NSDate> distantFuture();
    // The wall clock, in seconds since the reference date.
    static NSTimeInterval timeIntervalSinceReferenceDateNow();

    // `init` is the current moment.
    Ref<NSObject> init() override;
    Ref<NSDate> initWithTimeIntervalSinceNow(NSTimeInterval seconds);
    Ref<NSDate> initWithTimeIntervalSince1970(NSTimeInterval seconds);
    Ref<NSDate> initWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds);
    // A nil date counts as the reference date.
    Ref<NSDate> initWithTimeInterval_sinceDate(NSTimeInterval seconds, NSDate *date);

    NSTimeInterval timeIntervalSinceReferenceDate() const { return interval_; }
    NSTimeInterval timeIntervalSince1970() const { return interval_ + NSTimeIntervalSince1970; }
    NSTimeInterval timeIntervalSinceNow() const;
    // Raises NSInvalidArgumentException for nil, as the platform does.
    NSTimeInterval timeIntervalSinceDate(NSDate *other) const;
    Ref<NSDate> dateByAddingTimeInterval(NSTimeInterval seconds) const;
    NSComparisonResult compare(NSDate *other) const;
    BOOL isEqualToDate(NSDate *other) const;
    Ref<NSDate> earlierDate(NSDate *other) const;
    Ref<NSDate> laterDate(NSDate *other) const;

    // "2001-01-01 00:00:00 +0000": the moment in UTC.
    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSDate *>(this)); }

  private:
    static Ref<NSDate> make(NSTimeInterval interval);
    NSTimeInterval interval_ = 0; // seconds since the reference date
};

/*
 * Stores a moment as one double, seconds from the reference date, and makes, compares, shifts and
 * prints such moments. Factories go through make, while the init methods write interval_ on the
 * receiver and return it. Values counted from 1970 are converted on the way in by subtracting
 * NSTimeIntervalSince1970, so arithmetic and comparison work on interval_ directly, with no zone
 * or calendar. Only description turns the number into calendar fields, through ICU. isEqual and
 * hash read the same field and must agree.
 */
#include "platform/foundation/NSDate.h"

#include "platform/foundation/NSString.h"
#include "platform/foundation/icu_utf8.h"
#include "platform/objc/ClassBuilder.h"

#include <chrono>
#include <cmath>
#include <memory>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

PAVO_OBJC_REGISTER(NSDate)

NSTimeInterval NSDate::timeIntervalSinceReferenceDateNow() {
    // A double duration keeps the fraction of a second, which a cast to whole seconds would drop.
    // A clock reading of 978307260.5 seconds since 1970 gives 60.5 here.
    auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return since1970.count() - NSTimeIntervalSince1970;
}

// alloc leaves interval_ at its default of 0, and the value is set before anyone else can see the
// object, so a factory never reads the clock through init.
Ref<NSDate> NSDate::make(NSTimeInterval interval) {
    Ref<NSDate> d = alloc();
    d->interval_ = interval;
    return d;
}

Ref<NSDate> NSDate::date() {
    return make(timeIntervalSinceReferenceDateNow());
}
Ref<NSDate> NSDate::dateWithTimeIntervalSinceNow(NSTimeInterval seconds) {
    return make(timeIntervalSinceReferenceDateNow() + seconds);
}
Ref<NSDate> NSDate::dateWithTimeIntervalSince1970(NSTimeInterval seconds) {
    // 0 becomes -978307200, the start of 1970, and 978307200 becomes 0, the reference date itself.
    return make(seconds - NSTimeIntervalSince1970);
}
Ref<NSDate> NSDate::dateWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds) {
    return make(seconds);
}
Ref<NSDate> NSDate::dateWithTimeInterval_sinceDate(NSTimeInterval seconds, NSDate *date) {
    // A nil date counts as 0, so 60 seconds since nil is one minute after the reference date.
    return make((date ? date->interval_ : 0) + seconds);
}
// The platform's values: the years 1 and 4001.
Ref<NSDate> NSDate::distantPast() {
    // 63114076800 / 86400 is 730487 days, two more than distantFuture lies ahead, because 1
    // January of year 1 in the Julian calendar falls two days before the same date by Gregorian
    // rules.
    return make(-63114076800.0);
}
Ref<NSDate> NSDate::distantFuture() {
    // 63113904000 / 86400 is 730485 days, five Gregorian cycles of 146097 days (400 years each),
    // which leads from 2001 to 1 January 4001.
    return make(63113904000.0);
}

Ref<NSObject> NSDate::init() {
    interval_ = timeIntervalSinceReferenceDateNow();
    return Ref<NSObject>(this);
}
// The init methods overwrite the receiver, so they belong right after alloc; calling one on a date
// already in use would move that date for every holder.
Ref<NSDate> NSDate::initWithTimeIntervalSinceNow(NSTimeInterval seconds) {
    interval_ = timeIntervalSinceReferenceDateNow() + seconds;
    return Ref<NSDate>(this);
}
Ref<NSDate> NSDate::initWithTimeIntervalSince1970(NSTimeInterval seconds) {
    interval_ = seconds - NSTimeIntervalSince1970;
    return Ref<NSDate>(this);
}
Ref<NSDate> NSDate::initWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds) {
    interval_ = seconds;
    return Ref<NSDate>(this);
}
Ref<NSDate> NSDate::initWithTimeInterval_sinceDate(NSTimeInterval seconds, NSDate *date) {
    interval_ = (date ? date->interval_ : 0) + seconds;
    return Ref<NSDate>(this);
}

// Positive for a moment still to come and negative for one that has passed. The clock is read on
// each call, so two calls on the same date differ.
NSTimeInterval NSDate::timeIntervalSinceNow() const {
    return interval_ - timeIntervalSinceReferenceDateNow();
}
NSTimeInterval NSDate::timeIntervalSinceDate(NSDate *other) const {
    // The check must come before the subtraction, which reads the other date's field directly.
    if (!other)
        NSException::raise(NSInvalidArgumentException, "*** -[NSDate timeIntervalSinceDate:]: nil argument");
    return interval_ - other->interval_;
}
Ref<NSDate> NSDate::dateByAddingTimeInterval(NSTimeInterval seconds) const {
    return make(interval_ + seconds);
}
// Works on the exact doubles with no tolerance: dates a fraction of a millisecond apart are
// ordered, though description prints them alike when they fall in the same second.
NSComparisonResult NSDate::compare(NSDate *other) const {
    if (!other) NSException::raise(NSInvalidArgumentException, "*** -[NSDate compare:]: nil argument");
    if (interval_ < other->interval_) return NSOrderedAscending;
    if (interval_ > other->interval_) return NSOrderedDescending;
    return NSOrderedSame;
}
BOOL NSDate::isEqualToDate(NSDate *other) const {
    // nil gives NO here, where compare raises.
    return other && other->interval_ == interval_;
}
Ref<NSDate> NSDate::earlierDate(NSDate *other) const {
    // The strict comparison makes a tie, like a nil argument, return the receiver. laterDate
    // follows the same rule.
    if (other && other->interval_ < interval_) return Ref<NSDate>(other);
    // The cast is needed because Ref takes a non-const pointer; the receiver itself is handed
    // back, not a copy.
    return Ref<NSDate>(const_cast<NSDate *>(this));
}
Ref<NSDate> NSDate::laterDate(NSDate *other) const {
    if (other && other->interval_ > interval_) return Ref<NSDate>(other);
    return Ref<NSDate>(const_cast<NSDate *>(this));
}

Ref<NSString> NSDate::description() const {
    // Infinity and NaN have no calendar fields, so they are answered before ICU is asked.
    if (!std::isfinite(interval_)) return "(invalid date)"_ns;
    // ICU's Gregorian calendar (Julian before 1582), as the calendars use, in UTC.
    thread_local std::unique_ptr<icu::SimpleDateFormat> format = [] {
        // This lambda runs once in each thread, on its first description call, so threads share no
        // formatter and need no lock. If creation fails, that thread keeps the null pointer and
        // prints the fallback text from then on.
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy-MM-dd HH:mm:ss Z"),
                                                         icu::Locale("en_US_POSIX"), status);
        // The empty pointer is spelled with its full type because a lambda's return statements
        // must all deduce the same type.
        if (U_FAILURE(status)) return std::unique_ptr<icu::SimpleDateFormat>();
        // The formatter takes ownership of the new zone. Without this step it would use the
        // process's default zone, and both the hour and the offset printed by Z would vary by
        // machine.
        f->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
        return f;
    }();
    if (!format) return "(invalid date)"_ns;
    icu::UnicodeString out;
    format->format(pavo::foundation::toUDate(interval_), out);
    return pavo::foundation::toNSString(out);
}

BOOL NSDate::isEqual(const NSObject *other) const {
    // The cast yields null for nil and for objects of another class, so both compare unequal.
    auto d = dynamic_cast<const NSDate *>(other);
    return d && d->interval_ == interval_;
}

NSUInteger NSDate::hash() const {
    // Equal dates hash alike; whole seconds keep near-equal values together.
    double whole = std::floor(interval_);
    // The test also keeps infinity away from fmod, which would turn it into NaN, a value with no
    // defined integer conversion.
    if (!std::isfinite(whole)) return 0;
    // fmod brings huge values into the range of long long, outside which the cast is undefined:
    // 2.5e18 becomes 5e17. 1.25 and 1.75 both hash as 1, and -0.5 floors to -1, which wraps to a
    // large unsigned value.
    return static_cast<NSUInteger>(static_cast<long long>(std::fmod(whole, 1e18)));
}

void NSDate::registerClass(pavo::objc::ClassBuilder<NSDate> &b) {
    // Each colon in a selector stands for one argument, so the string must match the parameter
    // count of the method beside it. The compiler cannot catch a misspelt selector.
    b.method("initWithTimeIntervalSinceNow:", &NSDate::initWithTimeIntervalSinceNow)
        .method("initWithTimeIntervalSince1970:", &NSDate::initWithTimeIntervalSince1970)
        .method("initWithTimeIntervalSinceReferenceDate:", &NSDate::initWithTimeIntervalSinceReferenceDate)
        .method("initWithTimeInterval:sinceDate:", &NSDate::initWithTimeInterval_sinceDate)
        .readonlyProperty("timeIntervalSinceReferenceDate", &NSDate::timeIntervalSinceReferenceDate)
        .readonlyProperty("timeIntervalSince1970", &NSDate::timeIntervalSince1970)
        .readonlyProperty("timeIntervalSinceNow", &NSDate::timeIntervalSinceNow)
        .method("timeIntervalSinceDate:", &NSDate::timeIntervalSinceDate)
        .method("dateByAddingTimeInterval:", &NSDate::dateByAddingTimeInterval)
        .method("compare:", &NSDate::compare)
        .method("isEqualToDate:", &NSDate::isEqualToDate)
        .method("earlierDate:", &NSDate::earlierDate)
        .method("laterDate:", &NSDate::laterDate)
        .classMethod("date", &NSDate::date)
        .classMethod("dateWithTimeIntervalSinceNow:", &NSDate::dateWithTimeIntervalSinceNow)
        .classMethod("dateWithTimeIntervalSince1970:", &NSDate::dateWithTimeIntervalSince1970)
        .classMethod("dateWithTimeIntervalSinceReferenceDate:",
                     &NSDate::dateWithTimeIntervalSinceReferenceDate)
        .classMethod("dateWithTimeInterval:sinceDate:", &NSDate::dateWithTimeInterval_sinceDate)
        .classMethod("distantPast", &NSDate::distantPast)
        .classMethod("distantFuture", &NSDate::distantFuture);
}

/*
 * Turns dates into text and text into dates with one ICU formatter, built from the settings when
 * first needed and then cached. Styles and templates are both reduced to pattern_, the only
 * description of the layout that the ICU formatter receives. Setters follow one path: take lock_,
 * change the fields, recompute the pattern if styles are involved, and drop the cached formatter
 * with invalidate. The private helpers formatter, applyStyles and invalidate do not lock; their
 * caller must already hold lock_, which is not recursive.
 */
#include "platform/foundation/NSDateFormatter.h"

#include "platform/foundation/NSCalendar.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/foundation/icu_utf8.h"
#include "platform/objc/ClassBuilder.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

PAVO_OBJC_REGISTER(NSDateFormatter)

using pavo::foundation::fromUDate;
using pavo::foundation::toNSString;
using pavo::foundation::toUDate;
using pavo::foundation::toUnicode;
using pavo::foundation::toUTF8;

namespace {
// Codes outside the four real styles map to kNone, which makes ICU omit that half of the output.
icu::DateFormat::EStyle icuStyle(NSDateFormatterStyle style) {
    switch (style) {
    case NSDateFormatterShortStyle: return icu::DateFormat::kShort;
    case NSDateFormatterMediumStyle: return icu::DateFormat::kMedium;
    case NSDateFormatterLongStyle: return icu::DateFormat::kLong;
    case NSDateFormatterFullStyle: return icu::DateFormat::kFull;
    default: return icu::DateFormat::kNone;
    }
}

std::string patternForStyles(NSDateFormatterStyle dateStyle, NSDateFormatterStyle timeStyle,
                             const icu::Locale &locale) {
    // With neither half wanted there is no layout to ask ICU for, so the pattern is empty.
    if (dateStyle == NSDateFormatterNoStyle && timeStyle == NSDateFormatterNoStyle) return "";
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), locale));
    // Only SimpleDateFormat can report its pattern. The cast also gives null when ICU returned no
    // formatter, so both cases end in an empty pattern.
    auto *simple = dynamic_cast<icu::SimpleDateFormat *>(f.get());
    if (!simple) return "";
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return toUTF8(pattern);
}

// A skeleton says which fields to show, not their order or punctuation; the locale supplies those.
// "yMMMd" becomes "MMM d, y" for US English. An empty result means that ICU failed or had nothing
// to offer.
std::string patternForSkeleton(const std::string &skeleton, const icu::Locale &locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) return "";
    icu::UnicodeString best = generator->getBestPattern(toUnicode(skeleton), status);
    return U_FAILURE(status) ? "" : toUTF8(best);
}
} // namespace

// Defined here because the header only forward-declares icu::SimpleDateFormat, and unique_ptr
// needs the complete type to delete it.
NSDateFormatter::NSDateFormatter() = default;
NSDateFormatter::~NSDateFormatter() = default;

// Must follow each change to a setting the formatter was built from, or stale output would
// continue. Building is put off until the next use, so several setters in a row cost one build.
void NSDateFormatter::invalidate() {
    formatter_.reset();
}

// Returns the cached formatter or builds one from the current settings. The pointer belongs to
// formatter_ and is valid only while the caller holds lock_.
icu::SimpleDateFormat *NSDateFormatter::formatter() const {
    if (formatter_) return formatter_.get();
    Ref<NSLocale> locale = locale_ ? locale_ : NSLocale::currentLocale();
    Ref<NSTimeZone> zone = timeZone_ ? timeZone_ : NSTimeZone::defaultTimeZone();
    UErrorCode status = U_ZERO_ERROR;
    // A copy, so that the calendar keyword added below does not alter the NSLocale's own ICU
    // locale.
    icu::Locale withCalendar(locale->icuLocale());
    if (calendar_) {
        std::string id = calendar_->calendarIdentifier()->utf8();
        // ICU calls this one calendar "roc"; other identifiers are passed on unchanged.
        withCalendar.setKeywordValue("calendar", id == "republicOfChina" ? "roc" : id.c_str(), status);
        // A failed keyword is tolerated. The status must be cleared because ICU calls do nothing
        // when handed an earlier failure, and the constructor below would then fail too.
        status = U_ZERO_ERROR;
    }
    auto f = std::make_unique<icu::SimpleDateFormat>(toUnicode(pattern_), withCalendar, status);
    if (U_FAILURE(status)) {
        // A pattern ICU refuses (an unclosed quote) formats and parses nothing.
        status = U_ZERO_ERROR;
        f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), withCalendar, status);
        if (U_FAILURE(status)) return nullptr;
    }
    // setTimeZone copies the zone, unlike adoptTimeZone, so the NSTimeZone keeps its own.
    f->setTimeZone(zone->icuZone());
    // When strict, 30 February 2023 is refused in parsing; when lenient, it rolls over to 2 March.
    f->setLenient(lenient_);
    // Cached only once fully configured. The failure return above stores nothing, so the next call
    // tries again.
    formatter_ = std::move(f);
    return formatter_.get();
}

// Replaces whatever pattern was there, even with an empty one when both styles are none.
void NSDateFormatter::applyStyles() {
    Ref<NSLocale> locale = locale_ ? locale_ : NSLocale::currentLocale();
    pattern_ = patternForStyles(dateStyle_, timeStyle_, locale->icuLocale());
}

Ref<NSString> NSDateFormatter::dateFormat() const {
    std::lock_guard lk(lock_);
    return NSString::fromUTF8(pattern_);
}
void NSDateFormatter::setDateFormat(NSString *format) {
    std::lock_guard lk(lock_);
    pattern_ = format ? format->utf8() : "";
    // Clearing the styles protects the explicit pattern: setLocale would otherwise recompute it
    // from them.
    dateStyle_ = timeStyle_ = NSDateFormatterNoStyle;
    invalidate();
}
NSDateFormatterStyle NSDateFormatter::dateStyle() const {
    std::lock_guard lk(lock_);
    return dateStyle_;
}
void NSDateFormatter::setDateStyle(NSDateFormatterStyle style) {
    std::lock_guard lk(lock_);
    // A value above the last style, such as 7, counts as no style. The pattern is then rebuilt
    // from both styles, so the time style set earlier still applies.
    dateStyle_ = style > NSDateFormatterFullStyle ? NSDateFormatterNoStyle : style;
    applyStyles();
    invalidate();
}
NSDateFormatterStyle NSDateFormatter::timeStyle() const {
    std::lock_guard lk(lock_);
    return timeStyle_;
}
void NSDateFormatter::setTimeStyle(NSDateFormatterStyle style) {
    std::lock_guard lk(lock_);
    timeStyle_ = style > NSDateFormatterFullStyle ? NSDateFormatterNoStyle : style;
    applyStyles();
    invalidate();
}
void NSDateFormatter::setLocalizedDateFormatFromTemplate(NSString *dateTemplate) {
    // A nil template leaves the present pattern alone, whereas a nil format in setDateFormat
    // empties it.
    if (!dateTemplate) return;
    std::lock_guard lk(lock_);
    Ref<NSLocale> locale = locale_ ? locale_ : NSLocale::currentLocale();
    // The template itself is not kept, so a later setLocale leaves this pattern as the present
    // locale shaped it.
    pattern_ = patternForSkeleton(dateTemplate->utf8(), locale->icuLocale());
    dateStyle_ = timeStyle_ = NSDateFormatterNoStyle;
    invalidate();
}

Ref<NSLocale> NSDateFormatter::locale() const {
    std::lock_guard lk(lock_);
    return locale_ ? locale_ : NSLocale::currentLocale();
}
void NSDateFormatter::setLocale(NSLocale *locale) {
    std::lock_guard lk(lock_);
    locale_ = Ref<NSLocale>(locale);
    // Patterns made from styles depend on the locale and are recomputed; one given explicitly is
    // kept. The new locale must be stored first because applyStyles reads it.
    if (dateStyle_ != NSDateFormatterNoStyle || timeStyle_ != NSDateFormatterNoStyle) applyStyles();
    invalidate();
}
Ref<NSTimeZone> NSDateFormatter::timeZone() const {
    std::lock_guard lk(lock_);
    return timeZone_ ? timeZone_ : NSTimeZone::defaultTimeZone();
}
void NSDateFormatter::setTimeZone(NSTimeZone *zone) {
    std::lock_guard lk(lock_);
    timeZone_ = Ref<NSTimeZone>(zone);
    // The pattern does not depend on the zone, so only the built formatter is dropped.
    invalidate();
}
Ref<NSCalendar> NSDateFormatter::calendar() const {
    std::lock_guard lk(lock_);
    return calendar_ ? calendar_ : NSCalendar::currentCalendar();
}
void NSDateFormatter::setCalendar(NSCalendar *calendar) {
    std::lock_guard lk(lock_);
    calendar_ = Ref<NSCalendar>(calendar);
    invalidate();
}
BOOL NSDateFormatter::isLenient() const {
    std::lock_guard lk(lock_);
    return lenient_;
}
void NSDateFormatter::setLenient(BOOL lenient) {
    std::lock_guard lk(lock_);
    lenient_ = lenient;
    invalidate();
}

Ref<NSString> NSDateFormatter::stringFromDate(NSDate *date) const {
    if (!date) return nullptr;
    // Held until ICU has finished, because a setter in another thread would otherwise free the
    // formatter in use.
    std::lock_guard lk(lock_);
    icu::SimpleDateFormat *f = formatter();
    if (!f) return nullptr;
    icu::UnicodeString out;
    f->format(toUDate(date->timeIntervalSinceReferenceDate()), out);
    return toNSString(out);
}

Ref<NSDate> NSDateFormatter::dateFromString(NSString *text) const {
    if (!text) return nullptr;
    std::lock_guard lk(lock_);
    icu::SimpleDateFormat *f = formatter();
    // An empty pattern describes no date, so even empty text gives nil.
    if (!f || pattern_.empty()) return nullptr;
    // Parse positions count UTF-16 units, as does the length of this string, so the two can be
    // compared below; UTF-8 byte counts would disagree for non-ASCII text.
    icu::UnicodeString input = toUnicode(text->utf8());
    icu::ParsePosition position(0);
    // ICU returns 0 on failure, which is also the valid moment 1 January 1970, so success is
    // judged by the position. With "yyyy-MM-dd", "2024-05-01x" stops at index 10 of 11 and gives
    // nil.
    UDate parsed = f->parse(input, position);
    // A partial match is no match: all of the text must be consumed.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return nullptr;
    return NSDate::dateWithTimeIntervalSinceReferenceDate(fromUDate(parsed));
}

Ref<NSString> NSDateFormatter::localizedStringFromDate_dateStyle_timeStyle(NSDate *date,
                                                                           NSDateFormatterStyle dateStyle,
                                                                           NSDateFormatterStyle timeStyle) {
    Ref<NSDateFormatter> f = alloc();
    // Each style setter recomputes the pattern, and the second call leaves the one for both. The
    // ICU formatter is built only once, in stringFromDate.
    f->setDateStyle(dateStyle);
    f->setTimeStyle(timeStyle);
    return f->stringFromDate(date);
}

// The options argument is unnamed and has no effect. A nil locale means the current one, and a
// failed lookup gives nil instead of an empty string.
Ref<NSString> NSDateFormatter::dateFormatFromTemplate_options_locale(NSString *dateTemplate, NSUInteger,
                                                                     NSLocale *locale) {
    if (!dateTemplate) return nullptr;
    Ref<NSLocale> l = locale ? Ref<NSLocale>(locale) : NSLocale::currentLocale();
    std::string pattern = patternForSkeleton(dateTemplate->utf8(), l->icuLocale());
    return pattern.empty() ? nullptr : NSString::fromUTF8(pattern);
}

Ref<NSObject> NSDateFormatter::copy() const {
    Ref<NSDateFormatter> f = alloc();
    // Only the source needs locking, since no other thread can reach the new object yet. The
    // cached formatter is not copied; the copy builds its own on first use, so the two never share
    // ICU state.
    std::lock_guard lk(lock_);
    f->pattern_ = pattern_;
    f->dateStyle_ = dateStyle_;
    f->timeStyle_ = timeStyle_;
    f->locale_ = locale_;
    f->timeZone_ = timeZone_;
    f->calendar_ = calendar_;
    f->lenient_ = lenient_;
    return f;
}

void NSDateFormatter::registerClass(pavo::objc::ClassBuilder<NSDateFormatter> &b) {
    using F = NSDateFormatter;
    // The instance methods registered here take lock_ themselves; the helpers that rely on the
    // caller's lock are not exposed.
    b.property("dateFormat", &F::dateFormat, &F::setDateFormat, "C")
        .property("dateStyle", &F::dateStyle, &F::setDateStyle)
        .property("timeStyle", &F::timeStyle, &F::setTimeStyle)
        .property("locale", &F::locale, &F::setLocale, "C")
        .property("timeZone", &F::timeZone, &F::setTimeZone, "C")
        .property("calendar", &F::calendar, &F::setCalendar, "C")
        .property("lenient", &F::isLenient, &F::setLenient, "GisLenient")
        .method("setLocalizedDateFormatFromTemplate:", &F::setLocalizedDateFormatFromTemplate)
        .method("stringFromDate:", &F::stringFromDate)
        .method("dateFromString:", &F::dateFromString)
        .classMethod("localizedStringFromDate:dateStyle:timeStyle:",
                     &F::localizedStringFromDate_dateStyle_timeStyle)
        .classMethod("dateFormatFromTemplate:options:locale:", &F::dateFormatFromTemplate_options_locale);
}

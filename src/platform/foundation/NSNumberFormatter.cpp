/*
 * Turns numbers into localized text and back through an ICU number format that is built on demand.
 * Setters store their field and drop the cached format with invalidate(); the next call that
 * formats, parses or asks for a symbol locks mutex_ and has formatter() build a new one.
 * formatter() expects the lock to be held, while invalidate() takes it itself, so calling
 * invalidate() under the lock would deadlock. The digit and grouping fields serve both as
 * overrides and as a copy of the style's defaults, and digitsSet_ tells which.
 */
#include "platform/foundation/NSNumberFormatter.h"

#include "platform/objc/ClassBuilder.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cmath>

PAVO_OBJC_REGISTER(NSNumberFormatter)

namespace {
// No style, decimal style and values outside the enum all open ICU's decimal format; formatter()
// then adjusts it for no style.
UNumberFormatStyle icuStyle(NSUInteger style) {
    switch (style) {
    case NSNumberFormatterCurrencyStyle: return UNUM_CURRENCY;
    case NSNumberFormatterPercentStyle: return UNUM_PERCENT;
    case NSNumberFormatterScientificStyle: return UNUM_SCIENTIFIC;
    case NSNumberFormatterSpellOutStyle: return UNUM_SPELLOUT;
    case NSNumberFormatterOrdinalStyle: return UNUM_ORDINAL;
    case NSNumberFormatterCurrencyISOCodeStyle: return UNUM_CURRENCY_ISO;
    case NSNumberFormatterCurrencyPluralStyle: return UNUM_CURRENCY_PLURAL;
    case NSNumberFormatterCurrencyAccountingStyle: return UNUM_CURRENCY_ACCOUNTING;
    default: return UNUM_DECIMAL;
    }
}

Ref<NSString> fromUChars(const UChar *s, int32_t n) {
    // The length is passed on because ICU leaves out the terminator when a result exactly fills
    // the buffer.
    return NSString::fromUTF16(std::u16string_view(reinterpret_cast<const char16_t *>(s), size_t(n)));
}
} // namespace

NSNumberFormatter::~NSNumberFormatter() {
    if (format_) unum_close(format_);
}

void NSNumberFormatter::invalidate() {
    std::lock_guard lock(mutex_);
    if (format_) unum_close(format_);
    format_ = nullptr;
}

UNumberFormat *NSNumberFormatter::formatter() {
    if (format_) return format_;
    std::string locale = localeId_;
    // An empty id means the current locale, looked up when the format is built; "en_US_POSIX"
    // stands in if there is no identifier to be had.
    if (locale.empty()) {
        Ref<NSLocale> current = NSLocale::currentLocale();
        Ref<NSString> id = current ? current->localeIdentifier() : nullptr;
        locale = id ? id->utf8() : "en_US_POSIX";
    }
    UErrorCode status = U_ZERO_ERROR;
    format_ = unum_open(icuStyle(style_), nullptr, 0, locale.c_str(), nullptr, &status);
    // U_FAILURE ignores ICU's warnings, such as a fallback to a parent locale. After a real error
    // format_ stays null, so the next call tries again.
    if (U_FAILURE(status)) {
        format_ = nullptr;
        return nullptr;
    }
    if (style_ == NSNumberFormatterNoStyle) {
        unum_setAttribute(format_, UNUM_GROUPING_USED, 0);
        unum_setAttribute(format_, UNUM_MAX_FRACTION_DIGITS, 0);
    }
    // Once a digit or grouping setter has run, the four fields replace what ICU chose for the
    // style. The fraction counts are capped before the cast, since a huge NSUInteger would not fit
    // an int32_t.
    if (digitsSet_ || style_ == NSNumberFormatterNoStyle) {
        unum_setAttribute(format_, UNUM_MIN_INTEGER_DIGITS, int32_t(minInteger_));
        unum_setAttribute(format_, UNUM_MAX_FRACTION_DIGITS,
                          int32_t(std::min<NSUInteger>(maxFraction_, 340)));
        unum_setAttribute(format_, UNUM_MIN_FRACTION_DIGITS,
                          int32_t(std::min<NSUInteger>(minFraction_, 340)));
        unum_setAttribute(format_, UNUM_GROUPING_USED, grouping_);
        // Locales whose pattern has no groups ("en_US_POSIX") group by three when asked to.
        if (grouping_ && unum_getAttribute(format_, UNUM_GROUPING_SIZE) <= 0)
            unum_setAttribute(format_, UNUM_GROUPING_SIZE, 3);
    }
    if (lenient_) unum_setAttribute(format_, UNUM_LENIENT_PARSE, 1);
    // A code that is not three units long is passed over, and the format keeps the currency of its
    // locale.
    if (currencyCode_ && currencyCode_->length() == 3) {
        std::u16string code = currencyCode_->utf16();
        unum_setTextAttribute(format_, UNUM_CURRENCY_CODE, reinterpret_cast<const UChar *>(code.data()), 3,
                              &status);
    }
    return format_;
}

// The style's own settings, read back from a fresh ICU format.
void NSNumberFormatter::setNumberStyle(NSUInteger style) {
    // Must come before the lock below, because invalidate() locks the same mutex, which is not
    // recursive.
    invalidate();
    std::lock_guard lock(mutex_);
    style_ = style;
    digitsSet_ = false;
    // Reading the values back lets the getters report the style's defaults, and lets a later
    // setter change one field while the others hold what the style uses. If ICU cannot open the
    // format, the fields stay as they were.
    if (UNumberFormat *f = formatter()) {
        minFraction_ = NSUInteger(unum_getAttribute(f, UNUM_MIN_FRACTION_DIGITS));
        maxFraction_ = NSUInteger(unum_getAttribute(f, UNUM_MAX_FRACTION_DIGITS));
        minInteger_ = NSUInteger(unum_getAttribute(f, UNUM_MIN_INTEGER_DIGITS));
        grouping_ = unum_getAttribute(f, UNUM_GROUPING_USED) != 0;
    }
}

Ref<NSLocale> NSNumberFormatter::locale() const {
    return localeId_.empty() ? NSLocale::currentLocale()
                             : NSLocale::localeWithLocaleIdentifier(NSString::fromUTF8(localeId_).get());
}

void NSNumberFormatter::setLocale(NSLocale *locale) {
    Ref<NSString> id = locale ? locale->localeIdentifier() : nullptr;
    localeId_ = id ? id->utf8() : "";
    NSUInteger style = style_;
    // setNumberStyle() below reloads the digit fields for the new locale and clears digitsSet_, so
    // values the caller chose are saved first. With a maximum of 2 fraction digits set, the limit
    // is still 2 after the change; without such a setting, the new locale's defaults stay.
    bool keep = digitsSet_;
    NSUInteger minF = minFraction_, maxF = maxFraction_, minI = minInteger_;
    BOOL g = grouping_;
    setNumberStyle(style);
    if (keep) {
        minFraction_ = minF, maxFraction_ = maxF, minInteger_ = minI, grouping_ = g;
        digitsSet_ = true;
        // setNumberStyle() has just built a format without the restored fields, so it has to be
        // dropped again.
        invalidate();
    }
}

void NSNumberFormatter::setMinimumFractionDigits(NSUInteger n) {
    minFraction_ = n;
    // Keeps the minimum at or below the maximum: with a maximum of 0, asking for at least 2 digits
    // raises both to 2. The maximum's setter lowers the minimum in the same way.
    if (maxFraction_ < n) maxFraction_ = n;
    digitsSet_ = true;
    invalidate();
}
void NSNumberFormatter::setMaximumFractionDigits(NSUInteger n) {
    maxFraction_ = n;
    if (minFraction_ > n) minFraction_ = n;
    digitsSet_ = true;
    invalidate();
}
void NSNumberFormatter::setMinimumIntegerDigits(NSUInteger n) {
    minInteger_ = n;
    digitsSet_ = true;
    invalidate();
}
void NSNumberFormatter::setUsesGroupingSeparator(BOOL flag) {
    grouping_ = flag;
    // From here on all four fields apply, not just this one; the others still hold the values read
    // back from the style.
    digitsSet_ = true;
    invalidate();
}
void NSNumberFormatter::setCurrencyCode(NSString *code) {
    currencyCode_ = code;
    invalidate();
}
void NSNumberFormatter::setLenient(BOOL flag) {
    lenient_ = flag;
    invalidate();
}

Ref<NSString> NSNumberFormatter::stringFromNumber(NSNumber *number) {
    if (!number) return nullptr;
    std::lock_guard lock(mutex_);
    UNumberFormat *f = formatter();
    if (!f) return nullptr;
    UChar buf[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n;
    // Percent style formats integers as doubles too. Other integers take the exact 64-bit path,
    // but that one is signed, so an unsigned value above INT64_MAX goes through double and may be
    // rounded.
    if (number->isFloatingPoint() || style_ == NSNumberFormatterPercentStyle)
        n = unum_formatDouble(f, number->doubleValue(), buf, 256, nullptr, &status);
    else if (std::string_view(number->objCType()) == "Q" &&
             number->unsignedLongLongValue() > uint64_t(INT64_MAX))
        n = unum_formatDouble(f, double(number->unsignedLongLongValue()), buf, 256, nullptr, &status);
    else
        n = unum_formatInt64(f, number->longLongValue(), buf, 256, nullptr, &status);
    // A result longer than the 256 units of the buffer is an ICU error and gives nil, not a cut
    // text.
    if (U_FAILURE(status)) return nullptr;
    return fromUChars(buf, n);
}

Ref<NSNumber> NSNumberFormatter::numberFromString(NSString *text) {
    if (!text || text->length() == 0) return nullptr;
    std::lock_guard lock(mutex_);
    UNumberFormat *f = formatter();
    if (!f) return nullptr;
    std::u16string units = text->utf16();
    const UChar *u = reinterpret_cast<const UChar *>(units.data());
    UErrorCode status = U_ZERO_ERROR;
    int32_t pos = 0;
    double v = unum_parseDouble(f, u, int32_t(units.size()), &pos, &status);
    // ICU stops at the first character it cannot use, so "12abc" ends with pos at 2 and is refused
    // as a whole.
    if (U_FAILURE(status) || pos != int32_t(units.size())) return nullptr;
    // With floats disallowed, "1.5" gives nil rather than a rounded number.
    if (!allowsFloats_ && std::floor(v) != v) return nullptr;
    // The bound lies just below 2^53, where a double still holds every integer exactly. The text
    // is parsed again as an integer, from position 0 with a fresh status, and the result counts
    // only if it matches the double.
    if (std::floor(v) == v && std::fabs(v) < 9.0e15) {
        status = U_ZERO_ERROR;
        pos = 0;
        int64_t i = unum_parseInt64(f, u, int32_t(units.size()), &pos, &status);
        if (U_SUCCESS(status) && double(i) == v) return NSNumber::numberWithLongLong(i);
    }
    return NSNumber::numberWithDouble(v);
}

Ref<NSString> NSNumberFormatter::localizedStringFromNumber_numberStyle(NSNumber *number, NSUInteger style) {
    // Opens an ICU format on every call, in the current locale; for many numbers, one formatter
    // that is kept costs less.
    Ref<NSNumberFormatter> f = alloc();
    f->setNumberStyle(style);
    return f->stringFromNumber(number);
}

// Gives an empty string, not nil, when there is no format or the symbol does not fit. It may have
// to build the format, which is why the symbol getters are not const.
Ref<NSString> NSNumberFormatter::symbol(int which) {
    std::lock_guard lock(mutex_);
    UNumberFormat *f = formatter();
    if (!f) return NSString::string();
    UChar buf[32];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = unum_getSymbol(f, UNumberFormatSymbol(which), buf, 32, &status);
    return U_SUCCESS(status) ? fromUChars(buf, n) : NSString::string();
}
Ref<NSString> NSNumberFormatter::decimalSeparator() {
    return symbol(UNUM_DECIMAL_SEPARATOR_SYMBOL);
}
Ref<NSString> NSNumberFormatter::groupingSeparator() {
    return symbol(UNUM_GROUPING_SEPARATOR_SYMBOL);
}
Ref<NSString> NSNumberFormatter::currencySymbol() {
    return symbol(UNUM_CURRENCY_SYMBOL);
}
Ref<NSString> NSNumberFormatter::percentSymbol() {
    return symbol(UNUM_PERCENT_SYMBOL);
}

void NSNumberFormatter::registerClass(pavo::objc::ClassBuilder<NSNumberFormatter> &b) {
    // The trailing strings are Objective-C property attributes: "C" marks a copy property and
    // "GisLenient" names the getter.
    b.property("numberStyle", &NSNumberFormatter::numberStyle, &NSNumberFormatter::setNumberStyle)
        .property("locale", &NSNumberFormatter::locale, &NSNumberFormatter::setLocale)
        .property("minimumFractionDigits", &NSNumberFormatter::minimumFractionDigits,
                  &NSNumberFormatter::setMinimumFractionDigits)
        .property("maximumFractionDigits", &NSNumberFormatter::maximumFractionDigits,
                  &NSNumberFormatter::setMaximumFractionDigits)
        .property("minimumIntegerDigits", &NSNumberFormatter::minimumIntegerDigits,
                  &NSNumberFormatter::setMinimumIntegerDigits)
        .property("usesGroupingSeparator", &NSNumberFormatter::usesGroupingSeparator,
                  &NSNumberFormatter::setUsesGroupingSeparator)
        .property("currencyCode", &NSNumberFormatter::currencyCode, &NSNumberFormatter::setCurrencyCode, "C")
        .property("lenient", &NSNumberFormatter::isLenient, &NSNumberFormatter::setLenient, "GisLenient")
        .property("allowsFloats", &NSNumberFormatter::allowsFloats, &NSNumberFormatter::setAllowsFloats)
        .readonlyProperty("decimalSeparator", &NSNumberFormatter::decimalSeparator)
        .readonlyProperty("groupingSeparator", &NSNumberFormatter::groupingSeparator)
        .readonlyProperty("currencySymbol", &NSNumberFormatter::currencySymbol)
        .readonlyProperty("percentSymbol", &NSNumberFormatter::percentSymbol)
        .method("stringFromNumber:", &NSNumberFormatter::stringFromNumber)
        .method("numberFromString:", &NSNumberFormatter::numberFromString)
        .classMethod("localizedStringFromNumber:numberStyle:",
                     &NSNumberFormatter::localizedStringFromNumber_numberStyle);
}

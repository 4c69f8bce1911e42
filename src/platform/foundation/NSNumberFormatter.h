// Numbers to text and back on ICU's number formats. The formatter is rebuilt
// from its settings on the first use after a change; the settings themselves
// are plain fields. "en_US_POSIX" gives the fixed, locale-free forms that
// stored texts use ("1234.5", no grouping).
#pragma once

#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSNumber.h"

#include <unicode/unum.h>

#include <mutex>

enum NSNumberFormatterStyle : NSUInteger {
    NSNumberFormatterNoStyle = 0,
    NSNumberFormatterDecimalStyle = 1,
    NSNumberFormatterCurrencyStyle = 2,
    NSNumberFormatterPercentStyle = 3,
    NSNumberFormatterScientificStyle = 4,
    NSNumberFormatterSpellOutStyle = 5,
    NSNumberFormatterOrdinalStyle = 6,
    NSNumberFormatterCurrencyISOCodeStyle = 8,
    NSNumberFormatterCurrencyPluralStyle = 9,
    NSNumberFormatterCurrencyAccountingStyle = 10,
};

class NSNumberFormatter : public NSObject {
    PAVO_OBJC_CLASS(NSNumberFormatter, NSObject)
  public:
    NSNumberFormatter() = default;
    ~NSNumberFormatter() override;
    static void registerClass(pavo::objc::ClassBuilder<NSNumberFormatter> &b);

    // nil for nil.
    Ref<NSString> stringFromNumber(NSNumber *number);
    // nil unless the whole text is one number; integral values come back as
    // integers, others as doubles.
    Ref<NSNumber> numberFromString(NSString *text);
    static Ref<NSString> localizedStringFromNumber_numberStyle(NSNumber *number, NSUInteger style);

    NSUInteger numberStyle() const { return style_; }
    // Resets the digit and grouping settings to the style's defaults, as the platform does.
    void setNumberStyle(NSUInteger style);
    Ref<NSLocale> locale() const;
    void setLocale(NSLocale *locale);
    NSUInteger minimumFractionDigits() const { return minFraction_; }
    void setMinimumFractionDigits(NSUInteger n);
    NSUInteger maximumFractionDigits() const { return maxFraction_; }
    void setMaximumFractionDigits(NSUInteger n);
    NSUInteger minimumIntegerDigits() const { return minInteger_; }
    void setMinimumIntegerDigits(NSUInteger n);
    BOOL usesGroupingSeparator() const { return grouping_; }
    void setUsesGroupingSeparator(BOOL flag);
    NSString *currencyCode() const { return currencyCode_.get(); }
    void setCurrencyCode(NSString *code);
    BOOL isLenient() const { return lenient_; }
    void setLenient(BOOL flag);
    BOOL allowsFloats() const { return allowsFloats_; }
    void setAllowsFloats(BOOL flag) { allowsFloats_ = flag; }
    // The symbols of the current settings.
    Ref<NSString> decimalSeparator();
    Ref<NSString> groupingSeparator();
    Ref<NSString> currencySymbol();
    Ref<NSString> percentSymbol();

  private:
    UNumberFormat *formatter(); // under mutex_
    void invalidate();
    Ref<NSString> symbol(int which);

    std::mutex mutex_;
    UNumberFormat *format_ = nullptr; // owned; rebuilt when null
    std::string localeId_;            // empty: the current locale
    NSUInteger style_ = NSNumberFormatterNoStyle;
    NSUInteger minFraction_ = 0, maxFraction_ = 0, minInteger_ = 1;
    BOOL grouping_ = NO, lenient_ = NO, allowsFloats_ = YES;
    bool digitsSet_ = false; // the digit fields override the style's
    Ref<NSString> currencyCode_;
};

// A locale on ICU, named by its identifier ("en_US_POSIX", "it_IT", "de-CH"),
// which it keeps as given. The current locale is the process's documented
// singleton: the host's (from LANG and friends) until someone sets another.
#pragma once

#include "platform/objc/NSObject.h"

#include <memory>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Locale;
U_NAMESPACE_END

// Keys of objectForKey:.
extern NSString *const NSLocaleIdentifier;
extern NSString *const NSLocaleLanguageCode;
extern NSString *const NSLocaleCountryCode;
extern NSString *const NSLocaleScriptCode;
extern NSString *const NSLocaleVariantCode;
extern NSString *const NSLocaleCurrencyCode;
extern NSString *const NSLocaleCurrencySymbol;
extern NSString *const NSLocaleDecimalSeparator;
extern NSString *const NSLocaleGroupingSeparator;
extern NSString *const NSLocaleUsesMetricSystem;

class NSLocale : public NSObject {
    PAVO_OBJC_CLASS(NSLocale, NSObject)
  public:
    NSLocale();
    ~NSLocale() override;
    static void registerClass(pavo::objc::ClassBuilder<NSLocale> &b);

    // Any identifier makes a locale, as on the platform; ICU falls back to the
    // root data for parts it does not know. nil for nil.
    static Ref<NSLocale> localeWithLocaleIdentifier(NSString *identifier);
    Ref<NSLocale> initWithLocaleIdentifier(NSString *identifier);
    static Ref<NSLocale> currentLocale();
    static Ref<NSLocale> autoupdatingCurrentLocale() { return currentLocale(); }
    // The neutral locale (identifier "").
    static Ref<NSLocale> systemLocale();
    // nil returns to the host's locale.
    static void setCurrentLocale(NSLocale *locale);
    static Ref<NSArray> availableLocaleIdentifiers();
    static Ref<NSArray> ISOCountryCodes();
    static Ref<NSArray> ISOLanguageCodes();
    static Ref<NSArray> preferredLanguages();
    static Ref<NSString> canonicalLocaleIdentifierFromString(NSString *text);

    Ref<NSString> localeIdentifier() const;
    Ref<NSString> languageCode() const;
    // nil when the identifier has none.
    Ref<NSString> countryCode() const;
    Ref<NSString> scriptCode() const;
    Ref<NSString> currencyCode() const;
    Ref<NSString> currencySymbol() const;
    Ref<NSString> decimalSeparator() const;
    Ref<NSString> groupingSeparator() const;
    BOOL usesMetricSystem() const;
    Ref<NSObject> objectForKey(NSString *key) const;
    // A name in this locale's language for an identifier, language, country or currency.
    Ref<NSString> localizedStringForLocaleIdentifier(NSString *identifier) const;
    Ref<NSString> localizedStringForLanguageCode(NSString *code) const;
    Ref<NSString> localizedStringForCountryCode(NSString *code) const;
    Ref<NSString> displayNameForKey_value(NSString *key, NSObject *value) const;

    const icu::Locale &icuLocale() const { return *locale_; }

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSLocale *>(this)); }

  private:
    void setIdentifier(const std::string &identifier);
    Ref<NSString> symbol(int which) const;
    std::unique_ptr<icu::Locale> locale_; // never null once made
    std::string identifier_;
};

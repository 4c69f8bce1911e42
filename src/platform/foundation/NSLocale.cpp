/*
 * Answers locale questions by pairing the identifier text as given with an ICU locale parsed from
 * it. setIdentifier fills both halves; language, country, currency, symbol and display-name
 * lookups then read the ICU half, while equality, hash and description use the text. The current
 * locale is one shared slot behind a mutex, and while that slot is empty a new object is built
 * from ICU's default locale on each request. ICU failures and missing parts mostly come back as
 * nil, with fallbacks for the language code, preferred language and measurement system.
 */
#include "platform/foundation/NSLocale.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/icu_utf8.h"
#include "platform/objc/ClassBuilder.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/ucurr.h>
#include <unicode/ulocdata.h>

#include <algorithm>
#include <mutex>
#include <vector>

PAVO_OBJC_REGISTER(NSLocale)

NSString *const NSLocaleIdentifier = "kCFLocaleIdentifierKey"_ns.leak();
NSString *const NSLocaleLanguageCode = "kCFLocaleLanguageCodeKey"_ns.leak();
NSString *const NSLocaleCountryCode = "kCFLocaleCountryCodeKey"_ns.leak();
NSString *const NSLocaleScriptCode = "kCFLocaleScriptCodeKey"_ns.leak();
NSString *const NSLocaleVariantCode = "kCFLocaleVariantCodeKey"_ns.leak();
// Keys are matched by their text in objectForKey, so any string that reads "currency" selects the
// currency code, not just this pointer.
NSString *const NSLocaleCurrencyCode = "currency"_ns.leak();
NSString *const NSLocaleCurrencySymbol = "kCFLocaleCurrencySymbolKey"_ns.leak();
NSString *const NSLocaleDecimalSeparator = "decimal"_ns.leak();
NSString *const NSLocaleGroupingSeparator = "grouping"_ns.leak();
NSString *const NSLocaleUsesMetricSystem = "kCFLocaleUsesMetricSystemKey"_ns.leak();

using pavo::foundation::toNSString;
using pavo::foundation::toUnicode;

namespace {
std::mutex g_currentLock;
// The function-local static is built on first use, so code running during static initialisation
// finds it ready. It hands out a reference to the slot itself, so the caller must hold the lock
// for as long as it uses the result.
Ref<NSLocale> &currentSlot() {
    static Ref<NSLocale> locale; // guarded by g_currentLock; nil follows the host
    return locale;
}

// ICU reports a missing locale part as "" rather than null; both become nil here, so "it" has a
// nil country while "it_IT" gives "IT".
Ref<NSString> nonEmpty(const char *text) {
    if (!text || !*text) return nullptr;
    return NSString::fromUTF8(text);
}

// Order is kept, but an item for which fromUTF8 gives nil is dropped, so the array can be shorter
// than the input.
Ref<NSArray> stringList(std::vector<std::string> items) {
    std::vector<Ref<NSObject>> objects;
    objects.reserve(items.size());
    for (const auto &s : items)
        if (Ref<NSString> text = NSString::fromUTF8(s)) objects.push_back(text);
    return NSArray::arrayWithVector(std::move(objects));
}
} // namespace

// Starting at the root locale means an object that has been allocated but not yet given an
// identifier can still be queried without a null locale_.
NSLocale::NSLocale() : locale_(std::make_unique<icu::Locale>(icu::Locale::getRoot())) {}
// Defined here because the header only forward-declares icu::Locale, and unique_ptr needs the
// complete type to delete it.
NSLocale::~NSLocale() = default;

// Stores the text untouched and parses it separately, so "de-CH" stays "de-CH" in identifier_
// while ICU's own name for it is "de_CH".
void NSLocale::setIdentifier(const std::string &identifier) {
    identifier_ = identifier;
    // A hyphen selects the language-tag parser; "it_IT" has none and goes to ICU's own identifier
    // syntax. In both branches a bogus result is replaced by the root locale, so later lookups
    // still have something to read.
    if (identifier.find('-') != std::string::npos) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale tagged = icu::Locale::forLanguageTag(identifier, status);
        *locale_ = U_SUCCESS(status) && !tagged.isBogus() ? tagged : icu::Locale::getRoot();
    } else {
        icu::Locale named(identifier.c_str());
        *locale_ = named.isBogus() ? icu::Locale::getRoot() : named;
    }
}

Ref<NSLocale> NSLocale::localeWithLocaleIdentifier(NSString *identifier) {
    if (!identifier) return nullptr;
    Ref<NSLocale> l = alloc();
    l->setIdentifier(identifier->utf8());
    return l;
}

// Changes the receiver in place and returns another reference to it. With nil the receiver keeps
// its old identifier.
Ref<NSLocale> NSLocale::initWithLocaleIdentifier(NSString *identifier) {
    if (!identifier) return nullptr;
    setIdentifier(identifier->utf8());
    return Ref<NSLocale>(this);
}

Ref<NSLocale> NSLocale::currentLocale() {
    {
        // The lock covers only the slot check and the copy of its reference; building the host's
        // locale happens after it is released.
        std::lock_guard lk(g_currentLock);
        if (currentSlot()) return currentSlot();
    }
    // ICU reads the host's locale from the environment ("C" becomes en_US_POSIX).
    return localeWithLocaleIdentifier(NSString::fromUTF8(icu::Locale::getDefault().getName()));
}

Ref<NSLocale> NSLocale::systemLocale() {
    return localeWithLocaleIdentifier(NSString::string());
}

void NSLocale::setCurrentLocale(NSLocale *locale) {
    std::lock_guard lk(g_currentLock);
    // A nil argument empties the slot, which sends currentLocale back to the host's locale.
    currentSlot() = Ref<NSLocale>(locale);
}

Ref<NSArray> NSLocale::availableLocaleIdentifiers() {
    int32_t count = 0;
    // The array belongs to ICU and must not be freed; the names are copied out of it.
    const icu::Locale *all = icu::Locale::getAvailableLocales(count);
    std::vector<std::string> ids;
    for (int32_t i = 0; i < count; ++i)
        ids.emplace_back(all[i].getName());
    return stringList(std::move(ids));
}

Ref<NSArray> NSLocale::ISOCountryCodes() {
    std::vector<std::string> codes;
    // ICU ends this list with a null pointer instead of giving a count, hence the test on *p.
    for (const char *const *p = icu::Locale::getISOCountries(); p && *p; ++p)
        codes.emplace_back(*p);
    return stringList(std::move(codes));
}

Ref<NSArray> NSLocale::ISOLanguageCodes() {
    std::vector<std::string> codes;
    for (const char *const *p = icu::Locale::getISOLanguages(); p && *p; ++p)
        codes.emplace_back(*p);
    return stringList(std::move(codes));
}

// Gives a list of exactly one tag, derived from the current locale: "it_IT" becomes "it-IT".
Ref<NSArray> NSLocale::preferredLanguages() {
    UErrorCode status = U_ZERO_ERROR;
    std::string tag = currentLocale()->icuLocale().toLanguageTag<std::string>(status);
    // "und" is the tag of a locale without a language, as the root locale is; it, an empty tag and
    // a failed conversion all turn into "en", so callers get a usable language.
    if (U_FAILURE(status) || tag.empty() || tag == "und") tag = "en";
    return stringList({tag});
}

Ref<NSString> NSLocale::canonicalLocaleIdentifierFromString(NSString *text) {
    if (!text) return nullptr;
    // Unlike localeIdentifier, which returns the text as given, this returns ICU's normalised
    // name: "en-US" comes back as "en_US".
    icu::Locale canonical = icu::Locale::createCanonical(text->UTF8String());
    return NSString::fromUTF8(canonical.getName());
}

Ref<NSString> NSLocale::localeIdentifier() const {
    return NSString::fromUTF8(identifier_);
}
// Differs from the country and script codes: a missing language gives an empty string, not nil.
Ref<NSString> NSLocale::languageCode() const {
    Ref<NSString> code = nonEmpty(locale_->getLanguage());
    return code ? code : NSString::string();
}
Ref<NSString> NSLocale::countryCode() const {
    return nonEmpty(locale_->getCountry());
}
Ref<NSString> NSLocale::scriptCode() const {
    return nonEmpty(locale_->getScript());
}

Ref<NSString> NSLocale::currencyCode() const {
    // Room for a three-letter ISO code and its terminating null.
    UChar code[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucurr_forLocale(locale_->getName(), code, 4, &status);
    // A locale for which ICU finds no currency gives nil; "it_IT" gives n = 3 and "EUR".
    if (U_FAILURE(status) || n <= 0) return nullptr;
    return toNSString(icu::UnicodeString(code, n));
}

// Takes a plain int so that the header needs no ICU number-format types; callers must pass a value
// of ENumberFormatSymbol. The symbols are loaded anew on each call.
Ref<NSString> NSLocale::symbol(int which) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(*locale_, status);
    if (U_FAILURE(status)) return nullptr;
    return toNSString(symbols.getSymbol(static_cast<icu::DecimalFormatSymbols::ENumberFormatSymbol>(which)));
}
Ref<NSString> NSLocale::currencySymbol() const {
    return symbol(icu::DecimalFormatSymbols::kCurrencySymbol);
}
Ref<NSString> NSLocale::decimalSeparator() const {
    return symbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
}
Ref<NSString> NSLocale::groupingSeparator() const {
    return symbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol);
}

BOOL NSLocale::usesMetricSystem() const {
    UErrorCode status = U_ZERO_ERROR;
    UMeasurementSystem system = ulocdata_getMeasurementSystem(locale_->getName(), &status);
    // Just the US system answers NO. The UK's mixed system counts as metric, and so does a failed
    // lookup.
    return U_FAILURE(status) || system != UMS_US;
}

// Compares the key with each constant in turn and calls the matching accessor, so nil can mean
// either an unknown key or a part the locale lacks. The BOOL has to be boxed in an NSNumber.
Ref<NSObject> NSLocale::objectForKey(NSString *key) const {
    if (!key) return nullptr;
    if (key->isEqual(NSLocaleIdentifier)) return localeIdentifier();
    if (key->isEqual(NSLocaleLanguageCode)) return languageCode();
    if (key->isEqual(NSLocaleCountryCode)) return countryCode();
    if (key->isEqual(NSLocaleScriptCode)) return scriptCode();
    if (key->isEqual(NSLocaleVariantCode)) return nonEmpty(locale_->getVariant());
    if (key->isEqual(NSLocaleCurrencyCode)) return currencyCode();
    if (key->isEqual(NSLocaleCurrencySymbol)) return currencySymbol();
    if (key->isEqual(NSLocaleDecimalSeparator)) return decimalSeparator();
    if (key->isEqual(NSLocaleGroupingSeparator)) return groupingSeparator();
    if (key->isEqual(NSLocaleUsesMetricSystem)) return NSNumber::numberWithBool(usesMetricSystem());
    return nullptr;
}

Ref<NSString> NSLocale::localizedStringForLocaleIdentifier(NSString *identifier) const {
    if (!identifier) return nullptr;
    icu::UnicodeString name;
    // The argument is the locale being named; *locale_ picks the language of the answer. The same
    // split holds in the language and country versions below.
    icu::Locale(identifier->UTF8String()).getDisplayName(*locale_, name);
    return name.isEmpty() ? nullptr : toNSString(name);
}
Ref<NSString> NSLocale::localizedStringForLanguageCode(NSString *code) const {
    if (!code) return nullptr;
    icu::UnicodeString name;
    icu::Locale(code->UTF8String()).getDisplayLanguage(*locale_, name);
    return name.isEmpty() ? nullptr : toNSString(name);
}
Ref<NSString> NSLocale::localizedStringForCountryCode(NSString *code) const {
    if (!code) return nullptr;
    icu::UnicodeString name;
    // The "und_" prefix puts the code in the region position: "und_IT" is Italy, whereas a bare
    // "IT" would be read as the Italian language.
    icu::Locale(("und_" + code->utf8()).c_str()).getDisplayCountry(*locale_, name);
    return name.isEmpty() ? nullptr : toNSString(name);
}
Ref<NSString> NSLocale::displayNameForKey_value(NSString *key, NSObject *value) const {
    auto *text = pavo::objc::cast<NSString>(value);
    if (!key || !text) return nullptr;
    if (key->isEqual(NSLocaleIdentifier)) return localizedStringForLocaleIdentifier(text);
    if (key->isEqual(NSLocaleLanguageCode)) return localizedStringForLanguageCode(text);
    if (key->isEqual(NSLocaleCountryCode)) return localizedStringForCountryCode(text);
    if (key->isEqual(NSLocaleCurrencyCode)) {
        UErrorCode status = U_ZERO_ERROR;
        UBool isChoice = false;
        int32_t len = 0;
        icu::UnicodeString code = toUnicode(text->utf8());
        // Checked before the call because ucurr_getName takes a null-terminated three-letter code
        // and no length; "EURO" gives nil.
        if (code.length() != 3) return nullptr;
        const UChar *name = ucurr_getName(code.getTerminatedBuffer(), locale_->getName(), UCURR_LONG_NAME,
                                          &isChoice, &len, &status);
        if (U_FAILURE(status) || !name) return nullptr;
        // The text is copied while code is still alive, since ICU returns the passed buffer itself
        // when it has no name for the currency.
        return toNSString(icu::UnicodeString(name, len));
    }
    return nullptr;
}

Ref<NSString> NSLocale::description() const {
    return NSString::fromUTF8("<NSLocale: " + identifier_ + ">");
}
// Equality is by spelling: "en_US" and "en-US" differ although ICU resolves both to the same
// locale. hash uses the same text, which keeps equal objects on equal hashes.
BOOL NSLocale::isEqual(const NSObject *other) const {
    auto l = dynamic_cast<const NSLocale *>(other);
    return l && l->identifier_ == identifier_;
}
NSUInteger NSLocale::hash() const {
    return std::hash<std::string>()(identifier_);
}

// Binds selectors to the methods above. setCurrentLocale is not among them, so replacing the
// current locale is left to C++ callers.
void NSLocale::registerClass(pavo::objc::ClassBuilder<NSLocale> &b) {
    b.method("initWithLocaleIdentifier:", &NSLocale::initWithLocaleIdentifier)
        .readonlyProperty("localeIdentifier", &NSLocale::localeIdentifier, "C")
        .readonlyProperty("languageCode", &NSLocale::languageCode, "C")
        .readonlyProperty("countryCode", &NSLocale::countryCode, "C")
        .readonlyProperty("scriptCode", &NSLocale::scriptCode, "C")
        .readonlyProperty("currencyCode", &NSLocale::currencyCode, "C")
        .readonlyProperty("currencySymbol", &NSLocale::currencySymbol, "C")
        .readonlyProperty("decimalSeparator", &NSLocale::decimalSeparator, "C")
        .readonlyProperty("groupingSeparator", &NSLocale::groupingSeparator, "C")
        .readonlyProperty("usesMetricSystem", &NSLocale::usesMetricSystem)
        .method("objectForKey:", &NSLocale::objectForKey)
        .method("localizedStringForLocaleIdentifier:", &NSLocale::localizedStringForLocaleIdentifier)
        .method("localizedStringForLanguageCode:", &NSLocale::localizedStringForLanguageCode)
        .method("localizedStringForCountryCode:", &NSLocale::localizedStringForCountryCode)
        .method("displayNameForKey:value:", &NSLocale::displayNameForKey_value)
        .classMethod("localeWithLocaleIdentifier:", &NSLocale::localeWithLocaleIdentifier)
        .classMethod("currentLocale", &NSLocale::currentLocale)
        .classMethod("autoupdatingCurrentLocale", &NSLocale::autoupdatingCurrentLocale)
        .classMethod("systemLocale", &NSLocale::systemLocale)
        .classMethod("availableLocaleIdentifiers", &NSLocale::availableLocaleIdentifiers)
        .classMethod("ISOCountryCodes", &NSLocale::ISOCountryCodes)
        .classMethod("ISOLanguageCodes", &NSLocale::ISOLanguageCodes)
        .classMethod("preferredLanguages", &NSLocale::preferredLanguages)
        .classMethod("canonicalLocaleIdentifierFromString:", &NSLocale::canonicalLocaleIdentifierFromString);
}

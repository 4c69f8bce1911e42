#include "kit/NSDate_PAVOKit.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSCalendar.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/foundation/icu_utf8.h"
#include "platform/objc/ClassBuilder.h"

#include <unicode/decimfmt.h>
#include <unicode/numfmt.h>

#include <mutex>

using pavo::objc::encode;
using pavo::objc::MethodRecord;
using pavo::objc::PropertyRecord;

Ref<NSTimeZone> pavo::kit::resolveTimeZoneText(NSString *text) {
    if (!text) return nullptr;
    if (Ref<NSTimeZone> zone = NSTimeZone::timeZoneWithName(text)) return zone;
    return NSTimeZone::timeZoneWithAbbreviation(text);
}

namespace {
Ref<NSDateFormatter> formatterFor(NSString *format, NSString *timezone) {
    Ref<NSDateFormatter> f = NSDateFormatter::alloc();
    f->setDateFormat(format);
    if (Ref<NSTimeZone> zone = pavo::kit::resolveTimeZoneText(timezone)) f->setTimeZone(zone);
    return f;
}
} // namespace

Ref<NSDate> NSDate_PAVOKit::initWithString_format_timezone(NSDate *self, NSString *text, NSString *format,
                                                           NSString *timezone) {
    Ref<NSDate> parsed = formatterFor(format, timezone)->dateFromString(text);
    if (!parsed) parsed = NSDate::date();
    return self->initWithTimeInterval_sinceDate(0, parsed);
}

Ref<NSString> NSDate_PAVOKit::stringWithFormat_timezone(const NSDate *self, NSString *format,
                                                        NSString *timezone) {
    return formatterFor(format, timezone)->stringFromDate(const_cast<NSDate *>(self));
}

Ref<NSString> NSDate_PAVOKit::stringWithFormat(const NSDate *self, NSString *format) {
    return stringWithFormat_timezone(self, format, nullptr);
}

Ref<NSString> NSDate_PAVOKit::String(const NSDate *self) {
    return self->description();
}

Ref<NSArray> NSDate_PAVOKit::knownTimeZoneNames() {
    return NSTimeZone::knownTimeZoneNames();
}

long long NSDate_PAVOKit::getCalendarComponent(const NSDate *self, unsigned long long unit) {
    return NSCalendar::currentCalendar()->component_fromDate(NSCalendarUnit(unit),
                                                             const_cast<NSDate *>(self));
}

Ref<NSLocale> NSLocale_PAVOKit::init(NSLocale *) {
    return NSLocale::currentLocale();
}

Ref<NSLocale> NSLocale_PAVOKit::initWithIdentifier(NSLocale *, NSString *identifier) {
    return NSLocale::localeWithLocaleIdentifier(identifier);
}

Ref<NSLocale> NSLocale_PAVOKit::system() {
    return NSLocale::currentLocale();
}

BOOL NSLocale_PAVOKit::currencySymbolIsBefore(const NSLocale *self) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> f(
        icu::NumberFormat::createCurrencyInstance(self->icuLocale(), status));
    auto *decimal = dynamic_cast<icu::DecimalFormat *>(f.get());
    if (U_FAILURE(status) || !decimal) return NO;
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);
    std::string positive = pavo::foundation::toUTF8(pattern);
    positive = positive.substr(0, positive.find(';'));
    return positive.starts_with("\u00a4");
}

Ref<NSTimeZone> NSTimeZone_PAVOKit::initWithNameOrAbbreviation(NSTimeZone *, NSString *text) {
    return pavo::kit::resolveTimeZoneText(text);
}

Ref<NSIndexPath> NSIndexPath_PAVOKit::initWithItem_inSection(NSIndexPath *, unsigned long long item,
                                                             long long section) {
    return NSIndexPath::indexPathWithVector({NSUInteger(section), NSUInteger(item)});
}

Ref<NSString> NSIndexPath_PAVOKit::String(const NSIndexPath *self) {
    return self->description();
}

namespace {

// The platform's unit codes of the component properties.
constexpr std::pair<const char *, unsigned long long> kComponentProperties[] = {
    {"era", 2},
    {"year", 4},
    {"month", 8},
    {"day", 16},
    {"hour", 32},
    {"minute", 64},
    {"second", 128},
    {"weekday", 512},
    {"weekdayOrdinal", 1024},
    {"quarter", 2048},
    {"weekOfMonth", 4096},
    {"weekOfYear", 8192},
    {"yearForWeekOfYear", 16384},
    {"nanosecond", 32768},
};

template <class T> T *receiver(NSObject *self, SEL selector) {
    T *object = dynamic_cast<T *>(self);
    if (!object) pavo::objc::raiseWrongReceiver(selector, T::kClassName, self);
    return object;
}

void addDateMethods() {
    Class date = NSDate::class_();
    SEL init("initWithString:format:timezone:");
    pavo::objc::addMethodRecord(date,
                                {init, "@@:@@@", [init](NSObject *self, NSInvocation &inv) {
                                     inv.setReturnValue(NSDate_PAVOKit::initWithString_format_timezone(
                                         receiver<NSDate>(self, init), inv.getArgument<NSString *>(2),
                                         inv.getArgument<NSString *>(3), inv.getArgument<NSString *>(4)));
                                 }});
    SEL withZone("stringWithFormat:timezone:");
    pavo::objc::addMethodRecord(date,
                                {withZone, "@@:@@", [withZone](NSObject *self, NSInvocation &inv) {
                                     inv.setReturnValue(NSDate_PAVOKit::stringWithFormat_timezone(
                                         receiver<NSDate>(self, withZone), inv.getArgument<NSString *>(2),
                                         inv.getArgument<NSString *>(3)));
                                 }});
    SEL plain("stringWithFormat:");
    pavo::objc::addMethodRecord(date,
                                {plain, "@@:@", [plain](NSObject *self, NSInvocation &inv) {
                                     inv.setReturnValue(NSDate_PAVOKit::stringWithFormat(
                                         receiver<NSDate>(self, plain), inv.getArgument<NSString *>(2)));
                                 }});
    SEL text("String");
    pavo::objc::addMethodRecord(date,
                                {text, "@@:", [text](NSObject *self, NSInvocation &inv) {
                                     inv.setReturnValue(NSDate_PAVOKit::String(receiver<NSDate>(self, text)));
                                 }});
    pavo::objc::addMethodRecord(date->metaclass(),
                                {SEL("knownTimeZoneNames"), "@@:", [](NSObject *, NSInvocation &inv) {
                                     inv.setReturnValue(NSDate_PAVOKit::knownTimeZoneNames());
                                 }});
    SEL component("getCalendarComponent:");
    pavo::objc::addMethodRecord(
        date, {component, "q@:Q", [component](NSObject *self, NSInvocation &inv) {
                   inv.setReturnValue(NSDate_PAVOKit::getCalendarComponent(
                       receiver<NSDate>(self, component), inv.getArgument<unsigned long long>(2)));
               }});
    for (const auto &[name, unit] : kComponentProperties) {
        SEL getter(name);
        unsigned long long code = unit;
        pavo::objc::addMethodRecord(date, {getter, "q@:", [getter, code](NSObject *self, NSInvocation &inv) {
                                               inv.setReturnValue(NSDate_PAVOKit::getCalendarComponent(
                                                   receiver<NSDate>(self, getter), code));
                                           }});
        pavo::objc::addPropertyRecord(date, PropertyRecord{name, "Tq,R,N", "q", getter, SEL(), "", true});
    }
}

void addLocaleTimeZoneAndIndexPathMethods() {
    Class locale = NSLocale::class_();
    SEL init("init");
    pavo::objc::addMethodRecord(locale, {init, "@@:", [init](NSObject *self, NSInvocation &inv) {
                                             inv.setReturnValue(
                                                 NSLocale_PAVOKit::init(receiver<NSLocale>(self, init)));
                                         }});
    SEL withId("initWithIdentifier:");
    pavo::objc::addMethodRecord(locale,
                                {withId, "@@:@", [withId](NSObject *self, NSInvocation &inv) {
                                     inv.setReturnValue(NSLocale_PAVOKit::initWithIdentifier(
                                         receiver<NSLocale>(self, withId), inv.getArgument<NSString *>(2)));
                                 }});
    pavo::objc::addMethodRecord(locale->metaclass(),
                                {SEL("system"), "@@:", [](NSObject *, NSInvocation &inv) {
                                     inv.setReturnValue(NSLocale_PAVOKit::system());
                                 }});
    SEL before("currencySymbolIsBefore");
    pavo::objc::addMethodRecord(locale, {before, "B@:", [before](NSObject *self, NSInvocation &inv) {
                                             inv.setReturnValue(NSLocale_PAVOKit::currencySymbolIsBefore(
                                                 receiver<NSLocale>(self, before)));
                                         }});
    pavo::objc::addPropertyRecord(
        locale, PropertyRecord{"currencySymbolIsBefore", "TB,R,N", "B", before, SEL(), "", true});

    Class zone = NSTimeZone::class_();
    SEL byText("initWithNameOrAbbreviation:");
    pavo::objc::addMethodRecord(zone,
                                {byText, "@@:@", [byText](NSObject *self, NSInvocation &inv) {
                                     inv.setReturnValue(NSTimeZone_PAVOKit::initWithNameOrAbbreviation(
                                         receiver<NSTimeZone>(self, byText), inv.getArgument<NSString *>(2)));
                                 }});

    Class path = NSIndexPath::class_();
    SEL item("initWithItem:inSection:");
    pavo::objc::addMethodRecord(path, {item, "@@:Qq", [item](NSObject *self, NSInvocation &inv) {
                                           inv.setReturnValue(NSIndexPath_PAVOKit::initWithItem_inSection(
                                               receiver<NSIndexPath>(self, item),
                                               inv.getArgument<unsigned long long>(2),
                                               inv.getArgument<long long>(3)));
                                       }});
    SEL text("String");
    pavo::objc::addMethodRecord(
        path, {text, "@@:", [text](NSObject *self, NSInvocation &inv) {
                   inv.setReturnValue(NSIndexPath_PAVOKit::String(receiver<NSIndexPath>(self, text)));
               }});
}

[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installDateExtensions();
    return true;
}();

// What scripts see of the four classes through the bridge description file.
void exposeDatesLocalesZonesAndIndexPaths() {
    std::vector<pavo::objc::ExposedMember> date = {
        "initWithTimeIntervalSince1970:",
        "initWithTimeInterval:sinceDate:",
        "initWithString:format:timezone:",
        "timeIntervalSince1970",
        "timeIntervalSinceNow",
        "timeIntervalSinceReferenceDate",
        "timeIntervalSinceDate:",
        "dateByAddingTimeInterval:",
        "compare:",
        "isEqualToDate:",
        "earlierDate:",
        "laterDate:",
        {"stringWithFormat:timezone:", "stringWithFormat", {"", "null"}},
        "String",
        "getCalendarComponent:",
        "+date",
        "+dateWithTimeIntervalSince1970:",
        "+knownTimeZoneNames",
    };
    for (const auto &[name, unit] : kComponentProperties)
        date.emplace_back(name);
    pavo::objc::setExposure(NSDate::class_(), {"Date", std::move(date)});
    pavo::objc::setExposure(
        NSLocale::class_(),
        {"Locale",
         {"initWithIdentifier:", "localeIdentifier", "languageCode", "countryCode", "currencyCode",
          "currencySymbol", "decimalSeparator", "groupingSeparator", "usesMetricSystem",
          "currencySymbolIsBefore", "+system", "+availableLocaleIdentifiers", "+preferredLanguages",
          "scriptCode", "objectForKey:", "localizedStringForLocaleIdentifier:",
          "localizedStringForLanguageCode:", "localizedStringForCountryCode:", "displayNameForKey:value:"}});
    pavo::objc::setExposure(NSTimeZone::class_(), {"TimeZone",
                                                   {"initWithNameOrAbbreviation:",
                                                    "name",
                                                    "abbreviation",
                                                    "secondsFromGMT",
                                                    "daylightSavingTime",
                                                    "+knownTimeZoneNames",
                                                    "+localTimeZone",
                                                    "daylightSavingTimeOffset",
                                                    "secondsFromGMTForDate:",
                                                    "abbreviationForDate:",
                                                    "isDaylightSavingTimeForDate:",
                                                    "daylightSavingTimeOffsetForDate:",
                                                    {"isEqualToTimeZone:", "isEqual"}}});
    pavo::objc::setExposure(NSIndexPath::class_(),
                            {"IndexPath",
                             {"initWithItem:inSection:", "section", "row", "item", "length",
                              "indexAtIndex:", "String", "+indexPathForRow:inSection:",
                              "indexPathByAddingIndex:", "indexPathByRemovingLastIndex", "compare:"}});
}

} // namespace

void pavo::kit::installDateExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        addDateMethods();
        addLocaleTimeZoneAndIndexPathMethods();
        exposeDatesLocalesZonesAndIndexPaths();
    });
}

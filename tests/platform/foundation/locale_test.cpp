// Locales and time zones.
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimeZone.h"

#include <gtest/gtest.h>

namespace locale_test {

// id must not be null, since it goes straight into a string conversion. The nil case is tested by
// calling the factory directly.
Ref<NSLocale> locale(const char *id) {
    return NSLocale::localeWithLocaleIdentifier(NSString::fromUTF8(id));
}
std::string text(const Ref<NSString> &s) {
    // Gives nil a text of its own, so a missing string cannot pass for an empty one in a
    // comparison.
    return s ? s->utf8() : "(nil)";
}

TEST(LocaleTest, PartsAndSymbolsOfKnownLocales) {
    // "de-CH" uses a hyphen where the others use an underscore: it must split into the same kind
    // of parts, yet localeIdentifier returns it exactly as given. The separator depends on the
    // region too, as it_IT has a comma and de-CH a point.
    struct Case {
        const char *id, *language, *country, *currency, *decimal;
        bool metric;
    } cases[] = {
        {"en_US_POSIX", "en", "US", "USD", ".", false}, {"en_US", "en", "US", "USD", ".", false},
        {"it_IT", "it", "IT", "EUR", ",", true},        {"de-CH", "de", "CH", "CHF", ".", true},
        {"ja_JP", "ja", "JP", "JPY", ".", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        Ref<NSLocale> l = locale(c.id);
        EXPECT_EQ(text(l->localeIdentifier()), c.id);
        EXPECT_EQ(text(l->languageCode()), c.language);
        EXPECT_EQ(text(l->countryCode()), c.country);
        EXPECT_EQ(text(l->currencyCode()), c.currency);
        EXPECT_EQ(text(l->decimalSeparator()), c.decimal);
        EXPECT_EQ(l->usesMetricSystem(), c.metric);
    }
    EXPECT_EQ(text(locale("it_IT")->currencySymbol()), "\u20ac");
    EXPECT_EQ(text(pavo::objc::cast<NSString>(locale("fr_FR")->objectForKey(NSLocaleLanguageCode).get())),
              "fr");
    // Names are given in the language of the locale that is asked, not the one being described.
    // English calls it_IT "Italian (Italy)", and Italian calls DE "Germania".
    EXPECT_EQ(text(locale("en_US")->displayNameForKey_value(NSLocaleIdentifier, "it_IT"_ns)),
              "Italian (Italy)");
    EXPECT_EQ(text(locale("it_IT")->localizedStringForCountryCode("DE"_ns)), "Germania");
}

TEST(LocaleTest, UnknownIdentifiersStillMakeALocaleAndNilMakesNone) {
    Ref<NSLocale> l = locale("xx_YY");
    ASSERT_TRUE(l);
    EXPECT_EQ(text(l->localeIdentifier()), "xx_YY");
    // An unknown locale still has to supply a separator, so callers that format numbers get some
    // value.
    EXPECT_TRUE(l->decimalSeparator());
    EXPECT_FALSE(NSLocale::localeWithLocaleIdentifier(nullptr));
    EXPECT_FALSE(locale("")->countryCode());
}

TEST(LocaleTest, CurrentLocaleCanBeSetAndRestored) {
    Ref<NSLocale> host = NSLocale::currentLocale();
    NSLocale::setCurrentLocale(locale("it_IT"));
    EXPECT_EQ(text(NSLocale::currentLocale()->localeIdentifier()), "it_IT");
    // Null drops the override instead of leaving the process without a locale. It also keeps it_IT
    // from leaking into later tests.
    NSLocale::setCurrentLocale(nullptr);
    EXPECT_TRUE(NSLocale::currentLocale()->isEqual(host));
    EXPECT_GT(NSLocale::availableLocaleIdentifiers()->count(), 100u);
}

TEST(LocaleTest, TimeZonesByNameAbbreviationAndOffset) {
    // The reference date is the start of 2001 in GMT, so 0 falls in winter, and 200 days later is
    // 20 July 2001, within daylight saving time in Rome.
    Ref<NSDate> winter = NSDate::dateWithTimeIntervalSinceReferenceDate(0);
    Ref<NSDate> summer = NSDate::dateWithTimeIntervalSinceReferenceDate(200 * 86400);
    Ref<NSTimeZone> rome = NSTimeZone::timeZoneWithName("Europe/Rome"_ns);
    ASSERT_TRUE(rome);
    EXPECT_EQ(rome->secondsFromGMTForDate(winter), 3600);
    // Standard offset plus daylight saving: 3600 + 3600 = 7200.
    EXPECT_EQ(rome->secondsFromGMTForDate(summer), 7200);
    EXPECT_TRUE(rome->isDaylightSavingTimeForDate(summer));
    EXPECT_EQ(rome->daylightSavingTimeOffsetForDate(summer), 3600);

    // Region abbreviations resolve to a named zone, while offsets are rewritten in a four-digit
    // form: "GMT+2" becomes "GMT+0200", and "UTC-05:30" loses both its prefix and its colon.
    struct Case {
        const char *abbreviation, *name;
    } cases[] = {{"GMT", "GMT"},
                 {"UTC", "UTC"},
                 {"EST", "America/New_York"},
                 {"CET", "Europe/Paris"},
                 {"PST", "America/Los_Angeles"},
                 {"GMT+2", "GMT+0200"},
                 {"UTC-05:30", "GMT-0530"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.abbreviation);
        EXPECT_EQ(text(NSTimeZone::timeZoneWithAbbreviation(NSString::fromUTF8(c.abbreviation))->name()),
                  c.name);
    }
    EXPECT_FALSE(NSTimeZone::timeZoneWithAbbreviation("XYZ"_ns));
    EXPECT_FALSE(NSTimeZone::timeZoneWithName("Mars/Olympus"_ns));
    EXPECT_FALSE(NSTimeZone::timeZoneWithName(nullptr));
    EXPECT_FALSE(NSTimeZone::timeZoneWithName("GMT+99"_ns));
    // 19 hours is 68400 seconds, beyond the accepted range, so no zone results. The next line
    // shows that negative offsets with a half hour work: -9000 is minus two and a half hours.
    EXPECT_FALSE(NSTimeZone::timeZoneForSecondsFromGMT(19 * 3600));
    EXPECT_EQ(NSTimeZone::timeZoneForSecondsFromGMT(-9000)->secondsFromGMT(), -9000);
    EXPECT_EQ(text(NSTimeZone::timeZoneWithName("America/New_York"_ns)->abbreviationForDate(winter)), "EST");
    // Compares just the 11 characters of the name, leaving the rest of the description open.
    EXPECT_EQ(text(rome->description()).substr(0, 11), "Europe/Rome");
}

TEST(LocaleTest, KnownNamesAreCanonicalRegionsAndDefaultZoneIsSettable) {
    Ref<NSArray> names = NSTimeZone::knownTimeZoneNames();
    EXPECT_GT(names->count(), 300u);
    EXPECT_TRUE(names->containsObject("Europe/Rome"_ns));
    EXPECT_FALSE(names->containsObject("Etc/Unknown"_ns));
    // The list and the lookup must agree: a name offered here has to produce a zone when it is
    // passed back.
    for (NSObject *n : names->objects())
        EXPECT_TRUE(NSTimeZone::timeZoneWithName(pavo::objc::cast<NSString>(n))) << pavo::objc::describe(n);

    // Taken before the default is changed, to compare against once the override is cleared.
    Ref<NSTimeZone> system = NSTimeZone::systemTimeZone();
    ASSERT_TRUE(system);
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Asia/Tokyo"_ns));
    EXPECT_EQ(text(NSTimeZone::defaultTimeZone()->name()), "Asia/Tokyo");
    // The local zone follows the default, so the one override shows through both calls.
    EXPECT_EQ(text(NSTimeZone::localTimeZone()->name()), "Asia/Tokyo");
    // Null returns the default to the system zone, which also stops Tokyo from affecting tests
    // that run later in this process.
    NSTimeZone::setDefaultTimeZone(nullptr);
    EXPECT_TRUE(NSTimeZone::defaultTimeZone()->isEqual(system));
}

} // namespace locale_test

// Dates, date formatting against known ICU pattern results, and parsing.
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dates_test {

// 2001-02-03 04:05:06.789 UTC.
constexpr NSTimeInterval kMoment = 33 * 86400 + 4 * 3600 + 5 * 60 + 6.789;

// Builds a formatter that owes nothing to the machine's settings: unless a test says otherwise, it
// uses GMT and the fixed en_US_POSIX locale. A new one is made on each call, so no state passes
// between cases.
Ref<NSDateFormatter> formatter(const char *pattern, const char *zone = "GMT",
                               const char *locale = "en_US_POSIX") {
    Ref<NSDateFormatter> f = NSDateFormatter::alloc();
    f->setLocale(NSLocale::localeWithLocaleIdentifier(NSString::fromUTF8(locale)));
    f->setTimeZone(NSTimeZone::timeZoneWithName(NSString::fromUTF8(zone)));
    f->setDateFormat(NSString::fromUTF8(pattern));
    return f;
}

TEST(DatesTest, ReferenceDateAnd1970AgreeAndDescriptionIsUTC) {
    Ref<NSDate> epoch = NSDate::dateWithTimeIntervalSince1970(0);
    // From 1970 to 2001 are 31 years with 8 leap days, 11323 days in all; times 86400 that is
    // 978307200 seconds, negative because 1970 comes first.
    EXPECT_DOUBLE_EQ(epoch->timeIntervalSinceReferenceDate(), -978307200.0);
    EXPECT_EQ(NSDate::dateWithTimeIntervalSinceReferenceDate(0)->description()->utf8(),
              "2001-01-01 00:00:00 +0000");
    // The .789 is cut off and not rounded, so the seconds read 06 and not 07.
    EXPECT_EQ(NSDate::dateWithTimeIntervalSinceReferenceDate(kMoment)->description()->utf8(),
              "2001-02-03 04:05:06 +0000");
    EXPECT_EQ(epoch->description()->utf8(), "1970-01-01 00:00:00 +0000");
    // NaN has no calendar date; the description must still return a text.
    EXPECT_EQ(NSDate::dateWithTimeIntervalSinceReferenceDate(NAN)->description()->utf8(), "(invalid date)");
}

TEST(DatesTest, ArithmeticComparisonAndEquality) {
    Ref<NSDate> a = NSDate::dateWithTimeIntervalSinceReferenceDate(100);
    Ref<NSDate> b = a->dateByAddingTimeInterval(50);
    EXPECT_DOUBLE_EQ(b->timeIntervalSinceDate(a), 50);
    EXPECT_EQ(a->compare(b), NSOrderedAscending);
    EXPECT_EQ(b->compare(a), NSOrderedDescending);
    EXPECT_TRUE(a->isEqual(NSDate::dateWithTimeIntervalSinceReferenceDate(100)));
    // Equal dates need equal hashes, or they would not find each other as keys or set members.
    EXPECT_EQ(a->hash(), NSDate::dateWithTimeIntervalSinceReferenceDate(100)->hash());
    // Pointers are compared because the result is one of the two dates themselves.
    EXPECT_EQ(a->earlierDate(b).get(), a.get());
    EXPECT_EQ(a->laterDate(b).get(), b.get());
    // An interval has no value that could mean "no date", so null raises here.
    EXPECT_THROW(a->timeIntervalSinceDate(nullptr), NSException);
    EXPECT_LT(NSDate::distantPast()->compare(a), 0);
    EXPECT_GT(NSDate::distantFuture()->compare(a), 0);
}

TEST(DatesTest, NowComesFromTheWallClockAndInitIsNow) {
    // The new date must lie between two clock readings, which avoids assuming how long the
    // construction takes. Equal readings are allowed, as the clock may not advance in between.
    double before = NSDate::timeIntervalSinceReferenceDateNow();
    Ref<NSObject> made = NSDate::alloc()->init();
    double after = NSDate::timeIntervalSinceReferenceDateNow();
    // The cast gives a plain pointer that owns nothing; made keeps the date alive while d is used.
    auto *d = pavo::objc::cast<NSDate>(made.get());
    ASSERT_TRUE(d);
    EXPECT_GE(d->timeIntervalSinceReferenceDate(), before);
    EXPECT_LE(d->timeIntervalSinceReferenceDate(), after);
    // Late 2020s, give or take: the clock is not the monotonic one.
    EXPECT_GT(before, 6e8);
}

struct FormatCase {
    const char *pattern, *zone, *locale, *expected;
};

TEST(DatesTest, FormatsKnownPatterns) {
    // The moment is 04:05:06.789 UTC on day 31 + 3 = 34 of the year. A counts milliseconds of the
    // day: 14706 s and 789 ms give 14706789. A single S keeps only the first digit, 7. Zones move
    // the clock: Rome adds an hour, Kolkata five and a half for 09:35, and New York takes five
    // off, which lands on the evening before.
    const FormatCase cases[] = {
        {"yyyy-MM-dd'T'HH:mm:ss.SSSZ", "GMT", "en_US_POSIX", "2001-02-03T04:05:06.789+0000"},
        {"EEE, dd MMM yyyy HH:mm:ss zzz", "GMT", "en_US_POSIX", "Sat, 03 Feb 2001 04:05:06 GMT"},
        {"EEEE MMMM d", "GMT", "en_US_POSIX", "Saturday February 3"},
        {"h:mm a", "GMT", "en_US_POSIX", "4:05 AM"},
        {"D w QQQ G yy", "GMT", "en_US_POSIX", "34 5 Q1 AD 01"},
        {"k K S A", "GMT", "en_US_POSIX", "4 4 7 14706789"},
        {"ZZZZZ xxx", "GMT", "en_US_POSIX", "Z +00:00"},
        {"'at' HH 'o''clock' ''", "GMT", "en_US_POSIX", "at 04 o'clock '"},
        {"HH:mm ZZZZZ", "Europe/Rome", "en_US_POSIX", "05:05 +01:00"},
        {"HH:mm zzzz", "Europe/Rome", "en_US", "05:05 Central European Standard Time"},
        {"yyyy-MM-dd HH:mm z", "America/New_York", "en_US", "2001-02-02 23:05 EST"},
        {"HH:mm VV", "Asia/Kolkata", "en_US_POSIX", "09:35 Asia/Kolkata"},
        {"EEEE d MMMM yyyy", "GMT", "it_IT", "sabato 3 febbraio 2001"},
        {"MMMM", "GMT", "fr_FR", "f\u00e9vrier"},
        {"EEE", "GMT", "de_DE", "Sa."},
        {"HH:mm", "GMT+0530", "en_US_POSIX", "09:35"},
    };
    Ref<NSDate> date = NSDate::dateWithTimeIntervalSinceReferenceDate(kMoment);
    for (const auto &c : cases) {
        // Most failures would show only two texts, so the pattern is added to tell the row.
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(formatter(c.pattern, c.zone, c.locale)->stringFromDate(date)->utf8(), c.expected);
    }
}

struct ParseCase {
    const char *pattern, *zone, *text;
    double expected; // NAN: no date
};

TEST(DatesTest, ParsesStrictlyAndWholly) {
    // Midnight UTC on 3 February, for patterns that carry no time of day.
    const double kDay = 33 * 86400;
    // Without a fraction in the pattern the result is kMoment less .789. A text marked +0100 is an
    // hour earlier in UTC, hence the extra 3600. Midnight in Rome is likewise 3600 seconds before
    // midnight UTC, though there the offset comes from the formatter's zone and not from the text.
    const ParseCase cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "GMT", "2001-02-03 04:05:06", kMoment - 0.789},
        {"yyyy-MM-dd'T'HH:mm:ssZ", "GMT", "2001-02-03T04:05:06+0100", kMoment - 0.789 - 3600},
        {"yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ", "GMT", "2001-02-03T04:05:06.789Z", kMoment},
        {"dd/MM/yyyy", "Europe/Rome", "03/02/2001", kDay - 3600},
        {"EEE, dd MMM yyyy HH:mm:ss zzz", "GMT", "Sat, 03 Feb 2001 04:05:06 GMT", kMoment - 0.789},
        {"yyyy-MM-dd", "GMT", "2001-02-30", NAN},          // a day that does not exist
        {"yyyy-MM-dd", "GMT", "2001-13-01", NAN},          // nor a month
        {"yyyy-MM-dd", "GMT", "2001-02-03 trailing", NAN}, // the whole text must match
        {"yyyy-MM-dd", "GMT", "yesterday", NAN},
        {"yyyy-MM-dd", "GMT", "", NAN},
        {"", "GMT", "2001-02-03", NAN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " <- " + c.text);
        Ref<NSDate> d = formatter(c.pattern, c.zone)->dateFromString(NSString::fromUTF8(c.text));
        // NaN is unequal even to itself, so the "no date" rows need isnan and can't be found by
        // comparison.
        if (std::isnan(c.expected)) {
            // The streamed part is evaluated only when the expectation fails, and then d is not
            // null; a passing row does not touch it.
            EXPECT_FALSE(d) << d->description()->utf8();
        } else {
            ASSERT_TRUE(d);
            // Large second counts with a fraction are not exact in a double, so a small tolerance
            // is allowed.
            EXPECT_NEAR(d->timeIntervalSinceReferenceDate(), c.expected, 1e-6);
        }
    }
}

TEST(DatesTest, LenientParsingRollsOver) {
    Ref<NSDateFormatter> f = formatter("yyyy-MM-dd");
    // The strict formatter refuses this same text. Here the two days beyond 28 February carry over
    // and give 2 March.
    f->setLenient(YES);
    Ref<NSDate> d = f->dateFromString("2001-02-30"_ns);
    ASSERT_TRUE(d);
    EXPECT_EQ(formatter("yyyy-MM-dd")->stringFromDate(d)->utf8(), "2001-03-02");
}

TEST(DatesTest, StylesGiveTheLocalesPatternsAndAPatternClearsThem) {
    // Starts with an empty pattern, so the patterns read below can only come from the style and
    // the locale.
    Ref<NSDateFormatter> f = formatter("");
    f->setLocale(NSLocale::localeWithLocaleIdentifier("en_US"_ns));
    f->setDateStyle(NSDateFormatterShortStyle);
    EXPECT_EQ(f->dateFormat()->utf8(), "M/d/yy");
    EXPECT_EQ(f->stringFromDate(NSDate::dateWithTimeIntervalSinceReferenceDate(kMoment))->utf8(), "2/3/01");
    // While a style is in force, a new locale must change the pattern too, without the style being
    // set again.
    f->setLocale(NSLocale::localeWithLocaleIdentifier("de_DE"_ns));
    EXPECT_EQ(f->dateFormat()->utf8(), "dd.MM.yy");
    // An explicit pattern takes over, and the style goes back to none, so the two can't contradict
    // each other.
    f->setDateFormat("yyyy"_ns);
    EXPECT_EQ(f->dateStyle(), NSDateFormatterNoStyle);
    // The template only names the wanted fields; the locale decides their order and punctuation,
    // so the year moves to the end.
    EXPECT_EQ(NSDateFormatter::dateFormatFromTemplate_options_locale(
                  "yMMMd"_ns, 0, NSLocale::localeWithLocaleIdentifier("en_US"_ns))
                  ->utf8(),
              "MMM d, y");
}

TEST(DatesTest, BadPatternsAndNilsAreHandled) {
    // The quote is not closed. Formatting must still return a text, while parsing gives null.
    Ref<NSDateFormatter> f = formatter("'unclosed");
    EXPECT_TRUE(f->stringFromDate(NSDate::dateWithTimeIntervalSinceReferenceDate(0)));
    EXPECT_FALSE(f->dateFromString("x"_ns));
    EXPECT_FALSE(f->stringFromDate(nullptr));
    EXPECT_FALSE(f->dateFromString(nullptr));
}

TEST(DatesTest, FormatterIsReachableThroughTheRuntime) {
    Class cls = NSClassFromString("NSDateFormatter"_ns);
    ASSERT_TRUE(cls);
    // Held as a plain NSObject, so the calls that follow can't use the formatter's own methods and
    // must go through keys and selectors.
    Ref<NSObject> f = cls->alloc()->init();
    f->setValue_forKey("yyyy"_ns, "dateFormat"_ns);
    // The zone matters for the result: the date is midnight UTC on 1 January 2001, and any zone
    // west of it would print 2000.
    f->setValue_forKey(NSTimeZone::timeZoneWithName("GMT"_ns), "timeZone"_ns);
    Ref<NSObject> text = f->performSelector_withObject(SEL("stringFromDate:"),
                                                       NSDate::dateWithTimeIntervalSinceReferenceDate(0));
    // The selector call returns an untyped object, so its type is checked first; the next line
    // would otherwise read through a null pointer.
    ASSERT_TRUE(pavo::objc::cast<NSString>(text.get()));
    EXPECT_EQ(pavo::objc::cast<NSString>(text.get())->utf8(), "2001");
}

} // namespace dates_test

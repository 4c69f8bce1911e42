/*
 * Pins down the text that number formatters produce and accept, and how number objects print and
 * compare. The helper formatter builds one from a style and a named locale, so results don't hang
 * on the machine's settings, and text formats a number for comparison with a plain string. Several
 * tests change one formatter step by step, so earlier settings still apply to later checks.
 */
#include "platform/foundation/NSNumberFormatter.h"

#include <gtest/gtest.h>

namespace {

Ref<NSNumberFormatter> formatter(NSUInteger style, const char *locale) {
    Ref<NSNumberFormatter> f = NSNumberFormatter::alloc();
    f->setNumberStyle(style);
    f->setLocale(NSLocale::localeWithLocaleIdentifier(NSString::fromUTF8(locale).get()).get());
    return f;
}

std::string text(NSNumberFormatter *f, Ref<NSNumber> n) {
    Ref<NSString> s = f->stringFromNumber(n.get());
    // The marker keeps a null result apart from an empty string and lets a failed format show up
    // as an ordinary mismatch.
    return s ? s->utf8() : "<nil>";
}

TEST(NumberFormatter, StylesInFixedLocales) {
    auto posix = formatter(NSNumberFormatterNoStyle, "en_US_POSIX");
    // Without a style there are no fraction digits and no grouping, so 1234.56 rounds to 1235.
    EXPECT_EQ(text(posix.get(), NSNumber::numberWithDouble(1234.56)), "1235");
    EXPECT_EQ(text(posix.get(), NSNumber::numberWithInt(-42)), "-42");
    auto decimal = formatter(NSNumberFormatterDecimalStyle, "en_US");
    // The decimal style keeps at most three fraction digits: .5678 rounds to .568.
    EXPECT_EQ(text(decimal.get(), NSNumber::numberWithDouble(1234.5678)), "1,234.568");
    auto german = formatter(NSNumberFormatterDecimalStyle, "de_DE");
    EXPECT_EQ(text(german.get(), NSNumber::numberWithDouble(1234.5)), "1.234,5");
    EXPECT_EQ(german->decimalSeparator()->utf8(), ",");
    auto percent = formatter(NSNumberFormatterPercentStyle, "en_US");
    // The value is multiplied by 100 and rounded to a whole number: 25.6 becomes 26.
    EXPECT_EQ(text(percent.get(), NSNumber::numberWithDouble(0.256)), "26%");
    auto currency = formatter(NSNumberFormatterCurrencyStyle, "en_US");
    EXPECT_EQ(text(currency.get(), NSNumber::numberWithDouble(3.5)), "$3.50");
    // A new currency code changes the symbol, while its position and the separators still come
    // from the locale.
    currency->setCurrencyCode("EUR"_ns.get());
    EXPECT_EQ(text(currency.get(), NSNumber::numberWithDouble(3.5)), "€3.50");
    EXPECT_EQ(text(posix.get(), nullptr), "<nil>");
}

TEST(NumberFormatter, DigitSettingsOverrideTheStyle) {
    auto f = formatter(NSNumberFormatterDecimalStyle, "en_US_POSIX");
    // Equal minimum and maximum fix the number of fraction digits, so even the whole number 1005
    // gets two zeros.
    f->setMinimumFractionDigits(2);
    f->setMaximumFractionDigits(2);
    EXPECT_EQ(text(f.get(), NSNumber::numberWithDouble(1.005e3)), "1005.00");
    // Pads with leading zeros up to three integer digits; the fraction setting stays in force.
    f->setMinimumIntegerDigits(3);
    EXPECT_EQ(text(f.get(), NSNumber::numberWithInt(7)), "007.00");
    f->setUsesGroupingSeparator(YES);
    EXPECT_TRUE(f->usesGroupingSeparator());
    // The POSIX pattern has no groups of its own: asked to group, it groups by three, both ways.
    EXPECT_EQ(text(f.get(), NSNumber::numberWithInt(1234567)), "1,234,567.00");
    // The minimum of two fraction digits binds output only: a text with one is still read.
    Ref<NSNumber> n = f->numberFromString("1,234.5"_ns.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->doubleValue(), 1234.5);
}

TEST(NumberFormatter, ParsingNeedsTheWholeText) {
    auto posix = formatter(NSNumberFormatterNoStyle, "en_US_POSIX");
    Ref<NSNumber> n = posix->numberFromString("42"_ns.get());
    ASSERT_TRUE(n);
    // Text without a fraction gives an integer number, not a double that happens to be whole.
    EXPECT_FALSE(n->isFloatingPoint());
    EXPECT_EQ(n->longLongValue(), 42);
    // This style prints no fraction, yet parsing keeps it.
    n = posix->numberFromString("-3.25"_ns.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->doubleValue(), -3.25);
    // The leading 12 isn't returned as a partial result; a failed parse gives null, as empty and
    // null input do.
    EXPECT_FALSE(posix->numberFromString("12abc"_ns.get()));
    EXPECT_FALSE(posix->numberFromString(""_ns.get()));
    EXPECT_FALSE(posix->numberFromString(nullptr));
    // With floats off, "1.5" is refused rather than cut to 1.
    posix->setAllowsFloats(NO);
    EXPECT_FALSE(posix->numberFromString("1.5"_ns.get()));
    auto german = formatter(NSNumberFormatterDecimalStyle, "de_DE");
    // Here the dot groups and the comma starts the fraction, the reverse of the English reading.
    n = german->numberFromString("1.234,5"_ns.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->doubleValue(), 1234.5);
}

TEST(NumberValues, StringValueAndCompareAcrossKinds) {
    EXPECT_EQ(NSNumber::numberWithDouble(0.1)->stringValue()->utf8(), "0.1");
    // The largest unsigned 64-bit value doesn't fit a signed one, so it has to be printed as
    // unsigned.
    EXPECT_EQ(NSNumber::numberWithUnsignedLongLong(~0ULL)->stringValue()->utf8(), "18446744073709551615");
    EXPECT_EQ(NSNumber::numberWithBool(YES)->stringValue()->utf8(), "1");
    // As raw 64-bit patterns these two are identical, so the comparison must take the sign into
    // account.
    EXPECT_EQ(NSNumber::numberWithInt(-1)->compare(NSNumber::numberWithUnsignedLongLong(~0ULL).get()),
              NSOrderedAscending);
    EXPECT_EQ(NSNumber::numberWithInt(2)->compare(NSNumber::numberWithDouble(1.5).get()),
              NSOrderedDescending);
    EXPECT_EQ(NSNumber::numberWithInt(2)->compare(NSNumber::numberWithFloat(2.0f).get()), NSOrderedSame);
    EXPECT_THROW(NSNumber::numberWithInt(1)->compare(nullptr), NSException);
}

} // namespace

/*
 * Walks scanners through short strings to check what a read consumes, what it returns and where it
 * leaves the location. A successful read starts where the last one ended, after passing over the
 * characters to be skipped, so the order of calls matters. A failed read returns false and leaves
 * the location as it was.
 */
#include "platform/foundation/NSScanner.h"

#include <gtest/gtest.h>

namespace {

TEST(Scanner, ReadsNumbersAfterSkippingWhiteSpace) {
    Ref<NSScanner> s = NSScanner::scannerWithString(" 42 -7 3.5e2 0x1F .5 99999999999"_ns.get());
    int i = 0;
    NSInteger n = 0;
    double d = 0;
    unsigned hex = 0;
    EXPECT_TRUE(s->scanInt(&i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(s->scanInteger(&n));
    EXPECT_EQ(n, -7);
    EXPECT_TRUE(s->scanDouble(&d));
    EXPECT_EQ(d, 350.0);
    EXPECT_TRUE(s->scanHexInt(&hex));
    EXPECT_EQ(hex, 31u);
    EXPECT_TRUE(s->scanDouble(&d));
    EXPECT_EQ(d, 0.5);
    // The value is too large for 32 bits, but the read succeeds and takes all the digits, which
    // leaves the scanner at the end.
    EXPECT_TRUE(s->scanInt(&i));
    EXPECT_EQ(i, INT32_MAX); // overflow saturates
    EXPECT_TRUE(s->isAtEnd());
    EXPECT_FALSE(s->scanInt(&i));
}

TEST(Scanner, FailedReadsLeaveTheLocation) {
    Ref<NSScanner> s = NSScanner::scannerWithString("  abc"_ns.get());
    int i = 0;
    double d = 0;
    EXPECT_FALSE(s->scanInt(&i));
    EXPECT_FALSE(s->scanDouble(&d));
    // A lone sign or point has no digits and so isn't a number.
    EXPECT_FALSE(NSScanner::scannerWithString("-"_ns.get())->scanDouble(&d));
    EXPECT_FALSE(NSScanner::scannerWithString("."_ns.get())->scanDouble(&d));
    // The location is 0 and not 2: a failed read also gives back the white space it skipped.
    EXPECT_EQ(s->scanLocation(), 0u);
    EXPECT_FALSE(s->isAtEnd());
    // The text is five units long, so 6 lies past its end.
    EXPECT_THROW(s->setScanLocation(6), NSException);
}

TEST(Scanner, StringsSetsAndUpTo) {
    Ref<NSScanner> s = NSScanner::scannerWithString("Key = Välue; next"_ns.get());
    Ref<NSString> word;
    EXPECT_TRUE(s->scanCharactersFromSet_intoString(NSCharacterSet::letterCharacterSet().get(), &word));
    EXPECT_EQ(word->utf8(), "Key");
    // A null output discards the matched text but still moves the location.
    EXPECT_TRUE(s->scanString_intoString("="_ns.get(), nullptr));
    EXPECT_TRUE(s->scanUpToString_intoString(";"_ns.get(), &word));
    EXPECT_EQ(word->utf8(), "Välue");
    // "Key = " takes 0 to 5 and "Välue" 6 to 10, with the umlaut as one unit, so the scanner
    // stands on the semicolon.
    EXPECT_EQ(s->scanLocation(), 11u);
    EXPECT_FALSE(s->scanUpToString_intoString(";"_ns.get(), &word)); // already there
    EXPECT_TRUE(s->scanString_intoString("; NEXT"_ns.get(), &word)); // case-insensitive by default
    // The result has the case of the scanned text, not of the search string.
    EXPECT_EQ(word->utf8(), "; next");
    EXPECT_TRUE(s->isAtEnd());

    Ref<NSScanner> c = NSScanner::scannerWithString("ab"_ns.get());
    c->setCaseSensitive(YES);
    EXPECT_FALSE(c->scanString_intoString("AB"_ns.get(), nullptr));
    c->setCharactersToBeSkipped(nullptr);
    Ref<NSScanner> raw = NSScanner::scannerWithString(" x"_ns.get());
    raw->setCharactersToBeSkipped(nullptr);
    // With nothing skipped, the leading space blocks the match, and the next read returns that
    // space as text.
    EXPECT_FALSE(raw->scanString_intoString("x"_ns.get(), nullptr));
    EXPECT_TRUE(raw->scanUpToCharactersFromSet_intoString(NSCharacterSet::letterCharacterSet().get(), &word));
    EXPECT_EQ(word->utf8(), " ");
}

} // namespace

// Reads values off a text from a moving location (UTF-16 units). Before each
// read, characters of `charactersToBeSkipped` are passed over (white space and
// line ends unless set otherwise). A read that finds nothing answers NO and
// leaves the location where it was.
#pragma once

#include "platform/foundation/NSCharacterSet.h"

class NSScanner : public NSObject {
    PAVO_OBJC_CLASS(NSScanner, NSObject)
  public:
    NSScanner() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSScanner> &b);

    static Ref<NSScanner> scannerWithString(NSString *text);
    Ref<NSScanner> initWithString(NSString *text);

    NSString *string() const { return string_.get(); }
    NSUInteger scanLocation() const { return location_; }
    // Raises NSRangeException past the end.
    void setScanLocation(NSUInteger location);
    NSCharacterSet *charactersToBeSkipped() const { return skip_.get(); }
    void setCharactersToBeSkipped(NSCharacterSet *set) { skip_ = set; }
    BOOL caseSensitive() const { return caseSensitive_; }
    void setCaseSensitive(BOOL flag) { caseSensitive_ = flag; }
    // YES when only skipped characters remain.
    BOOL isAtEnd() const;

    BOOL scanString_intoString(NSString *text, Ref<NSString> *result);
    BOOL scanCharactersFromSet_intoString(NSCharacterSet *set, Ref<NSString> *result);
    BOOL scanUpToCharactersFromSet_intoString(NSCharacterSet *set, Ref<NSString> *result);
    BOOL scanUpToString_intoString(NSString *text, Ref<NSString> *result);
    // Decimal integers saturate at the type's limits on overflow, as the platform's do.
    BOOL scanInt(int *result);
    BOOL scanInteger(NSInteger *result);
    BOOL scanLongLong(long long *result);
    BOOL scanUnsignedLongLong(unsigned long long *result);
    // Hexadecimal with an optional 0x or 0X.
    BOOL scanHexInt(unsigned int *result);
    BOOL scanHexLongLong(unsigned long long *result);
    // sign, digits, optional fraction and exponent; at least one digit.
    BOOL scanDouble(double *result);
    BOOL scanFloat(float *result);

  private:
    void skip();
    // Scans the longest run of characters that are (or are not) in the set.
    BOOL scanSet(NSCharacterSet *set, bool members, Ref<NSString> *result);
    size_t floatSpan(size_t at) const;

    Ref<NSString> string_;
    std::u16string units_;
    NSUInteger location_ = 0;
    Ref<NSCharacterSet> skip_ = NSCharacterSet::whitespaceAndNewlineCharacterSet();
    BOOL caseSensitive_ = NO;
};

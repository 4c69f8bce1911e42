// Immutable text. Stored as UTF-8; lengths and indices are counted in UTF-16
// code units, as the platform counts them. Operations that take an index or a
// range work on the UTF-16 form and raise NSRangeException outside the text;
// a range that splits a surrogate pair yields U+FFFD for the lone half, so a
// string always holds valid UTF-8.
//
// The members are spread over four files along their seams: NSString.cpp (the
// core, number reading, registration), NSStringUnicode.cpp (UTF-16 access,
// search, case, normalisation), NSStringEncoding.cpp (byte encodings) and
// NSStringFormat.cpp / NSStringPaths.cpp.
#pragma once

#include "platform/objc/NSObject.h"
#include "platform/objc/Value.h"

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NSCharacterSet;
class NSData;

using unichar = unsigned short;

enum NSComparisonResult : NSInteger { NSOrderedAscending = -1, NSOrderedSame = 0, NSOrderedDescending = 1 };

enum NSStringCompareOptions : NSUInteger {
    NSCaseInsensitiveSearch = 1,
    NSLiteralSearch = 2,
    NSBackwardsSearch = 4,
    NSAnchoredSearch = 8,
    NSNumericSearch = 64,
    NSDiacriticInsensitiveSearch = 128,
    NSWidthInsensitiveSearch = 256,
    NSForcedOrderingSearch = 512,
    NSRegularExpressionSearch = 1024,
};
inline NSStringCompareOptions operator|(NSStringCompareOptions a, NSStringCompareOptions b) {
    return NSStringCompareOptions(NSUInteger(a) | NSUInteger(b));
}

using NSStringEncoding = NSUInteger;
enum : NSStringEncoding {
    NSASCIIStringEncoding = 1,
    NSNEXTSTEPStringEncoding = 2,
    NSUTF8StringEncoding = 4,
    NSISOLatin1StringEncoding = 5,
    NSNonLossyASCIIStringEncoding = 7,
    NSUnicodeStringEncoding = 10,
    NSWindowsCP1252StringEncoding = 12,
    NSMacOSRomanStringEncoding = 30,
    NSUTF16StringEncoding = NSUnicodeStringEncoding,
    NSUTF16BigEndianStringEncoding = 0x90000100,
    NSUTF16LittleEndianStringEncoding = 0x94000100,
    NSUTF32StringEncoding = 0x8c000100,
    NSUTF32BigEndianStringEncoding = 0x98000100,
    NSUTF32LittleEndianStringEncoding = 0x9c000100,
};

class NSString : public NSObject {
    PAVO_OBJC_CLASS(NSString, NSObject)
  public:
    NSString() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSString> &b);

    static Ref<NSString> string();
    // nil for a null pointer or text that is not valid UTF-8.
    static Ref<NSString> stringWithUTF8String(const char *text);
    static Ref<NSString> stringWithString(NSString *other);
    // C++ convenience: the same check as stringWithUTF8String, for a view.
    static Ref<NSString> fromUTF8(std::string_view text);
    // For bytes the caller has already checked as UTF-8 (a store that
    // validated them when they came in): no second check.
    static Ref<NSString> fromValidUTF8(std::string_view text);
    // From UTF-16 units; lone surrogates become U+FFFD.
    static Ref<NSString> fromUTF16(std::u16string_view units);
    static Ref<NSString> stringWithCharacters_length(const unichar *characters, NSUInteger length);
    Ref<NSString> initWithUTF8String(const char *text);

    // Formatting: printf conversions and %@ (an object's description, "(null)"
    // for nil); positional arguments ("%2$@") are honoured. A malformed format
    // raises NSInvalidArgumentException. The va_list forms trust the caller's
    // argument types as printf does; `stringWithFormatValues` checks each
    // argument against its conversion and raises on a mismatch.
    static Ref<NSString> stringWithFormat(const char *format, ...);
    static Ref<NSString> stringWithFormat_arguments(const char *format, va_list args);
    static Ref<NSString> stringWithFormatValues(NSString *format, const std::vector<pavo::objc::Value> &args);

    // Byte encodings; nil when the bytes are not valid in the encoding.
    static Ref<NSString> stringWithBytes_encoding(std::string_view bytes, NSStringEncoding encoding);
    Ref<NSString> initWithBytes_length_encoding(const void *bytes, NSUInteger length,
                                                NSStringEncoding encoding);
    Ref<NSString> initWithData_encoding(NSData *data, NSStringEncoding encoding);
    // The text in an encoding; nothing when a character cannot be represented
    // and `lossy` is off (lossy conversion writes '?').
    std::optional<std::string> bytesUsingEncoding(NSStringEncoding encoding, bool lossy = false) const;
    Ref<NSData> dataUsingEncoding(NSStringEncoding encoding) const;
    Ref<NSData> dataUsingEncoding_allowLossyConversion(NSStringEncoding encoding, BOOL lossy) const;
    BOOL canBeConvertedToEncoding(NSStringEncoding encoding) const;
    NSUInteger lengthOfBytesUsingEncoding(NSStringEncoding encoding) const;
    NSUInteger maximumLengthOfBytesUsingEncoding(NSStringEncoding encoding) const;
    static NSStringEncoding defaultCStringEncoding() { return NSUTF8StringEncoding; }

    const char *UTF8String() const { return utf8_.c_str(); }
    const std::string &utf8() const { return utf8_; }
    std::u16string utf16() const;
    NSUInteger length() const;
    NSUInteger lengthOfUTF8Bytes() const { return utf8_.size(); }
    unichar characterAtIndex(NSUInteger index) const;
    void getCharacters_range(unichar *buffer, NSRange range) const;

    BOOL isEqualToString(const NSString *other) const;
    BOOL hasPrefix(NSString *prefix) const;
    BOOL hasSuffix(NSString *suffix) const;
    Ref<NSString> stringByAppendingString(NSString *other) const;
    Ref<NSString> stringByAppendingFormat(const char *format, ...) const;
    Ref<NSString> stringByPaddingToLength_withString_startingAtIndex(NSUInteger length, NSString *pad,
                                                                     NSUInteger start) const;

    // Substrings and search (UTF-16 indices).
    Ref<NSString> substringFromIndex(NSUInteger index) const;
    Ref<NSString> substringToIndex(NSUInteger index) const;
    Ref<NSString> substringWithRange(NSRange range) const;
    // {NSNotFound, 0} when absent; an empty needle is never found.
    NSRange rangeOfString(NSString *needle) const;
    NSRange rangeOfString_options(NSString *needle, NSUInteger options) const;
    NSRange rangeOfString_options_range(NSString *needle, NSUInteger options, NSRange range) const;
    NSRange rangeOfCharacterFromSet(NSCharacterSet *set) const;
    NSRange rangeOfCharacterFromSet_options(NSCharacterSet *set, NSUInteger options) const;
    NSRange rangeOfCharacterFromSet_options_range(NSCharacterSet *set, NSUInteger options,
                                                  NSRange range) const;
    NSRange rangeOfComposedCharacterSequenceAtIndex(NSUInteger index) const;
    BOOL containsString(NSString *needle) const;
    BOOL localizedCaseInsensitiveContainsString(NSString *needle) const;

    Ref<NSArray> componentsSeparatedByString(NSString *separator) const;
    Ref<NSArray> componentsSeparatedByCharactersInSet(NSCharacterSet *set) const;
    Ref<NSString> stringByReplacingOccurrencesOfString_withString(NSString *target,
                                                                  NSString *replacement) const;
    Ref<NSString> stringByReplacingOccurrencesOfString_withString_options_range(NSString *target,
                                                                                NSString *replacement,
                                                                                NSUInteger options,
                                                                                NSRange range) const;
    Ref<NSString> stringByReplacingCharactersInRange_withString(NSRange range, NSString *replacement) const;
    Ref<NSString> stringByTrimmingCharactersInSet(NSCharacterSet *set) const;

    // Comparison: by UTF-16 units unless the options ask otherwise.
    NSComparisonResult compare(NSString *other) const;
    NSComparisonResult compare_options(NSString *other, NSUInteger options) const;
    NSComparisonResult compare_options_range(NSString *other, NSUInteger options, NSRange range) const;
    NSComparisonResult caseInsensitiveCompare(NSString *other) const;
    NSComparisonResult localizedCompare(NSString *other) const;
    NSComparisonResult localizedCaseInsensitiveCompare(NSString *other) const;
    NSComparisonResult localizedStandardCompare(NSString *other) const;

    // Case and normalisation (ICU, locale-independent).
    Ref<NSString> lowercaseString() const;
    Ref<NSString> uppercaseString() const;
    Ref<NSString> capitalizedString() const;
    Ref<NSString> decomposedStringWithCanonicalMapping() const;
    Ref<NSString> precomposedStringWithCanonicalMapping() const;
    Ref<NSString> decomposedStringWithCompatibilityMapping() const;
    Ref<NSString> precomposedStringWithCompatibilityMapping() const;
    Ref<NSString> stringByFoldingWithOptions_locale(NSUInteger options, NSObject *locale) const;

    // Paths ('/'-separated, as the platform treats them).
    Ref<NSArray> pathComponents() const;
    static Ref<NSString> pathWithComponents(NSArray *components);
    Ref<NSString> lastPathComponent() const;
    Ref<NSString> pathExtension() const;
    Ref<NSString> stringByDeletingLastPathComponent() const;
    Ref<NSString> stringByDeletingPathExtension() const;
    Ref<NSString> stringByAppendingPathComponent(NSString *component) const;
    // nil when the extension cannot be added (empty path, or the path ends in '/' only).
    Ref<NSString> stringByAppendingPathExtension(NSString *extension) const;
    Ref<NSString> stringByStandardizingPath() const;
    BOOL isAbsolutePath() const;

    // Number accessors of the platform: decimal only, leading white space, an
    // optional sign; 0 when nothing parses; saturating.
    int intValue() const;
    NSInteger integerValue() const;
    long long longLongValue() const;
    float floatValue() const;
    double doubleValue() const;
    // YES for a leading 'Y', 'y', 'T', 't' or a non-zero digit.
    BOOL boolValue() const;
    // The accessors that let a text stand for a number (the C library's
    // conversions with base 0: 0x hexadecimal, leading-0 octal). The signed
    // ones saturate at the long range before narrowing; the unsigned ones read
    // a negative text as wrapped ("-1" is the type's largest value).
    char charValue() const;
    unsigned char unsignedCharValue() const;
    short shortValue() const;
    unsigned short unsignedShortValue() const;
    unsigned int unsignedIntValue() const;
    long longValue() const;
    unsigned long unsignedLongValue() const;
    NSUInteger unsignedIntegerValue() const;
    unsigned long long unsignedLongLongValue() const;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

  protected:
    // The UTF-16 range checked against the text; raises NSRangeException.
    void checkRange(NSRange range, NSUInteger length, const char *method) const;
    std::string utf8_; // always valid UTF-8
};

// "text"_ns: a string object from a literal.
Ref<NSString> operator""_ns(const char *text, size_t length);

namespace pavo::objc {
bool isValidUTF8(std::string_view text);
// Text of an object's description, "(null)" for nil.
std::string describe(const NSObject *object);
// UTF-8 to UTF-16 and back; invalid input and lone surrogates become U+FFFD.
std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);
} // namespace pavo::objc

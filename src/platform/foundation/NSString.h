// Immutable text. Stored as UTF-8; lengths and indices are counted in UTF-16
// code units, as the platform counts them.
#pragma once

#include "platform/objc/NSObject.h"

#include <string>
#include <string_view>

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
    Ref<NSString> initWithUTF8String(const char *text);

    const char *UTF8String() const { return utf8_.c_str(); }
    const std::string &utf8() const { return utf8_; }
    NSUInteger length() const;
    NSUInteger lengthOfUTF8Bytes() const { return utf8_.size(); }
    BOOL isEqualToString(const NSString *other) const;
    BOOL hasPrefix(NSString *prefix) const;
    BOOL hasSuffix(NSString *suffix) const;
    Ref<NSString> stringByAppendingString(NSString *other) const;

    // Number accessors: leading white space, an optional sign, decimal digits
    // (the unsigned ones also take 0x hexadecimal and leading-0 octal); 0 when
    // nothing parses.
    int intValue() const;
    NSInteger integerValue() const;
    long long longLongValue() const;
    unsigned int unsignedIntValue() const;
    unsigned long long unsignedLongLongValue() const;
    NSUInteger unsignedIntegerValue() const;
    float floatValue() const;
    double doubleValue() const;
    // YES for a leading 'Y', 'y', 'T', 't' or a non-zero digit.
    BOOL boolValue() const;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

  protected:
    std::string utf8_; // always valid UTF-8
};

// "text"_ns: a string object from a literal.
Ref<NSString> operator""_ns(const char *text, size_t length);

namespace pavo::objc {
bool isValidUTF8(std::string_view text);
// Text of an object's description, "(null)" for nil.
std::string describe(const NSObject *object);
} // namespace pavo::objc

// Text that can change in place.
#pragma once

#include "platform/foundation/NSString.h"

// Adds in-place editing to NSString by rewriting its stored UTF-8 text. Positions are UTF-16
// units, so a character outside the basic plane, such as an emoji, occupies two of them.
class NSMutableString : public NSString {
    PAVO_OBJC_CLASS(NSMutableString, NSString)
  public:
    NSMutableString() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMutableString> &b);

    static Ref<NSMutableString> string();
    static Ref<NSMutableString> stringWithString(NSString *other);
    void appendString(NSString *other);
    void appendUTF8(std::string_view text);
    void setString(NSString *other);
    // The compiler passes variadic arguments as they are, so their types must match what `format`
    // asks for.
    void appendFormat(const char *format, ...);
    // UTF-16 indices; raise NSRangeException outside the text.
    void insertString_atIndex(NSString *text, NSUInteger index);
    void deleteCharactersInRange(NSRange range);
    void replaceCharactersInRange_withString(NSRange range, NSString *text);
    // Answers how many occurrences were replaced.
    NSUInteger replaceOccurrencesOfString_withString_options_range(NSString *target, NSString *replacement,
                                                                   NSUInteger options, NSRange range);

    // Returns an NSString, so the copy cannot be edited.
    Ref<NSObject> copy() const override;
};

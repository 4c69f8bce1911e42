// A set of Unicode code points over ICU's UnicodeSet. The standard sets follow
// the platform's definitions in Unicode general categories; the URL sets are
// the characters each URL part may hold unescaped. Members are code points, so
// `characterIsMember:` of one half of a surrogate pair answers NO unless the
// set holds that surrogate itself.
#pragma once

#include "platform/foundation/NSString.h"

#include <unicode/uniset.h>

class NSCharacterSet : public NSObject {
    PAVO_OBJC_CLASS(NSCharacterSet, NSObject)
  public:
    NSCharacterSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSCharacterSet> &b);

    static Ref<NSCharacterSet> whitespaceCharacterSet();
    static Ref<NSCharacterSet> whitespaceAndNewlineCharacterSet();
    static Ref<NSCharacterSet> newlineCharacterSet();
    static Ref<NSCharacterSet> decimalDigitCharacterSet();
    static Ref<NSCharacterSet> letterCharacterSet();
    static Ref<NSCharacterSet> lowercaseLetterCharacterSet();
    static Ref<NSCharacterSet> uppercaseLetterCharacterSet();
    static Ref<NSCharacterSet> capitalizedLetterCharacterSet();
    static Ref<NSCharacterSet> alphanumericCharacterSet();
    static Ref<NSCharacterSet> punctuationCharacterSet();
    static Ref<NSCharacterSet> symbolCharacterSet();
    static Ref<NSCharacterSet> controlCharacterSet();
    static Ref<NSCharacterSet> nonBaseCharacterSet();
    static Ref<NSCharacterSet> illegalCharacterSet();
    static Ref<NSCharacterSet> URLFragmentAllowedCharacterSet();
    static Ref<NSCharacterSet> URLHostAllowedCharacterSet();
    static Ref<NSCharacterSet> URLPasswordAllowedCharacterSet();
    static Ref<NSCharacterSet> URLPathAllowedCharacterSet();
    static Ref<NSCharacterSet> URLQueryAllowedCharacterSet();
    static Ref<NSCharacterSet> URLUserAllowedCharacterSet();
    // Every code point of the text (nil gives the empty set).
    static Ref<NSCharacterSet> characterSetWithCharactersInString(NSString *text);
    // Code points location to location + length - 1.
    static Ref<NSCharacterSet> characterSetWithRange(NSRange range);
    // C++ convenience: an ICU set pattern ("[\\p{Nd}]"); raises on a bad pattern.
    static Ref<NSCharacterSet> withPattern(const char *pattern);
    static Ref<NSCharacterSet> withSet(const icu::UnicodeSet &set);

    BOOL characterIsMember(unichar character) const { return set_.contains(UChar32(character)); }
    BOOL longCharacterIsMember(uint32_t character) const { return set_.contains(UChar32(character)); }
    BOOL isSupersetOfSet(NSCharacterSet *other) const;
    Ref<NSCharacterSet> invertedSet() const;
    const icu::UnicodeSet &unicodeSet() const { return set_; }

    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override { return NSUInteger(set_.hashCode()); }
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

  protected:
    icu::UnicodeSet set_; // frozen-by-convention in the immutable class
};

class NSMutableCharacterSet : public NSCharacterSet {
    PAVO_OBJC_CLASS(NSMutableCharacterSet, NSCharacterSet)
  public:
    NSMutableCharacterSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMutableCharacterSet> &b);

    void addCharactersInString(NSString *text);
    void removeCharactersInString(NSString *text);
    void addCharactersInRange(NSRange range);
    void removeCharactersInRange(NSRange range);
    void formUnionWithCharacterSet(NSCharacterSet *other);
    void formIntersectionWithCharacterSet(NSCharacterSet *other);
    void invert();

    Ref<NSObject> copy() const override;
};

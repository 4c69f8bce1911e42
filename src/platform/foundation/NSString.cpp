/*
 * Holds the core of the string class: UTF-8 checking, creation, equality and hashing, number
 * reading, and the table that binds selectors to members. Text enters through fromUTF8() or
 * initWithUTF8String(), which refuse malformed bytes, or through fromValidUTF8(), which takes the
 * caller's word. The rest relies on utf8_ being valid: length() counts UTF-16 units from lead
 * bytes alone, and comparisons work on raw bytes. The number accessors go through a few small C
 * library wrappers and then narrow or clamp the result.
 */
#include "platform/foundation/NSString.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSCharacterSet.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

PAVO_OBJC_REGISTER(NSString)

namespace pavo::objc {
// Walks the text one sequence at a time: the lead byte sets how many continuation bytes must
// follow, the code point is assembled from them, and its value is then checked. Empty text is
// valid.
bool isValidUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // n is the number of continuation bytes and cp starts with the lead byte's payload
            // bits. For C3 A9, n is 1 and cp starts as 3; the loop below then makes (3 << 6) |
            // 0x29 = 0xE9.
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte with no lead (80 to BF) or a byte of F8 and above ends up here.
            return false;
        }
        // i + n is the index of the last continuation byte, so a sequence cut short by the end is
        // refused before s[i + k] could read past it.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Gives "(null)" both for a nil object and for an object whose description is nil, so callers can
// append the result unchecked.
std::string describe(const NSObject *object) {
    if (!object) return "(null)";
    Ref<NSString> text = object->description();
    return text ? text->utf8() : "(null)";
}
} // namespace pavo::objc

// The length comes from the literal, so embedded NUL characters are kept. A literal that is not
// valid UTF-8 yields nil.
Ref<NSString> operator""_ns(const char *text, size_t length) {
    return NSString::fromUTF8(std::string_view(text, length));
}

Ref<NSString> NSString::string() {
    return alloc();
}

Ref<NSString> NSString::fromUTF8(std::string_view text) {
    if (!pavo::objc::isValidUTF8(text)) return nullptr;
    Ref<NSString> s = alloc();
    s->utf8_ = text;
    return s;
}

// Bytes that are not UTF-8 would break the rule on utf8_ without any error here, and length()
// would then miscount.
Ref<NSString> NSString::fromValidUTF8(std::string_view text) {
    Ref<NSString> s = alloc();
    // Built, then moved in: cheaper than assigning into the empty string,
    // and a record set makes one of these for every cell it is asked for.
    s->utf8_ = std::string(text);
    return s;
}

// The null test must come first, since building a string_view from a null pointer is undefined.
// The text ends at its first NUL.
Ref<NSString> NSString::stringWithUTF8String(const char *text) {
    return text ? fromUTF8(text) : nullptr;
}

Ref<NSString> NSString::stringWithString(NSString *other) {
    if (!other)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSPlaceholderString initWithString:]: nil argument");
    return fromUTF8(other->utf8_);
}

// Fills this object in place and returns a reference to it. On failure it returns nil and leaves
// utf8_ as it was.
Ref<NSString> NSString::initWithUTF8String(const char *text) {
    if (!text || !pavo::objc::isValidUTF8(text)) return nullptr;
    utf8_ = text;
    return Ref<NSString>(this);
}

void NSString::checkRange(NSRange range, NSUInteger length, const char *method) const {
    // Testing the location first keeps the subtraction from wrapping, and subtracting avoids the
    // overflow that location + length could have. For length 5, {3, 2} and {5, 0} pass while {3,
    // 3} and {6, 0} raise.
    if (range.location > length || range.length > length - range.location)
        NSException::raise(
            NSRangeException,
            pavo::objc::format("-[NSString %s]: Range {%lu, %lu} out of bounds; string length %lu", method,
                               range.location, range.length, length));
}

// Counts on each call, so the cost grows with the text; keep the result when looping. An "a"
// followed by U+1F600 (F0 9F 98 80) gives 1 + 2 = 3.
NSUInteger NSString::length() const {
    NSUInteger units = 0;
    for (unsigned char c : utf8_) {
        if ((c & 0xC0) == 0x80) continue; // continuation byte
        units += (c >= 0xF0) ? 2 : 1;     // outside the BMP: a surrogate pair
    }
    return units;
}

// Compares bytes without normalising, so a precomposed letter and the same letter with a combining
// mark are different.
BOOL NSString::isEqualToString(const NSString *other) const {
    return other && other->utf8_ == utf8_;
}
BOOL NSString::hasPrefix(NSString *prefix) const {
    // In valid UTF-8 a byte prefix that is itself valid ends on a character boundary, so no
    // decoding is needed. An empty prefix matches; a null one does not.
    return prefix && utf8_.starts_with(prefix->utf8_);
}
BOOL NSString::hasSuffix(NSString *suffix) const {
    return suffix && utf8_.ends_with(suffix->utf8_);
}

Ref<NSString> NSString::stringByAppendingString(NSString *other) const {
    if (!other)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSString stringByAppendingString:]: nil argument");
    // Joining two valid texts gives valid text, so the check inside fromUTF8() passes and the
    // result is not nil.
    return fromUTF8(utf8_ + other->utf8_);
}

namespace {
const char *skipSpace(const char *p) {
    // The cast matters: isspace() is undefined for negative values, which bytes from 80 up would
    // be where char is signed. The terminating NUL stops the loop.
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}
// Decimal only, saturating (strtoll does), as the platform's own accessors read.
long long parseDecimal(const std::string &s) {
    // Base 10 is explicit, so "010" reads as 10 and "0x10" as 0. Reading stops at the first
    // character that does not fit, and text without digits gives 0.
    return std::strtoll(skipSpace(s.c_str()), nullptr, 10);
}
// Base 0, as the C library reads it; strtol saturates, strtoul wraps negatives.
long parseSignedBase0(const std::string &s) {
    // The prefix picks the base: "0x10" reads as 16, "010" as 8 and "10" as 10.
    return std::strtol(s.c_str(), nullptr, 0);
}
unsigned long parseUnsignedBase0(const std::string &s) {
    return std::strtoul(s.c_str(), nullptr, 0);
}
} // namespace

// Parses in the wider type and then clamps, because a plain cast would wrap: "3000000000" gives
// 2147483647.
int NSString::intValue() const {
    long long v = parseDecimal(utf8_);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}
NSInteger NSString::integerValue() const {
    return NSInteger(parseDecimal(utf8_));
}
long long NSString::longLongValue() const {
    return parseDecimal(utf8_);
}
// The cast keeps the low eight bits and does not clamp: "300" gives 44.
char NSString::charValue() const {
    return static_cast<char>(parseSignedBase0(utf8_));
}
// Goes through the signed reader, and the cast wraps a negative value: "-1" gives 255.
unsigned char NSString::unsignedCharValue() const {
    return static_cast<unsigned char>(parseSignedBase0(utf8_));
}
// Narrows by keeping the low 16 bits: "70000" gives 4464 and "40000" gives -25536.
short NSString::shortValue() const {
    return static_cast<short>(longValue());
}
// Keeps the low 16 bits of the unsigned reading, so "-1" gives 65535 and "65536" gives 0.
unsigned short NSString::unsignedShortValue() const {
    return static_cast<unsigned short>(unsignedLongValue());
}
// Where long has 64 bits, the cast drops the upper half: "4294967296" gives 0.
unsigned int NSString::unsignedIntValue() const {
    return static_cast<unsigned int>(unsignedLongValue());
}
long NSString::longValue() const {
    return parseSignedBase0(utf8_);
}
unsigned long NSString::unsignedLongValue() const {
    return parseUnsignedBase0(utf8_);
}
NSUInteger NSString::unsignedIntegerValue() const {
    return unsignedLongValue();
}
// Calls the C library directly, as the shared helper returns unsigned long, which may be narrower
// than this type.
unsigned long long NSString::unsignedLongLongValue() const {
    return std::strtoull(utf8_.c_str(), nullptr, 0);
}
float NSString::floatValue() const {
    return float(doubleValue());
}
double NSString::doubleValue() const {
    return std::strtod(skipSpace(utf8_.c_str()), nullptr);
}

// Passes over white space, one sign and leading zeros, then judges a single character. For "-007"
// that is '7', so YES; for "000" it is the end and for "0.5" the point, so NO.
BOOL NSString::boolValue() const {
    const char *p = skipSpace(utf8_.c_str());
    if (*p == '+' || *p == '-') ++p;
    while (*p == '0')
        ++p;
    return *p == 'Y' || *p == 'y' || *p == 'T' || *p == 't' || (*p >= '1' && *p <= '9');
}

// A string describes itself: the same object is returned with a new reference, not a copy. The
// cast is needed because Ref takes a non-const pointer.
Ref<NSString> NSString::description() const {
    return Ref<NSString>(const_cast<NSString *>(this));
}

// The dynamic_cast accepts subclasses and turns nil or an object of another class into a null
// pointer, which compares as NO.
BOOL NSString::isEqual(const NSObject *other) const {
    auto *s = dynamic_cast<const NSString *>(other);
    return s && s->utf8_ == utf8_;
}

// Hashes the same bytes that isEqual compares, so equal strings have equal hashes. Hashed
// collections depend on this; change the two together.
NSUInteger NSString::hash() const {
    return std::hash<std::string>()(utf8_);
}

// Sharing the object is right only while its text cannot change.
Ref<NSObject> NSString::copy() const {
    return Ref<NSObject>(const_cast<NSString *>(this));
}

Ref<NSObject> NSString::mutableCopy() const {
    // Starts from an empty mutable string and appends the bytes, so later edits to the copy do not
    // reach this object.
    Ref<NSMutableString> m = NSMutableString::string();
    m->appendUTF8(utf8_);
    return m;
}

// Binds each selector to a C++ member. The selector text must be exact, colons included; in the
// C++ names an inner colon becomes an underscore, as in compare:options: and compare_options.
// Factories go through classMethod, the rest through method. A new member needs its own entry here
// to be bound by this table.
void NSString::registerClass(pavo::objc::ClassBuilder<NSString> &b) {
    b.method("initWithUTF8String:", &NSString::initWithUTF8String)
        .method("UTF8String", &NSString::UTF8String)
        .method("length", &NSString::length)
        .method("characterAtIndex:", &NSString::characterAtIndex)
        .method("isEqualToString:", &NSString::isEqualToString)
        .method("hasPrefix:", &NSString::hasPrefix)
        .method("hasSuffix:", &NSString::hasSuffix)
        .method("stringByAppendingString:", &NSString::stringByAppendingString)
        .method("stringByPaddingToLength:withString:startingAtIndex:",
                &NSString::stringByPaddingToLength_withString_startingAtIndex)
        .method("substringFromIndex:", &NSString::substringFromIndex)
        .method("substringToIndex:", &NSString::substringToIndex)
        .method("substringWithRange:", &NSString::substringWithRange)
        .method("rangeOfString:", &NSString::rangeOfString)
        .method("rangeOfString:options:", &NSString::rangeOfString_options)
        .method("rangeOfString:options:range:", &NSString::rangeOfString_options_range)
        .method("rangeOfCharacterFromSet:", &NSString::rangeOfCharacterFromSet)
        .method("rangeOfCharacterFromSet:options:", &NSString::rangeOfCharacterFromSet_options)
        .method("rangeOfCharacterFromSet:options:range:", &NSString::rangeOfCharacterFromSet_options_range)
        .method("rangeOfComposedCharacterSequenceAtIndex:",
                &NSString::rangeOfComposedCharacterSequenceAtIndex)
        .method("containsString:", &NSString::containsString)
        .method("localizedCaseInsensitiveContainsString:", &NSString::localizedCaseInsensitiveContainsString)
        .method("componentsSeparatedByString:", &NSString::componentsSeparatedByString)
        .method("componentsSeparatedByCharactersInSet:", &NSString::componentsSeparatedByCharactersInSet)
        .method("stringByReplacingOccurrencesOfString:withString:",
                &NSString::stringByReplacingOccurrencesOfString_withString)
        .method("stringByReplacingOccurrencesOfString:withString:options:range:",
                &NSString::stringByReplacingOccurrencesOfString_withString_options_range)
        .method("stringByReplacingCharactersInRange:withString:",
                &NSString::stringByReplacingCharactersInRange_withString)
        .method("stringByTrimmingCharactersInSet:", &NSString::stringByTrimmingCharactersInSet)
        .method("compare:", &NSString::compare)
        .method("compare:options:", &NSString::compare_options)
        .method("compare:options:range:", &NSString::compare_options_range)
        .method("caseInsensitiveCompare:", &NSString::caseInsensitiveCompare)
        .method("localizedCompare:", &NSString::localizedCompare)
        .method("localizedCaseInsensitiveCompare:", &NSString::localizedCaseInsensitiveCompare)
        .method("localizedStandardCompare:", &NSString::localizedStandardCompare)
        .method("lowercaseString", &NSString::lowercaseString)
        .method("uppercaseString", &NSString::uppercaseString)
        .method("capitalizedString", &NSString::capitalizedString)
        .method("decomposedStringWithCanonicalMapping", &NSString::decomposedStringWithCanonicalMapping)
        .method("precomposedStringWithCanonicalMapping", &NSString::precomposedStringWithCanonicalMapping)
        .method("decomposedStringWithCompatibilityMapping",
                &NSString::decomposedStringWithCompatibilityMapping)
        .method("precomposedStringWithCompatibilityMapping",
                &NSString::precomposedStringWithCompatibilityMapping)
        .method("pathComponents", &NSString::pathComponents)
        .method("lastPathComponent", &NSString::lastPathComponent)
        .method("pathExtension", &NSString::pathExtension)
        .method("stringByDeletingLastPathComponent", &NSString::stringByDeletingLastPathComponent)
        .method("stringByDeletingPathExtension", &NSString::stringByDeletingPathExtension)
        .method("stringByAppendingPathComponent:", &NSString::stringByAppendingPathComponent)
        .method("stringByAppendingPathExtension:", &NSString::stringByAppendingPathExtension)
        .method("stringByStandardizingPath", &NSString::stringByStandardizingPath)
        .method("isAbsolutePath", &NSString::isAbsolutePath)
        .method("initWithData:encoding:", &NSString::initWithData_encoding)
        .method("dataUsingEncoding:", &NSString::dataUsingEncoding)
        .method("dataUsingEncoding:allowLossyConversion:", &NSString::dataUsingEncoding_allowLossyConversion)
        .method("canBeConvertedToEncoding:", &NSString::canBeConvertedToEncoding)
        .method("lengthOfBytesUsingEncoding:", &NSString::lengthOfBytesUsingEncoding)
        .method("maximumLengthOfBytesUsingEncoding:", &NSString::maximumLengthOfBytesUsingEncoding)
        .method("intValue", &NSString::intValue)
        .method("integerValue", &NSString::integerValue)
        .method("longLongValue", &NSString::longLongValue)
        .method("floatValue", &NSString::floatValue)
        .method("doubleValue", &NSString::doubleValue)
        .method("boolValue", &NSString::boolValue)
        .method("charValue", &NSString::charValue)
        .method("unsignedCharValue", &NSString::unsignedCharValue)
        .method("shortValue", &NSString::shortValue)
        .method("unsignedShortValue", &NSString::unsignedShortValue)
        .method("unsignedIntValue", &NSString::unsignedIntValue)
        .method("longValue", &NSString::longValue)
        .method("unsignedLongValue", &NSString::unsignedLongValue)
        .method("unsignedIntegerValue", &NSString::unsignedIntegerValue)
        .method("unsignedLongLongValue", &NSString::unsignedLongLongValue)
        .classMethod("stringWithUTF8String:", &NSString::stringWithUTF8String)
        .classMethod("stringWithString:", &NSString::stringWithString)
        .classMethod("pathWithComponents:", &NSString::pathWithComponents);
}

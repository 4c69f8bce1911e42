/*
 * Reads numbers, strings and runs of characters from a text, one after another. Each scan passes
 * over the characters to be skipped, tries to match at `location_`, and on success moves the
 * location behind what it read. On failure it returns NO with the location back where it was
 * before the skipping, so callers can try one kind of scan after another. The narrower number
 * scans build on the 64-bit ones and clamp or convert their result.
 */
#include "platform/foundation/NSScanner.h"

#include "platform/objc/ClassBuilder.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstdlib>
#include <limits>

PAVO_OBJC_REGISTER(NSScanner)

namespace {
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
// Gives 0 to 15, or -1 for a unit that is no hex digit, so callers use the sign as the test.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
} // namespace

Ref<NSScanner> NSScanner::scannerWithString(NSString *text) {
    return alloc()->initWithString(text);
}

// Null text is scanned as an empty string. The units are copied once here; `string_` and `units_`
// must hold the same text, because scanUpToString searches the one and cuts its result from the
// other.
Ref<NSScanner> NSScanner::initWithString(NSString *text) {
    string_ = text ? Ref<NSString>(text) : NSString::string();
    units_ = string_->utf16();
    location_ = 0;
    return Ref<NSScanner>(this);
}

void NSScanner::setScanLocation(NSUInteger location) {
    // A location equal to the length is allowed and means the end. The scans subtract the location
    // from the length and rely on it never being larger.
    if (location > units_.size())
        NSException::raise(NSRangeException, "-[NSScanner setScanLocation:]: Index out of bounds");
    location_ = location;
}

void NSScanner::skip() {
    if (!skip_) return;
    while (location_ < units_.size()) {
        size_t i = location_;
        UChar32 c;
        // Reads a whole code point, taking a surrogate pair as one character, and moves `i` behind
        // it. The location follows only after a member, so it is left in front of the first
        // character to keep.
        U16_NEXT(units_.data(), i, units_.size(), c);
        if (!skip_->longCharacterIsMember(uint32_t(c))) break;
        location_ = i;
    }
}

// Skippable characters at the end do not count: with spaces skipped, "42  " is at its end once 42
// has been read. The location itself does not move.
BOOL NSScanner::isAtEnd() const {
    size_t i = location_;
    while (i < units_.size()) {
        UChar32 c;
        U16_NEXT(units_.data(), i, units_.size(), c);
        if (!skip_ || !skip_->longCharacterIsMember(uint32_t(c))) return NO;
    }
    return YES;
}

BOOL NSScanner::scanString_intoString(NSString *text, Ref<NSString> *result) {
    if (!text) return NO;
    NSUInteger start = location_;
    skip();
    std::u16string needle = text->utf16();
    // An empty string never matches. The length test keeps the comparison below within the text.
    if (needle.empty() || units_.size() - location_ < needle.size()) {
        location_ = start;
        return NO;
    }
    for (size_t k = 0; k < needle.size(); ++k) {
        char16_t a = units_[location_ + k], b = needle[k];
        // Ignoring case compares the folded form of each unit, one against one.
        if (caseSensitive_ ? a != b
                           : u_foldCase(a, U_FOLD_CASE_DEFAULT) != u_foldCase(b, U_FOLD_CASE_DEFAULT)) {
            location_ = start;
            return NO;
        }
    }
    // The result is cut from the scanned text, not from the argument, so scanning "abc" in "ABC"
    // without regard to case gives "ABC".
    if (result) *result = NSString::fromUTF16(std::u16string_view(units_).substr(location_, needle.size()));
    location_ += needle.size();
    return YES;
}

// Does the work for both character-set scans: with `members` true it reads while characters belong
// to the set, with false until one does.
BOOL NSScanner::scanSet(NSCharacterSet *set, bool members, Ref<NSString> *result) {
    if (!set) return NO;
    NSUInteger start = location_;
    skip();
    size_t i = location_;
    while (i < units_.size()) {
        size_t j = i;
        UChar32 c;
        U16_NEXT(units_.data(), j, units_.size(), c);
        if (bool(set->longCharacterIsMember(uint32_t(c))) != members) break;
        i = j;
    }
    // A run of no characters is a failure, and the skipping is undone as well.
    if (i == location_) {
        location_ = start;
        return NO;
    }
    if (result) *result = NSString::fromUTF16(std::u16string_view(units_).substr(location_, i - location_));
    location_ = i;
    return YES;
}

BOOL NSScanner::scanCharactersFromSet_intoString(NSCharacterSet *set, Ref<NSString> *result) {
    return scanSet(set, true, result);
}

BOOL NSScanner::scanUpToCharactersFromSet_intoString(NSCharacterSet *set, Ref<NSString> *result) {
    return scanSet(set, false, result);
}

BOOL NSScanner::scanUpToString_intoString(NSString *text, Ref<NSString> *result) {
    if (!text) return NO;
    NSUInteger start = location_;
    skip();
    NSUInteger options = caseSensitive_ ? 0 : NSCaseInsensitiveSearch;
    // The range starts at the current location, but the position found counts from the start of
    // the string and can be used as an index directly.
    NSRange found =
        string_->rangeOfString_options_range(text, options, {location_, units_.size() - location_});
    // When the text does not occur, everything up to the end is taken, and that is a success. In
    // "key=val", scanning up to "=" gives "key" and leaves the location at 3, on the sign.
    size_t end = found.location == NSUInteger(NSNotFound) ? units_.size() : found.location;
    if (end == location_) {
        location_ = start;
        return NO;
    }
    if (result) *result = NSString::fromUTF16(std::u16string_view(units_).substr(location_, end - location_));
    location_ = end;
    return YES;
}

BOOL NSScanner::scanLongLong(long long *result) {
    NSUInteger start = location_;
    skip();
    size_t i = location_;
    bool negative = false;
    // One sign is accepted, and a digit must follow it directly.
    if (i < units_.size() && (units_[i] == u'-' || units_[i] == u'+')) negative = units_[i++] == u'-';
    if (i >= units_.size() || !isDigit(units_[i])) {
        location_ = start;
        return NO;
    }
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; i < units_.size() && isDigit(units_[i]); ++i) {
        unsigned d = units_[i] - u'0';
        // Tests before multiplying whether one more digit would exceed the 64-bit maximum. After
        // an overflow the loop still runs, so all digits of the number are consumed and none is
        // left for the next scan.
        if (magnitude > (std::numeric_limits<unsigned long long>::max() - d) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + d;
    }
    long long v;
    constexpr unsigned long long maxPos = std::numeric_limits<long long>::max();
    // Out-of-range values become the nearest limit and still count as success. The negative side
    // reaches one further, hence maxPos + 1; negating in unsigned arithmetic lets
    // -9223372036854775808 through without signed overflow.
    if (negative)
        v = (overflow || magnitude > maxPos + 1) ? std::numeric_limits<long long>::min()
                                                 : (long long)(0 - magnitude);
    else
        v = (overflow || magnitude > maxPos) ? std::numeric_limits<long long>::max() : (long long)magnitude;
    if (result) *result = v;
    location_ = i;
    return YES;
}

BOOL NSScanner::scanInteger(NSInteger *result) {
    long long v;
    if (!scanLongLong(&v)) return NO;
    if (result) *result = NSInteger(v);
    return YES;
}

BOOL NSScanner::scanInt(int *result) {
    long long v;
    if (!scanLongLong(&v)) return NO;
    if (result)
        *result = v > std::numeric_limits<int>::max()   ? std::numeric_limits<int>::max()
                  : v < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                        : int(v);
    return YES;
}

BOOL NSScanner::scanUnsignedLongLong(unsigned long long *result) {
    NSUInteger start = location_;
    skip();
    size_t i = location_;
    // Only a plus sign is accepted; "-5" fails and leaves the location alone.
    if (i < units_.size() && units_[i] == u'+') ++i;
    if (i >= units_.size() || !isDigit(units_[i])) {
        location_ = start;
        return NO;
    }
    unsigned long long v = 0;
    for (; i < units_.size() && isDigit(units_[i]); ++i) {
        unsigned d = units_[i] - u'0';
        // Once at the maximum the value stays there, since the test holds for every further digit;
        // no separate flag is needed.
        v = v > (std::numeric_limits<unsigned long long>::max() - d) / 10
                ? std::numeric_limits<unsigned long long>::max()
                : v * 10 + d;
    }
    if (result) *result = v;
    location_ = i;
    return YES;
}

BOOL NSScanner::scanHexLongLong(unsigned long long *result) {
    NSUInteger start = location_;
    skip();
    size_t i = location_;
    // The prefix is skipped only if a hex digit follows it. "0x1F" gives 31, while in "0xg" just
    // the 0 is read and the location is left on the x.
    if (i + 2 < units_.size() + 1 && i + 1 < units_.size() && units_[i] == u'0' &&
        (units_[i + 1] == u'x' || units_[i + 1] == u'X') && i + 2 < units_.size() &&
        hexValue(units_[i + 2]) >= 0)
        i += 2;
    if (i >= units_.size() || hexValue(units_[i]) < 0) {
        location_ = start;
        return NO;
    }
    unsigned long long v = 0;
    bool overflow = false;
    for (; i < units_.size() && hexValue(units_[i]) >= 0; ++i) {
        // The top four bits are about to be shifted out, so if any is set the value no longer
        // fits. Leading zeros do no harm, however many there are.
        if (v >> 60) overflow = true;
        v = (v << 4) | unsigned(hexValue(units_[i]));
    }
    if (result) *result = overflow ? std::numeric_limits<unsigned long long>::max() : v;
    location_ = i;
    return YES;
}

BOOL NSScanner::scanHexInt(unsigned int *result) {
    unsigned long long v;
    if (!scanHexLongLong(&v)) return NO;
    if (result)
        *result = v > std::numeric_limits<unsigned int>::max() ? std::numeric_limits<unsigned int>::max()
                                                               : unsigned(v);
    return YES;
}

// Length of the floating-point text at `at`, 0 when there is none.
size_t NSScanner::floatSpan(size_t at) const {
    size_t i = at, digits = 0;
    if (i < units_.size() && (units_[i] == u'-' || units_[i] == u'+')) ++i;
    for (; i < units_.size() && isDigit(units_[i]); ++i)
        ++digits;
    if (i < units_.size() && units_[i] == u'.') {
        ++i;
        for (; i < units_.size() && isDigit(units_[i]); ++i)
            ++digits;
    }
    // At least one digit is needed on either side of the point: "12." and ".5" are numbers, "."
    // and "-" are not.
    if (!digits) return 0;
    if (i < units_.size() && (units_[i] == u'e' || units_[i] == u'E')) {
        // The exponent is tried with an index of its own and taken only if a digit follows.
        // "1.5e3" has length 5, but "2e+" has length 1, leaving "e+" unread.
        size_t e = i + 1;
        if (e < units_.size() && (units_[e] == u'-' || units_[e] == u'+')) ++e;
        if (e < units_.size() && isDigit(units_[e])) {
            for (; e < units_.size() && isDigit(units_[e]); ++e) {
            }
            i = e;
        }
    }
    return i - at;
}

BOOL NSScanner::scanDouble(double *result) {
    NSUInteger start = location_;
    skip();
    size_t n = floatSpan(location_);
    if (!n) {
        location_ = start;
        return NO;
    }
    // Narrowing to char loses nothing, because floatSpan lets through only digits, signs, the
    // point and the letter e.
    std::string text(n, '\0');
    for (size_t k = 0; k < n; ++k)
        text[k] = char(units_[location_ + k]);
    if (result) *result = std::strtod(text.c_str(), nullptr);
    location_ += n;
    return YES;
}

BOOL NSScanner::scanFloat(float *result) {
    double v;
    if (!scanDouble(&v)) return NO;
    if (result) *result = float(v);
    return YES;
}

// The entry "GisAtEnd" gives the property a getter of another name, as in the runtime's attribute
// strings: atEnd is read through isAtEnd. The scans that hand back a string are not in this table.
void NSScanner::registerClass(pavo::objc::ClassBuilder<NSScanner> &b) {
    b.method("initWithString:", &NSScanner::initWithString)
        .readonlyProperty("string", &NSScanner::string)
        .property("scanLocation", &NSScanner::scanLocation, &NSScanner::setScanLocation)
        .property("charactersToBeSkipped", &NSScanner::charactersToBeSkipped,
                  &NSScanner::setCharactersToBeSkipped)
        .property("caseSensitive", &NSScanner::caseSensitive, &NSScanner::setCaseSensitive)
        .readonlyProperty("atEnd", &NSScanner::isAtEnd, "GisAtEnd")
        .method("scanInt:", &NSScanner::scanInt)
        .method("scanInteger:", &NSScanner::scanInteger)
        .method("scanLongLong:", &NSScanner::scanLongLong)
        .method("scanUnsignedLongLong:", &NSScanner::scanUnsignedLongLong)
        .method("scanHexInt:", &NSScanner::scanHexInt)
        .method("scanHexLongLong:", &NSScanner::scanHexLongLong)
        .method("scanDouble:", &NSScanner::scanDouble)
        .method("scanFloat:", &NSScanner::scanFloat)
        .classMethod("scannerWithString:", &NSScanner::scannerWithString);
}

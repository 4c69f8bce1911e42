/*
 * Boxes C scalars in a Value, then reads, compares, hashes and prints them. The makers here go
 * through make(), which records the encoding beside the value, and nothing in this code changes
 * either afterwards. Methods that depend on the kind ask isFloatingPoint() or isUnsigned() first
 * and then read through the converting accessors. compare() decides equality as well, so it and
 * hash() must be changed together.
 */
#include "platform/foundation/NSNumber.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

PAVO_OBJC_REGISTER(NSNumber)

using pavo::objc::Value;

Ref<NSNumber> NSNumber::make(Value value, bool boolean) {
    Ref<NSNumber> n = alloc();
    // The encoding has to be worked out before the next line moves the value away. A Boolean takes
    // the class's own "c", whose address isBoolean() recognises; other kinds take an interned
    // encoding.
    n->objCType_ = boolean ? kBooleanEncoding : internedEncoding(pavo::objc::encodingOfValue(value));
    n->value_ = std::move(value);
    return n;
}

Ref<NSNumber> NSNumber::numberWithChar(char v) {
    return make(Value(v));
}
Ref<NSNumber> NSNumber::numberWithUnsignedChar(unsigned char v) {
    return make(Value(v));
}
Ref<NSNumber> NSNumber::numberWithShort(short v) {
    return make(Value(v));
}
Ref<NSNumber> NSNumber::numberWithUnsignedShort(unsigned short v) {
    return make(Value(v));
}
Ref<NSNumber> NSNumber::numberWithInt(int v) {
    return make(Value(v));
}
Ref<NSNumber> NSNumber::numberWithUnsignedInt(unsigned int v) {
    return make(Value(v));
}
Ref<NSNumber> NSNumber::numberWithLong(long v) {
    return make(Value((long long)v));
}
// The cast matters: isUnsigned() tests for unsigned long long but has no case for unsigned long.
Ref<NSNumber> NSNumber::numberWithUnsignedLong(unsigned long v) {
    return make(Value((unsigned long long)v));
}
Ref<NSNumber> NSNumber::numberWithLongLong(long long v) {
    return make(Value(v));
}
Ref<NSNumber> NSNumber::numberWithUnsignedLongLong(unsigned long long v) {
    return make(Value(v));
}
Ref<NSNumber> NSNumber::numberWithFloat(float v) {
    return make(Value(v));
}
Ref<NSNumber> NSNumber::numberWithDouble(double v) {
    return make(Value(v));
}
// Any nonzero v gives the yes object. The payload is a char of 1 or 0, so a Boolean counts as a
// signed integer in compare() and prints as "1" or "0".
Ref<NSNumber> NSNumber::numberWithBool(BOOL v) {
    // Numbers are immutable, so the two Booleans are made once and shared.
    static NSNumber *const yes = Ref<NSNumber>(make(Value(char(1)), true)).leak();
    static NSNumber *const no = Ref<NSNumber>(make(Value(char(0)), true)).leak();
    return Ref<NSNumber>(v ? yes : no);
}
Ref<NSNumber> NSNumber::numberWithInteger(NSInteger v) {
    return make(Value((long long)v));
}
Ref<NSNumber> NSNumber::numberWithUnsignedInteger(NSUInteger v) {
    return make(Value((unsigned long long)v));
}

Ref<NSNumber> NSNumber::numberWithValue(const Value &value) {
    // A bool is arithmetic too, so without this early exit it would pass the scalar test below and
    // be boxed as a plain number that isBoolean() denies.
    if (auto b = std::get_if<bool>(&value)) return numberWithBool(*b);
    bool scalar =
        std::visit([](const auto &x) { return std::is_arithmetic_v<std::decay_t<decltype(x)>>; }, value);
    return scalar ? make(value) : nullptr;
}

BOOL NSNumber::boolValue() const {
    // Converting to an integer first would turn 0.5 into 0 and answer NO, so floating values are
    // tested as doubles.
    if (isFloatingPoint()) return doubleValue() != 0;
    return as<long long>() != 0;
}

bool NSNumber::isFloatingPoint() const {
    return std::holds_alternative<float>(value_) || std::holds_alternative<double>(value_);
}

namespace {
// Callers need this because longLongValue() of an unsigned value above the signed maximum comes
// out negative, and that sign must not be believed.
bool isUnsigned(const Value &v) {
    return std::holds_alternative<unsigned long long>(v) || std::holds_alternative<unsigned int>(v) ||
           std::holds_alternative<unsigned short>(v) || std::holds_alternative<unsigned char>(v);
}
} // namespace

NSComparisonResult NSNumber::compare(const NSNumber *other) const {
    if (!other) NSException::raise(NSInvalidArgumentException, "-[NSNumber compare:]: nil argument");
    // One floating side is enough to compare both as doubles, so int 3 and double 3.0 come out the
    // same.
    if (isFloatingPoint() || other->isFloatingPoint()) {
        double a = doubleValue(), b = other->doubleValue();
        return a < b ? NSOrderedAscending : a > b ? NSOrderedDescending : NSOrderedSame;
    }
    // Integers compare exactly, across the signed and unsigned ranges.
    bool au = isUnsigned(value_), bu = isUnsigned(other->value_);
    long long as = longLongValue(), bs = other->longLongValue();
    unsigned long long aU = unsignedLongLongValue(), bU = other->unsignedLongLongValue();
    // A negative signed value is below any unsigned one and below any signed one that is not
    // negative. For int -1 against unsigned 1, as is -1 and bu is true, so the answer is
    // ascending; as unsigned numbers, -1 would wrap to the largest value and win. The next line is
    // the mirror image.
    if (!au && as < 0 && (bu || bs >= 0)) return NSOrderedAscending;
    if (!bu && bs < 0 && (au || as >= 0)) return NSOrderedDescending;
    if (!au && !bu) return as < bs ? NSOrderedAscending : as > bs ? NSOrderedDescending : NSOrderedSame;
    // At least one side is unsigned here, and a negative signed side has already returned, so both
    // values are exact as unsigned long long.
    return aU < bU ? NSOrderedAscending : aU > bU ? NSOrderedDescending : NSOrderedSame;
}

BOOL NSNumber::isEqualToNumber(const NSNumber *other) const {
    // compare() raises for nil, so the test on other comes first and makes nil simply unequal.
    return other && compare(other) == NSOrderedSame;
}

BOOL NSNumber::isEqual(const NSObject *other) const {
    auto *n = dynamic_cast<const NSNumber *>(other);
    return n && isEqualToNumber(n);
}

NSUInteger NSNumber::hash() const {
    // Equal numbers hash alike whatever their kind: integral values hash as integers.
    double d = doubleValue();
    // Whole floating values take the integer path, so 3 and 3.0 both hash as 3. The 9.2e18 bound
    // lies just under 2^63, which keeps the cast to long long defined; infinities fail the bound,
    // NaN fails the floor test, and both go to the double hash with fractions such as 0.5.
    if (!isFloatingPoint() || (std::floor(d) == d && std::fabs(d) < 9.2e18))
        return isFloatingPoint() ? NSUInteger((long long)d) : NSUInteger(unsignedLongLongValue());
    return std::hash<double>()(d);
}

namespace {
// The shortest text that reads back as the same value: "%.*g" with the fewest
// digits that round-trip, and no fewer than the integer digits. No precision below the digit count of the
// shortest round-trip form can read back, so the search starts there (usually ending there too) instead of at
// one digit.
std::string shortest(double v, int maxDigits) {
    char buffer[64];
    char *end = buffer + sizeof buffer;
    int from = 1;
    if (std::isfinite(v)) {
        // With no precision given, to_chars writes the shortest form that round-trips, so counting
        // its digits up to the 'e' gives the starting precision; 1234.5 is written "1.2345e+03"
        // and counts 5.
        char *last = std::to_chars(buffer, end, v, std::chars_format::scientific).ptr;
        from = 0;
        char *c = buffer;
        for (; c < last && *c != 'e'; ++c)
            from += *c >= '0' && *c <= '9';
        // A whole number below 10^maxDigits keeps all its integer digits, so
        // 100 reads "100", not the "1e+02" that one digit would give.
        int exponent = 0;
        // from_chars accepts a minus sign but no plus, so a plus is stepped over. For 100 the text
        // is "1e+02": one digit, exponent 2, so from rises to 3 and the result is "100". From 1e17
        // on, the exponent reaches the limit of 17 and the short exponent form stays.
        if (c < last) std::from_chars(c + (c[1] == '+' ? 2 : 1), last, exponent);
        if (exponent >= 0 && exponent < maxDigits) from = std::max(from, exponent + 1);
    }
    for (int digits = std::max(from, 1); digits <= maxDigits; ++digits) {
        char *last = std::to_chars(buffer, end, v, std::chars_format::general, digits).ptr;
        double back = 0;
        auto read = std::from_chars(buffer, last, back);
        // NaN never equals itself, so it passes through every precision and leaves by the last
        // return.
        if (read.ec == std::errc() && read.ptr == last && back == v) return std::string(buffer, last);
    }
    return std::string(buffer, std::to_chars(buffer, end, v, std::chars_format::general, maxDigits).ptr);
}
} // namespace

Ref<NSString> NSNumber::description() const {
    std::string text;
    if (auto f = std::get_if<float>(&value_)) {
        float v = *f;
        int first = 1;
        // Starts at the number of integer digits, so 100 starts at 3 and prints "100" rather than
        // "1e+02". From 1e9 on, the search starts at one digit.
        if (std::fabs(v) >= 1 && std::fabs(v) < 1e9f)
            first = int(std::floor(std::log10(std::fabs(double(v))))) + 1;
        // Nine significant digits are enough to restore any float, so the loop ends with a text
        // that reads back the same; NaN just keeps the last one.
        for (int digits = std::max(first, 1); digits <= 9; ++digits) {
            text = pavo::objc::format("%.*g", digits, double(v));
            if (std::strtof(text.c_str(), nullptr) == v) break;
        }
    } else if (auto d = std::get_if<double>(&value_)) {
        text = shortest(*d, 17);
    } else {
        // The longest 64-bit integer text is 20 characters, sign included, so 24 are enough.
        char buffer[24];
        char *last = isUnsigned(value_)
                         ? std::to_chars(buffer, buffer + sizeof buffer, unsignedLongLongValue()).ptr
                         : std::to_chars(buffer, buffer + sizeof buffer, longLongValue()).ptr;
        text.assign(buffer, last);
    }
    return NSString::fromUTF8(text);
}

NSDecimal NSNumber::decimalValue() const {
    if (isFloatingPoint()) return pavo::foundation::decimalFromDouble(doubleValue());
    if (isUnsigned(value_)) return pavo::foundation::decimalFromInteger(unsignedLongLongValue(), false);
    long long n = longLongValue();
    // Negating in unsigned arithmetic also works for the lowest long long, whose magnitude
    // 9223372036854775808 has no signed form; plain -n would overflow there.
    unsigned long long magnitude = n < 0 ? 0ull - (unsigned long long)n : (unsigned long long)n;
    return pavo::foundation::decimalFromInteger(magnitude, n < 0);
}

void NSNumber::registerClass(pavo::objc::ClassBuilder<NSNumber> &b) {
    b.method("charValue", &NSNumber::charValue)
        .method("unsignedCharValue", &NSNumber::unsignedCharValue)
        .method("shortValue", &NSNumber::shortValue)
        .method("unsignedShortValue", &NSNumber::unsignedShortValue)
        .method("intValue", &NSNumber::intValue)
        .method("unsignedIntValue", &NSNumber::unsignedIntValue)
        .method("longValue", &NSNumber::longValue)
        .method("unsignedLongValue", &NSNumber::unsignedLongValue)
        .method("longLongValue", &NSNumber::longLongValue)
        .method("unsignedLongLongValue", &NSNumber::unsignedLongLongValue)
        .method("floatValue", &NSNumber::floatValue)
        .method("doubleValue", &NSNumber::doubleValue)
        .method("boolValue", &NSNumber::boolValue)
        .method("integerValue", &NSNumber::integerValue)
        .method("unsignedIntegerValue", &NSNumber::unsignedIntegerValue)
        .method("decimalValue", &NSNumber::decimalValue)
        .method("stringValue", &NSNumber::stringValue)
        .method("compare:", &NSNumber::compare)
        .method("isEqualToNumber:", &NSNumber::isEqualToNumber)
        .classMethod("numberWithBool:", &NSNumber::numberWithBool)
        .classMethod("numberWithInt:", &NSNumber::numberWithInt)
        .classMethod("numberWithInteger:", &NSNumber::numberWithInteger)
        .classMethod("numberWithUnsignedInteger:", &NSNumber::numberWithUnsignedInteger)
        .classMethod("numberWithLongLong:", &NSNumber::numberWithLongLong)
        .classMethod("numberWithDouble:", &NSNumber::numberWithDouble)
        .classMethod("numberWithFloat:", &NSNumber::numberWithFloat);
}

#include "platform/foundation/NSString.h"

#include "platform/foundation/NSMutableString.h"
#include "platform/objc/ClassBuilder.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

PAVO_OBJC_REGISTER(NSString)

namespace pavo::objc {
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
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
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

std::string describe(const NSObject *object) {
    if (!object) return "(null)";
    Ref<NSString> text = object->description();
    return text ? text->utf8() : "(null)";
}
} // namespace pavo::objc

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

Ref<NSString> NSString::stringWithUTF8String(const char *text) {
    return text ? fromUTF8(text) : nullptr;
}

Ref<NSString> NSString::stringWithString(NSString *other) {
    if (!other)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSPlaceholderString initWithString:]: nil argument");
    return fromUTF8(other->utf8_);
}

Ref<NSString> NSString::initWithUTF8String(const char *text) {
    if (!text || !pavo::objc::isValidUTF8(text)) return nullptr;
    utf8_ = text;
    return Ref<NSString>(this);
}

NSUInteger NSString::length() const {
    NSUInteger units = 0;
    for (unsigned char c : utf8_) {
        if ((c & 0xC0) == 0x80) continue; // continuation byte
        units += (c >= 0xF0) ? 2 : 1;     // outside the BMP: a surrogate pair
    }
    return units;
}

BOOL NSString::isEqualToString(const NSString *other) const {
    return other && other->utf8_ == utf8_;
}
BOOL NSString::hasPrefix(NSString *prefix) const {
    return prefix && utf8_.starts_with(prefix->utf8_);
}
BOOL NSString::hasSuffix(NSString *suffix) const {
    return suffix && utf8_.ends_with(suffix->utf8_);
}

Ref<NSString> NSString::stringByAppendingString(NSString *other) const {
    if (!other)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSString stringByAppendingString:]: nil argument");
    return fromUTF8(utf8_ + other->utf8_);
}

namespace {
const char *skipSpace(const char *p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}
long long parseSigned(const std::string &s) {
    errno = 0;
    long long v = std::strtoll(skipSpace(s.c_str()), nullptr, 10);
    return v; // strtoll saturates on overflow, as the platform does
}
unsigned long long parseUnsigned(const std::string &s) {
    const char *p = skipSpace(s.c_str());
    bool negative = *p == '-';
    unsigned long long v = std::strtoull(p, nullptr, 0);
    return negative ? 0 - v : v;
}
} // namespace

int NSString::intValue() const {
    long long v = parseSigned(utf8_);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}
NSInteger NSString::integerValue() const {
    return NSInteger(parseSigned(utf8_));
}
long long NSString::longLongValue() const {
    return parseSigned(utf8_);
}
unsigned int NSString::unsignedIntValue() const {
    return static_cast<unsigned int>(parseUnsigned(utf8_));
}
unsigned long long NSString::unsignedLongLongValue() const {
    return parseUnsigned(utf8_);
}
NSUInteger NSString::unsignedIntegerValue() const {
    return NSUInteger(parseUnsigned(utf8_));
}
float NSString::floatValue() const {
    return float(doubleValue());
}
double NSString::doubleValue() const {
    return std::strtod(skipSpace(utf8_.c_str()), nullptr);
}

BOOL NSString::boolValue() const {
    const char *p = skipSpace(utf8_.c_str());
    if (*p == '+' || *p == '-') ++p;
    while (*p == '0')
        ++p;
    return *p == 'Y' || *p == 'y' || *p == 'T' || *p == 't' || (*p >= '1' && *p <= '9');
}

Ref<NSString> NSString::description() const {
    return Ref<NSString>(const_cast<NSString *>(this));
}

BOOL NSString::isEqual(const NSObject *other) const {
    auto *s = dynamic_cast<const NSString *>(other);
    return s && s->utf8_ == utf8_;
}

NSUInteger NSString::hash() const {
    return std::hash<std::string>()(utf8_);
}

Ref<NSObject> NSString::copy() const {
    return Ref<NSObject>(const_cast<NSString *>(this));
}

Ref<NSObject> NSString::mutableCopy() const {
    Ref<NSMutableString> m = NSMutableString::string();
    m->appendUTF8(utf8_);
    return m;
}

void NSString::registerClass(pavo::objc::ClassBuilder<NSString> &b) {
    b.method("initWithUTF8String:", &NSString::initWithUTF8String)
        .method("UTF8String", &NSString::UTF8String)
        .method("length", &NSString::length)
        .method("isEqualToString:", &NSString::isEqualToString)
        .method("hasPrefix:", &NSString::hasPrefix)
        .method("hasSuffix:", &NSString::hasSuffix)
        .method("stringByAppendingString:", &NSString::stringByAppendingString)
        .method("intValue", &NSString::intValue)
        .method("integerValue", &NSString::integerValue)
        .method("longLongValue", &NSString::longLongValue)
        .method("unsignedIntValue", &NSString::unsignedIntValue)
        .method("unsignedLongLongValue", &NSString::unsignedLongLongValue)
        .method("unsignedIntegerValue", &NSString::unsignedIntegerValue)
        .method("floatValue", &NSString::floatValue)
        .method("doubleValue", &NSString::doubleValue)
        .method("boolValue", &NSString::boolValue)
        .classMethod("stringWithUTF8String:", &NSString::stringWithUTF8String)
        .classMethod("stringWithString:", &NSString::stringWithString);
}

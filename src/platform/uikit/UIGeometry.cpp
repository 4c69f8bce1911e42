/*
 * Converts geometry values to and from text. The readers share one scanner that picks out numbers
 * and ignores the punctuation around them, so braces and commas are not checked; the writers share
 * one number formatter.
 */
#include "platform/uikit/UIGeometry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace pavo::uikit {
// Up to `count` numbers of the text in order; finite values only.
std::vector<double> numbersInText(const std::string &text, size_t count, bool *none) {
    std::vector<double> out(count, 0.0);
    const char *p = text.c_str();
    size_t n = 0;
    while (*p && n < count) {
        // Letters cannot start a number, so "{10, x, -2.5}" yields 10 and -2.5.
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
            char *end = nullptr;
            double d = std::strtod(p, &end);
            // A lone sign or dot parses as nothing; stepping over it keeps the loop from standing
            // still.
            if (end == p) {
                p++;
                continue;
            }
            // An overflowing number such as "1e999" becomes 0 but still takes its slot, so later
            // numbers keep their positions.
            out[n++] = std::isfinite(d) ? d : 0.0;
            p = end;
        } else {
            p++;
        }
    }
    if (none) *none = n == 0;
    return out;
}
} // namespace pavo::uikit

namespace {
// Null text is read as empty text.
std::vector<double> numbers(NSString *text, size_t count, bool *none = nullptr) {
    return pavo::uikit::numbersInText(text ? text->utf8() : std::string(), count, none);
}

std::string num(double d) {
    char buf[64];
    // Writes the shortest form that reads back as the same double, so 0.1 stays "0.1". Negative
    // zero is written as "0".
    auto r = std::to_chars(buf, buf + sizeof buf, d == 0 ? 0.0 : d);
    return std::string(buf, r.ptr);
}
} // namespace

CGPoint CGPointFromString(NSString *text) {
    auto c = numbers(text, 2);
    return {c[0], c[1]};
}

CGSize CGSizeFromString(NSString *text) {
    auto c = numbers(text, 2);
    return {c[0], c[1]};
}

CGRect CGRectFromString(NSString *text) {
    auto c = numbers(text, 4);
    return {{c[0], c[1]}, {c[2], c[3]}};
}

CGAffineTransform CGAffineTransformFromString(NSString *text) {
    bool none = false;
    auto c = numbers(text, 6, &none);
    // One number is enough to skip this: "[2]" gives 2 followed by five zeros, not an identity
    // with one entry changed.
    if (none) return CGAffineTransform{};
    return {c[0], c[1], c[2], c[3], c[4], c[5]};
}

Ref<NSString> NSStringFromCGPoint(CGPoint p) {
    return NSString::fromUTF8("{" + num(p.x) + ", " + num(p.y) + "}");
}

Ref<NSString> NSStringFromCGSize(CGSize s) {
    return NSString::fromUTF8("{" + num(s.width) + ", " + num(s.height) + "}");
}

Ref<NSString> NSStringFromCGRect(CGRect r) {
    return NSString::fromUTF8("{{" + num(r.origin.x) + ", " + num(r.origin.y) + "}, {" + num(r.size.width) +
                              ", " + num(r.size.height) + "}}");
}

Ref<NSString> NSStringFromCGAffineTransform(CGAffineTransform t) {
    return NSString::fromUTF8("[" + num(t.a) + ", " + num(t.b) + ", " + num(t.c) + ", " + num(t.d) + ", " +
                              num(t.tx) + ", " + num(t.ty) + "]");
}

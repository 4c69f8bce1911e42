#include "platform/foundation/NSDecimal.h"

#include <charconv>
#include <cmath>

namespace pavo::foundation {
namespace {
using u128 = unsigned __int128;

NSDecimal nan_decimal() {
    NSDecimal d;
    d._isNegative = true;
    return d;
}

// Packs a mantissa with its exponent, dropping trailing zeros into the exponent.
NSDecimal pack(u128 mantissa, int exponent, bool negative) {
    NSDecimal d;
    if (mantissa == 0) return d;
    while (mantissa % 10 == 0 && exponent < 127) {
        mantissa /= 10;
        ++exponent;
    }
    // Digits below the smallest exponent are dropped.
    while (exponent < -128 && mantissa != 0) {
        mantissa /= 10;
        ++exponent;
    }
    if (mantissa == 0) return d;
    if (exponent > 127) return nan_decimal();
    d._exponent = int8_t(exponent);
    d._isNegative = negative;
    d._isCompact = true;
    for (int i = 0; i < 8 && mantissa != 0; ++i) {
        d._mantissa[i] = uint16_t(mantissa & 0xFFFF);
        mantissa >>= 16;
        d._length = uint8_t(i + 1);
    }
    return d;
}

u128 mantissa_of(const NSDecimal &d) {
    u128 m = 0;
    for (int i = d._length; i-- > 0;)
        m = (m << 16) | d._mantissa[i];
    return m;
}
} // namespace

NSDecimal decimalFromInteger(unsigned long long magnitude, bool negative) {
    return pack(magnitude, 0, negative && magnitude != 0);
}

NSDecimal decimalFromDouble(double value) {
    if (!std::isfinite(value)) return nan_decimal();
    if (value == 0) return pack(0, 0, false);
    // The shortest text that reads back as the same double holds its decimal digits.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
    if (ec != std::errc()) return nan_decimal();
    u128 mantissa = 0;
    int exponent = 0;
    const char *p = text;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') continue;
        mantissa = mantissa * 10 + u128(*p - '0');
        if (p > text) --exponent; // every digit after the first moves the point
    }
    if (p < end && *p == 'e') {
        // to_chars writes no terminator, so the exponent is read within the text only.
        const char *q = p + 1;
        if (q < end && *q == '+') ++q;
        int power = 0;
        std::from_chars(q, end, power);
        exponent += power;
    }
    return pack(mantissa, exponent, value < 0);
}

std::string decimalText(const NSDecimal &d) {
    if (d._length == 0) return d._isNegative ? "NaN" : "0";
    u128 m = mantissa_of(d);
    std::string digits;
    while (m != 0) {
        digits.insert(digits.begin(), char('0' + int(m % 10)));
        m /= 10;
    }
    int exponent = d._exponent;
    std::string out = d._isNegative ? "-" : "";
    if (exponent >= 0) return out + digits + std::string(size_t(exponent), '0');
    size_t fraction = size_t(-exponent);
    if (digits.size() <= fraction) return out + "0." + std::string(fraction - digits.size(), '0') + digits;
    return out + digits.substr(0, digits.size() - fraction) + "." + digits.substr(digits.size() - fraction);
}

} // namespace pavo::foundation

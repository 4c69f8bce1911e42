// A decimal number in the platform's layout: up to 38 significant digits as
// a 128-bit mantissa (eight 16-bit words, least significant first) times ten
// to a signed 8-bit exponent. A length of 0 is zero (every field 0), or NaN
// when the sign is set. The non-zero structs made here are compact: the
// mantissa carries no trailing decimal zeros.
#pragma once

#include <cstdint>
#include <string>

struct NSDecimal {
    int8_t _exponent = 0;       // power of ten
    uint8_t _length = 0;        // mantissa words in use, 0..8
    bool _isNegative = false;   // with length 0: NaN
    bool _isCompact = false;    // no trailing decimal zeros in the mantissa
    uint16_t _mantissa[8] = {}; // least significant word first
    friend bool operator==(const NSDecimal &, const NSDecimal &) = default;
};

namespace pavo::foundation {
// The exact value of an integer.
NSDecimal decimalFromInteger(unsigned long long magnitude, bool negative);
// The shortest decimal that reads back as the same double; NaN for values
// that are not finite or lie outside the exponent's range.
NSDecimal decimalFromDouble(double value);
// Plain decimal text with '.' ("1234.5", "-0.001", "0", "NaN").
std::string decimalText(const NSDecimal &decimal);
} // namespace pavo::foundation

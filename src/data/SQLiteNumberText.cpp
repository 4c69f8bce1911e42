#include "data/SQLiteNumberText.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace pavo::data {

namespace {
// The library versions whose REAL text is the one made here (checked by
// tests/data/sqlite_number_text_test.cpp against the library itself); later
// versions changed how the library turns a double into digits.
constexpr int kFirstKnownVersion = 3040000;
constexpr int kFirstUnknownVersion = 3043000;

using u128 = unsigned __int128;

// 10^0 .. 10^22, the powers of ten the scaling below takes exactly.
constexpr int kMaxPower = 22;
constexpr auto kPowers = [] {
    std::array<u128, kMaxPower + 1> p{};
    p[0] = 1;
    for (int i = 1; i <= kMaxPower; i++)
        p[i] = p[i - 1] * 10;
    return p;
}();

// 1e-8 .. 1e37, the range of the digits made here.
constexpr int kMinExponent = -8;
constexpr int kMaxExponent = 36;
constexpr auto kTens = [] {
    std::array<double, kMaxExponent - kMinExponent + 2> t{};
    for (int k = kMinExponent; k <= kMaxExponent + 1; k++) {
        double v = 1;
        for (int i = 0; i < (k < 0 ? -k : k); i++)
            v *= 10;
        t[size_t(k - kMinExponent)] = k < 0 ? 1 / v : v;
    }
    return t;
}();

constexpr uint64_t kLeast15 = 100000000000000ull;   // the least 15-digit number
constexpr uint64_t kBeyond15 = 1000000000000000ull; // the least 16-digit one

// x = m * 2^e scaled by 10^j: floor(x * 10^j), and where the rest lies
// against one half: -1 below, +1 above, 0 within 0.02 of it, where the
// library's long double error could round either way. False when the
// exact arithmetic would not fit 128 bits.
bool scale(uint64_t m, int e, int j, uint64_t &whole, int &side) {
    if (j > kMaxPower || j < -kMaxPower) return false;
    u128 num = m, den = 1;
    if (j >= 0)
        num *= kPowers[size_t(j)];
    else
        den = kPowers[size_t(-j)];
    // Both stay below 2^123, so 25 times either still fits.
    auto fits = [](u128 v, int shift) { return shift < 123 && (v >> (123 - shift)) == 0; };
    if (!fits(num, 0)) return false;
    u128 quotient, rest;
    if (e >= 0) {
        if (!fits(num, e)) return false;
        num <<= e;
        quotient = num / den;
        rest = num - quotient * den;
    } else if (j >= 0) {
        // A power of two below: shifts, not a division.
        if (!fits(1, -e)) return false;
        den = u128(1) << -e;
        quotient = num >> -e;
        rest = num & (den - 1);
    } else {
        if (!fits(den, -e)) return false;
        den <<= -e;
        quotient = num / den;
        rest = num - quotient * den;
    }
    if (quotient >= u128(kBeyond15) * 10) return false;
    whole = uint64_t(quotient);
    u128 r25 = rest * 25;
    side = r25 < den * 12 ? -1 : r25 > den * 13 ? +1 : 0;
    return true;
}

// The 15 digits of a number below 10^15, two at a time.
void putDigits(char *out, uint64_t n) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    for (int i = 13; i >= 1; i -= 2) {
        std::memcpy(out + i, kPairs + 2 * (n % 100), 2);
        n /= 100;
    }
    out[0] = char('0' + n);
}

char *putSignificant(char *out, const char *digits, int count) {
    std::memcpy(out, digits, size_t(count));
    return out + count;
}

// The fraction's digits without trailing zeros, "0" when none is left.
char *putFraction(char *out, const char *digits, int count) {
    while (count > 0 && digits[count - 1] == '0')
        count--;
    if (count == 0) {
        *out++ = '0';
        return out;
    }
    return putSignificant(out, digits, count);
}
} // namespace

size_t sqliteIntegerText(int64_t value, char *out) {
    return size_t(std::to_chars(out, out + kSQLiteNumberTextSize, value).ptr - out);
}

bool sqliteRealTextIsKnown() {
    static const bool known = sqlite3_libversion_number() >= kFirstKnownVersion &&
                              sqlite3_libversion_number() < kFirstUnknownVersion;
    return known;
}

size_t sqliteRealText(double value, char *out) {
    if (!sqliteRealTextIsKnown()) return 0;
    if (value == 0) {
        // Negative zero too: the library's sign test is "below zero".
        std::memcpy(out, "0.0", 3);
        return 3;
    }
    double magnitude = std::fabs(value);
    // Outside this range the library's scaling takes more inexact steps, and
    // ours would pass 10^22; NaN fails here too.
    if (!(magnitude >= 1e-8 && magnitude < 1e37)) return 0; // 10^kMinExponent .. 10^(kMaxExponent + 1)

    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    int binaryExponent = int(bits >> 52) - 1023; // normal: the range excludes the others
    uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    int e = binaryExponent - 52;
    // The decimal exponent: floor(binaryExponent * log10 2) is it or one
    // low; a power of ten tells which, and the scaled value below corrects a
    // power that is itself rounded.
    int exponent = (binaryExponent * 78913) >> 18;
    if (size_t(exponent + 1 - kMinExponent) < kTens.size() &&
        magnitude >= kTens[size_t(exponent + 1 - kMinExponent)])
        exponent++;
    uint64_t lead = 0;
    int side = 0;
    for (int attempt = 0;; attempt++) {
        if (attempt == 3 || !scale(m, e, 14 - exponent, lead, side)) return 0;
        if (lead >= kBeyond15)
            exponent++;
        else if (lead < kLeast15)
            exponent--;
        else
            break;
    }
    if (side == 0) return 0;
    if (side > 0) lead++;
    if (lead == kBeyond15) {
        lead = kLeast15;
        exponent++;
    }
    char digits[15];
    putDigits(digits, lead);

    // The library's %g with its '!' flag: 15 significant digits, trailing
    // zeros dropped but one kept after the point, and an exponent of at least
    // two digits outside 1e-4 .. 1e15.
    char *p = out;
    if (value < 0) *p++ = '-';
    if (exponent < -4 || exponent > 14) {
        *p++ = digits[0];
        *p++ = '.';
        p = putFraction(p, digits + 1, 14);
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        int e = exponent < 0 ? -exponent : exponent;
        if (e >= 100) {
            *p++ = char('0' + e / 100);
            e %= 100;
        }
        *p++ = char('0' + e / 10);
        *p++ = char('0' + e % 10);
    } else if (exponent >= 0) {
        p = putSignificant(p, digits, exponent + 1);
        *p++ = '.';
        p = putFraction(p, digits + exponent + 1, 14 - exponent);
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = -1; i > exponent; i--)
            *p++ = '0';
        p = putFraction(p, digits, 15);
    }
    return size_t(p - out);
}

} // namespace pavo::data

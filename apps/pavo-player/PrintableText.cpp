/*
 * Copies text one UTF-8 sequence at a time and writes as plain ASCII escapes whatever could break
 * the line, reorder it or be taken for an escape. decode() answers 0 for a malformed sequence;
 * printableText() then escapes a single byte and tries again at the next, so no input is dropped.
 * No state lasts between calls.
 */
#include "PrintableText.h"

#include <cstdint>
#include <cstdio>

namespace pavo::player {

namespace {

// The length of the well-formed UTF-8 sequence at `at` and its code point, or 0.
size_t decode(std::string_view text, size_t at, uint32_t *code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // The mask leaves the lead byte's payload bits: for length 3 it is 0x7F >> 3 = 0x0F, so 0xE2
    // gives 2.
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    *code = c;
    return length;
}

bool isUnprintable(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const size_t length = decode(text, at, &code);
        if (length == 0) {
            // One byte only, since the next may start a good sequence: E2 41 gives \xe2 and then
            // A.
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            out += escape;
            ++at;
            continue;
        }
        if (code == '\\') {
            // Otherwise a name that spells out \x1b would print the same as one holding that
            // control byte.
            out += "\\\\";
        } else if (code < 0x80 && isUnprintable(code)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(code));
            out += escape;
        } else if (isUnprintable(code)) {
            std::snprintf(escape, sizeof escape, "\\u{%04x}", unsigned(code));
            out += escape;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

} // namespace pavo::player

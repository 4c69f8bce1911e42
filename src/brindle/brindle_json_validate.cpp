// The strict JSON check: one pass over the bytes, a byte per open container.
#include "brindle_json_validate.h"

#include <vector>

namespace {

// Decides whether a byte range holds exactly one strict JSON value, without building anything from
// it. The main loop keeps a state and a stack of open brackets, so deep nesting costs heap bytes
// and not call depth. The scan functions that take the cursor by reference move it past what they
// accept. After a failure its position means nothing, because the whole check ends there.
typedef const unsigned char *cursor;

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

void skip_space(cursor &p, cursor end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
}

// At least one digit is required, which is what refuses "1." and "1e".
bool scan_digits(cursor &p, cursor end) {
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p))
        ++p;
    return true;
}

bool scan_number(cursor &p, cursor end) {
    if (*p == '-') ++p;
    if (p == end) return false;
    // A leading zero ends the integer part. In "01" only the 0 is taken, and the main loop then
    // refuses the 1 as content after a value.
    if (*p == '0') {
        ++p;
    } else if (!scan_digits(p, end)) {
        return false;
    }
    if (p < end && *p == '.') {
        ++p;
        if (!scan_digits(p, end)) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (!scan_digits(p, end)) return false;
    }
    return true;
}

// What follows the word is not looked at here: in "truex" the main loop meets the x where only a
// comma, a closing bracket or the end may stand.
bool scan_literal(cursor &p, cursor end, const char *word, size_t length) {
    if (size_t(end - p) < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (p[i] != (unsigned char)word[i]) return false;
    p += length;
    return true;
}

// Four hexadecimal digits after "\u".
bool scan_hex4(cursor p, cursor end, unsigned *out) {
    // The cursor is a copy, so the caller has to move past the four digits itself.
    if (end - p < 4) return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = p[i];
        unsigned d;
        if (is_digit(c))
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v << 4 | d;
    }
    *out = v;
    return true;
}

// One multi-byte UTF-8 sequence: no overlong forms, no encoded surrogates,
// nothing past U+10FFFF.
bool scan_utf8(cursor &p, cursor end) {
    unsigned char c = *p;
    int more;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so neither
    // may start a sequence.
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        // A lower second byte would encode something below U+0800, which fits in two bytes.
        if (c == 0xE0) lo = 0xA0;
        // ED followed by A0 or more would encode a surrogate.
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return false;
    }
    // The lead byte counts too: E2 82 AC has more = 2 and needs three bytes left.
    if (end - p <= more) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= more; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += more + 1;
    return true;
}

// p is on the opening quote; on success it is past the closing one.
bool scan_string(cursor &p, cursor end) {
    ++p;
    while (p < end) {
        unsigned char c = *p;
        if (c == '"') {
            ++p;
            return true;
        }
        // Control characters may appear in a string only as escapes.
        if (c < 0x20) return false;
        if (c >= 0x80) {
            if (!scan_utf8(p, end)) return false;
            continue;
        }
        ++p;
        if (c != '\\') continue;
        if (p == end) return false;
        switch (*p++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case 'u': {
            unsigned u;
            if (!scan_hex4(p, end, &u)) return false;
            p += 4;
            // A low surrogate is valid only as the second half of a pair, which is consumed below.
            if (u >= 0xDC00 && u <= 0xDFFF) return false;
            if (u >= 0xD800 && u <= 0xDBFF) {
                unsigned low;
                if (end - p < 2 || p[0] != '\\' || p[1] != 'u' || !scan_hex4(p + 2, end, &low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return false;
                p += 6;
            }
            break;
        }
        default: return false;
        }
    }
    return false;
}

bool scan_scalar(cursor &p, cursor end) {
    switch (*p) {
    case '"': return scan_string(p, end);
    case 't': return scan_literal(p, end, "true", 4);
    case 'f': return scan_literal(p, end, "false", 5);
    case 'n': return scan_literal(p, end, "null", 4);
    default: return (*p == '-' || is_digit(*p)) && scan_number(p, end);
    }
}

} // namespace

// The text needs no terminator. Empty or blank input is refused, because the end is then reached
// while a value is still expected.
bool brindle_json_validate(const char *text, size_t length) {
    if (!text) return false;
    cursor p = reinterpret_cast<cursor>(text), end = p + length;
    // A UTF-8 byte order mark is accepted at the very start only.
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
    // The open containers, innermost last: '[' or '{'.
    std::vector<unsigned char> open;
    // For [1,{}] the bracket is pushed, 1 leads to AFTER, the comma back to VALUE, {} to AFTER
    // without a push, and the last bracket empties the stack, so the end is accepted.
    enum { VALUE, KEY, AFTER } state = VALUE;
    for (;;) {
        skip_space(p, end);
        if (p == end) return state == AFTER && open.empty();
        switch (state) {
        case VALUE:
            if (*p == '[' || *p == '{') {
                unsigned char bracket = *p++;
                skip_space(p, end);
                // Only here may a container close without a member. After a comma the state is
                // VALUE or KEY, where a closing bracket fails, so [1,] is refused.
                if (p < end && *p == (bracket == '[' ? ']' : '}')) {
                    ++p;
                    state = AFTER;
                } else {
                    open.push_back(bracket);
                    state = bracket == '[' ? VALUE : KEY;
                }
                break;
            }
            if (!scan_scalar(p, end)) return false;
            state = AFTER;
            break;
        case KEY:
            if (*p != '"' || !scan_string(p, end)) return false;
            skip_space(p, end);
            if (p == end || *p != ':') return false;
            ++p;
            state = VALUE;
            break;
        case AFTER:
            if (open.empty()) return false; // content after the value
            if (*p == ',') {
                ++p;
                state = open.back() == '[' ? VALUE : KEY;
            } else if (*p == (open.back() == '[' ? ']' : '}')) {
                ++p;
                // The state stays AFTER, since the closed container is a finished value of its
                // parent.
                open.pop_back();
            } else {
                return false;
            }
            break;
        }
    }
}

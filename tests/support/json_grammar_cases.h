// JSON texts around each rule of the JSON grammar, each marked valid or not,
// for the tests of every JSON reader. Malformed texts sit beside the valid
// forms closest to them, so a reader that is too lenient and one that is too
// strict both fail. Texts are string views: some hold zero bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pavo::test {

// Holds a fixed table of JSON texts with the verdict a reader should reach on each, and a helper
// that turns a case into readable text for a failure message. The table is built once and handed
// out by reference, so tests share the same cases. Each case views string literals, which live as
// long as the program, so copying a case copies no text and cannot leave it dangling. The verdict
// concerns grammar only, not what value a reader makes of the text.
struct JsonGrammarCase {
    // The rule the case belongs to, printed first in the label. It also tells apart cases whose
    // printed text looks the same.
    const char *group;
    // The length is part of the case. "[1]\0"sv has 4 characters and is invalid; without the sv
    // suffix the view would stop at the zero byte, leave the 3 characters of "[1]" and turn the
    // case into a valid text.
    std::string_view text;
    // True when a reader must accept the whole text, false when it must reject it.
    bool valid;
};

// The static local is built on the first call, and since the function is inline, all source files
// that include it share one vector. The reference stays good for the rest of the tests.
inline const std::vector<JsonGrammarCase> &jsonGrammarCases() {
    using namespace std::string_view_literals;
    static const std::vector<JsonGrammarCase> cases = {
        // Numbers: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, any size.
        {"number", "[0]", true},
        {"number", "[-0]", true},
        {"number", "[-1]", true},
        {"number", "[10]", true},
        {"number", "[0.5]", true},
        {"number", "[-0.0]", true},
        {"number", "[1e5]", true},
        {"number", "[1E+5]", true},
        {"number", "[1.25e-10]", true},
        {"number", "[0e0]", true},
        {"number", "[18446744073709551615]", true},
        {"number", "[-9223372036854775808]", true},
        {"number", "[123456789012345678901234567890]", true},
        {"number", "[-9223372036854775809.5]", true},
        {"number", "[12345678901234567890.125e-3]", true},
        {"number", "[1e400]", true},
        {"number", "[-1e-400]", true},
        {"number", "[-]", false},
        {"number", "[--1]", false},
        {"number", "[- 1]", false},
        {"number", "[+1]", false},
        {"number", "[01]", false},
        {"number", "[-01]", false},
        {"number", "[00]", false},
        {"number", "[1.]", false},
        {"number", "[.5]", false},
        {"number", "[-.5]", false},
        {"number", "[1.e5]", false},
        {"number", "[1e]", false},
        {"number", "[1e+]", false},
        {"number", "[1E-]", false},
        {"number", "[1e5.5]", false},
        {"number", "[1.2.3]", false},
        {"number", "[1ee5]", false},
        {"number", "[0x1F]", false},
        {"number", "[1_000]", false},
        {"number", "[NaN]", false},
        {"number", "[Infinity]", false},
        {"number", "[-Infinity]", false},
        {"number", "[\xD9\xA1]", false}, // an Arabic-Indic digit
        // Escapes: \" \\ \/ \b \f \n \r \t and \uXXXX naming Unicode text.
        {"escape", R"(["\" \\ \/ \b \f \n \r \t"])", true},
        {"escape", R"(["\u0000"])", true},
        {"escape", R"(["\u00e9\u00E9\uFFFF"])", true},
        {"escape", R"(["\uD83D\uDE00"])", true},
        {"escape", R"(["\udbff\udfff"])", true},
        {"escape", R"(["\x00"])", false},
        {"escape", R"(["\a"])", false},
        {"escape", R"(["\'"])", false},
        {"escape", R"(["\0"])", false},
        {"escape", R"(["\ "])", false},
        {"escape", R"(["\U0041"])", false},
        {"escape", R"(["\u12"])", false},
        {"escape", R"(["\u12G4"])", false},
        {"escape", R"(["\"])", false},
        {"escape", R"(["\uD800"])", false},
        {"escape", R"(["\uDC00"])", false},
        {"escape", R"(["\uDE00\uD83D"])", false},
        {"escape", R"(["\uD800\u"])", false},
        {"escape", R"(["\uD800\u1x"])", false},
        {"escape", R"(["\uD800\n"])", false},
        {"escape", R"(["\uD800\uD800"])", false},
        {"escape", R"(["\uD800abc"])", false},
        // Characters: raw below 0x20 never; UTF-8 well formed.
        {"character", "[\"\x7F\"]", true},
        {"character", "[\"caf\xC3\xA9\"]", true},
        {"character", "[\"\xE2\x82\xAC \xEF\xBF\xBF\"]", true},
        {"character", "[\"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"]", true},
        {"character", "[\"a\nb\"]", false},
        {"character", "[\"a\tb\"]", false},
        {"character", "[\"a\rb\"]", false},
        {"character", "[\"\x01\"]", false},
        {"character", "[\"\x1F\"]", false},
        {"character", "[\"\0\"]"sv, false},
        {"character", "[\"\xFF\"]", false},
        {"character", "[\"\x80\"]", false},
        {"character", "[\"\xC0\xAF\"]", false},         // overlong '/'
        {"character", "[\"\xE0\x80\xAF\"]", false},     // overlong '/'
        {"character", "[\"\xED\xA0\x80\"]", false},     // an encoded surrogate
        {"character", "[\"\xF4\x90\x80\x80\"]", false}, // past U+10FFFF
        {"character", "[\"\xC3\"]", false},
        {"character", "[\"\xE2\x82\"]", false},
        {"character", "[\"caf\xE9\"]", false}, // Latin-1
        // Structure.
        {"structure", "[]", true},
        {"structure", "{}", true},
        {"structure", " [ ] ", true},
        {"structure", "[[],{},[[]]]", true},
        {"structure", R"({"a":[1,{"b":null}],"c":"d"})", true},
        {"structure", R"({"a":1,"a":2})", true},
        {"structure", R"({"":0})", true},
        {"structure", " \t\r\n[ 1 , 2 ]\r\n", true},
        {"structure", "\"text\"", true},
        {"structure", "-1.5e3", true},
        {"structure", "true", true},
        {"structure", "false", true},
        {"structure", "null", true},
        {"structure", "\xEF\xBB\xBF{}", true}, // a byte order mark may be ignored
        {"structure", "", false},
        {"structure", " ", false},
        {"structure", "\xEF\xBB\xBF", false},
        {"structure", " \xEF\xBB\xBF{}", false},
        {"structure", "[", false},
        {"structure", "]", false},
        {"structure", "[1,]", false},
        {"structure", "[,1]", false},
        {"structure", "[,]", false},
        {"structure", "[1,,2]", false},
        {"structure", "[1 2]", false},
        {"structure", "[true false]", false},
        {"structure", R"({"id":0,})", false},
        {"structure", "{,}", false},
        {"structure", R"({"a"})", false},
        {"structure", R"({"a" 1})", false},
        {"structure", R"({"a":})", false},
        {"structure", R"({"a"::1})", false},
        {"structure", R"({"a":1 "b":2})", false},
        {"structure", "{1:2}", false},
        {"structure", "{a:1}", false},
        {"structure", "{'a':1}", false},
        {"structure", "['a']", false},
        {"structure", "[1}", false},
        {"structure", R"({"a":1])", false},
        {"structure", "[[]", false},
        {"structure", "tru", false},
        {"structure", "True", false},
        {"structure", "nul", false},
        {"structure", "[nulll]", false},
        {"structure", "/*c*/[1]", false},
        {"structure", "[\f]", false},
        {"structure", "[\v1]", false},
        {"structure", "\xC2\xA0[1]", false}, // a no-break space is no white space
        {"structure", "[\"abc]", false},
        // Content after the value.
        {"trailing", "[1]\n", true},
        {"trailing", "[1] x", false},
        {"trailing", "[1]]", false},
        {"trailing", "{}}", false},
        {"trailing", "[1][2]", false},
        {"trailing", "[1],", false},
        {"trailing", "1 2", false},
        {"trailing", "null null", false},
        {"trailing", R"("a""b")", false},
        {"trailing", "[1]//c", false},
        {"trailing", "[1]\0"sv, false},
    };
    return cases;
}

// The case for a failure message, bytes outside printable ASCII as \xNN.
inline std::string jsonCaseLabel(const JsonGrammarCase &c) {
    // Starting from a std::string makes each + a concatenation, as two plain char pointers cannot
    // be added. The first case comes out as "number valid: [0]".
    std::string out = std::string(c.group) + " " + (c.valid ? "valid" : "invalid") + ": ";
    // Reading the bytes as unsigned char matters where char is signed: 0xE9 would otherwise be
    // negative and give a negative index into the digits below. The loop follows the view's
    // length, so zero bytes are shown rather than ending the label.
    for (unsigned char ch : c.text) {
        // Copies 0x20 to 0x7E unchanged, backslashes included. A backslash, x and two digits
        // written out in the text therefore print just like an escaped byte: the zero byte case
        // and the escape case with \x00 both show ["\x00"], and only the group name separates
        // them.
        if (ch >= 0x20 && ch < 0x7F) {
            out += char(ch);
        } else {
            const char *digits = "0123456789ABCDEF";
            out += "\\x";
            // The high four bits give the first digit and the low four the second: 0xE9 picks
            // entries 14 and 9, giving \xE9. Both digits are written even for small values, so
            // 0x01 shows as \x01.
            out += digits[ch >> 4];
            out += digits[ch & 15];
        }
    }
    return out;
}

} // namespace pavo::test

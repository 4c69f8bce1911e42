// Project texts as the player prints them: one line that shows what the
// text holds, whatever bytes it has.
#include "PrintableText.h"

#include <gtest/gtest.h>

namespace printable_text_test {

using pavo::player::printableText;

TEST(PrintableText, ControlsDirectionMarksAndBadBytesAreEscaped) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"Alpha Again", "Alpha Again"},
        {"Café ☕ 日本 😀", "Café ☕ 日本 😀"},
        {"a\nListening on 127.0.0.1:1", "a\\x0aListening on 127.0.0.1:1"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"cr\rtab\tnul\0del\x7f"s, "cr\\x0dtab\\x09nul\\x00del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\u{009b}31m"},
        {"rtl \xe2\x80\xae"
         "gpj.exe",
         "rtl \\u{202e}gpj.exe"},
        {"line\xe2\x80\xa8sep", "line\\u{2028}sep"},
        {"bad \xff\xfe", "bad \\xff\\xfe"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe6\x97", "cut \\xe6\\x97"},
    };
    for (const auto &[text, printed] : cases)
        EXPECT_EQ(printableText(text), printed) << printed;
}

} // namespace printable_text_test

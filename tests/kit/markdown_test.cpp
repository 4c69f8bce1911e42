/*
 * Converts short Markdown texts to HTML and looks for the expected fragments. Searching for a part
 * of the output leaves the markup around it free to change.
 */
#include "kit/PAVOHoedown.h"

#include <gtest/gtest.h>

namespace {

std::string html(const char *markdown) {
    return PAVOHoedown::HTMLStringWithMarkdown(NSString::fromUTF8(markdown).get())->utf8();
}

bool contains(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

TEST(Markdown, RawHTMLShowsAsText) {
    std::string out = html("Hello <b>there</b> & \"you\"");
    EXPECT_FALSE(contains(out, "<b>")) << out;
    EXPECT_TRUE(contains(out, "&lt;b&gt;there&lt;/b&gt;")) << out;
    EXPECT_TRUE(contains(out, "&amp;")) << out;
}

TEST(Markdown, NonASCIIBecomesEntities) {
    std::string out = html("caf\u00e9 \U0001F600");
    // U+00E9 is 233 and U+1F600 is 128512: each character becomes one decimal entity, not one for
    // each UTF-8 byte.
    EXPECT_TRUE(contains(out, "&#233;")) << out;
    EXPECT_TRUE(contains(out, "&#128512;")) << out;
    // Read as unsigned, since a signed char above 0x7F would be negative and pass the comparison.
    for (unsigned char c : out)
        EXPECT_LT(c, 0x80);
}

TEST(Markdown, ExtensionsThatAreOn) {
    struct Case {
        const char *markdown, *expected;
    } cases[] = {
        {"# Title", "<h1>Title</h1>"},
        {"*em* and **strong**", "<em>em</em> and <strong>strong</strong>"},
        {"~~gone~~", "<del>gone</del>"},
        {"_under_", "<u>under</u>"},
        {"| a | b |\n|---|---|\n| 1 | 2 |", "<table>"},
        {"```\ncode\n```", "<pre><code>code\n</code></pre>"},
        {"see https://example.com now", "<a href=\"https://example.com\">"},
        {"$x+y$", "<x-equation>x+y</x-equation>"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(contains(html(c.markdown), c.expected)) << c.markdown << " -> " << html(c.markdown);
}

TEST(Markdown, EmptyAndRepeatedConversions) {
    EXPECT_EQ(html(""), "");
    // Null input must still give a string object, because the result is dereferenced at once.
    EXPECT_EQ(PAVOHoedown::HTMLStringWithMarkdown(nullptr)->utf8(), "");
    // Converting the same text twice shows that no state carries over between conversions.
    EXPECT_EQ(html("- a\n- b\n"), html("- a\n- b\n"));
}

} // namespace

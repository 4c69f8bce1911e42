// The HTML importer: the text a subset of HTML reads as, the attributes its
// tags and styles give, and what it never does (run scripts, fetch images).
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/NSAttributedStringHTML.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"

#include <gtest/gtest.h>

#include <string>

namespace html_import_test {

std::string textOf(const char *html) {
    Ref<NSAttributedString> s = pavo::uikit::attributedStringFromHTML(html);
    return s ? s->string()->utf8() : "<nil>";
}

// White space collapses, blocks and breaks make lines, references decode,
// script, style and head content is dropped, images leave nothing.
TEST(HTMLImport, TextOfTheMarkup) {
    struct Case {
        const char *html, *text;
    } cases[] = {
        {"plain   text\n here", "plain text here"},
        {"<p>one</p><p>two</p>", "one\ntwo"},
        {"a<br>b<br/>c", "a\nb\nc"},
        {"&lt;tag&gt; &amp; &quot;q&quot; &#65;&#x42; &nbsp;x &unknown; & alone",
         "<tag> & \"q\" AB \xC2\xA0x &unknown; & alone"},
        {"<ul><li>first</li><li>second</li></ul><ol><li>one</li><li>two</li></ol>",
         "\xE2\x80\xA2 first\n\xE2\x80\xA2 second\n1. one\n2. two"},
        {"<head><title>T</title></head><script>alert('<b>x</b>')</script><style>p{}</style>shown", "shown"},
        {"<img src=\"http://127.0.0.1:9/never.png\">pic<img src='x'/>", "pic"},
        {"<pre>  keep\n  this</pre>", "  keep\n  this"},
        {"<!-- hidden -->seen<unknown attr=1>kept</unknown>", "seenkept"},
        {"<b>unclosed <i>nested", "unclosed nested"},
        {"a < b and c>d", "a < b and c>d"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(textOf(c.html), c.text) << c.html;
}

namespace {
Ref<NSObject> attr(NSAttributedString *s, NSString *name, const std::string &word) {
    std::string text = s->string()->utf8();
    size_t at = text.find(word);
    EXPECT_NE(at, std::string::npos) << word;
    // The texts here are ASCII, so byte and UTF-16 offsets agree.
    return s->attribute_atIndex_effectiveRange(name, at == std::string::npos ? 0 : at, nullptr);
}
UIFont *fontOf(const Ref<NSObject> &v) {
    return dynamic_cast<UIFont *>(v.get());
}
} // namespace

// Tags and styles become fonts, colours and lines; the span the text controls write is read whole.
TEST(HTMLImport, TagsAndStylesBecomeAttributes) {
    Ref<NSAttributedString> s = pavo::uikit::attributedStringFromHTML(
        "<span style=\"font-family: -apple-system; font-size: 20.000000; color: rgb(255,0,0); text-align: "
        "right;\">"
        "base <b>bold</b> <i>slant</i> <u>under</u> <del>gone</del> <a href=\"x\">link</a> <code>mono</code> "
        "<span style=\"color: #00ff00; font-size: 10px; font-weight: bold\">small</span> "
        "<font color=\"blue\">aged</font></span><h1>Head</h1>");
    ASSERT_TRUE(s);
    Ref<NSObject> base = attr(s, NSFontAttributeName, "base");
    ASSERT_TRUE(fontOf(base));
    EXPECT_EQ(fontOf(base)->pointSize(), 20);
    EXPECT_TRUE(attr(s, NSForegroundColorAttributeName, "base")
                    ->isEqual(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)));
    EXPECT_TRUE(fontOf(attr(s, NSFontAttributeName, "bold"))->isEqual(UIFont::boldSystemFontOfSize(20)));
    EXPECT_TRUE(fontOf(attr(s, NSFontAttributeName, "slant"))->isEqual(UIFont::italicSystemFontOfSize(20)));
    EXPECT_TRUE(attr(s, NSUnderlineStyleAttributeName, "under"));
    EXPECT_TRUE(attr(s, NSStrikethroughStyleAttributeName, "gone"));
    EXPECT_TRUE(attr(s, NSUnderlineStyleAttributeName, "link"));
    EXPECT_FALSE(attr(s, NSUnderlineStyleAttributeName, "base"));
    EXPECT_NE(fontOf(attr(s, NSFontAttributeName, "mono"))->familyName()->utf8().find("Mono"),
              std::string::npos);
    EXPECT_TRUE(fontOf(attr(s, NSFontAttributeName, "small"))->isEqual(UIFont::boldSystemFontOfSize(10)));
    EXPECT_TRUE(attr(s, NSForegroundColorAttributeName, "small")
                    ->isEqual(UIColor::colorWithRed_green_blue_alpha(0, 1, 0, 1)));
    EXPECT_TRUE(attr(s, NSForegroundColorAttributeName, "aged")
                    ->isEqual(UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1)));
    // The heading sits outside the span: twice the default size, bold, black.
    EXPECT_TRUE(fontOf(attr(s, NSFontAttributeName, "Head"))->isEqual(UIFont::boldSystemFontOfSize(24)));
    auto *style = dynamic_cast<NSParagraphStyle *>(attr(s, NSParagraphStyleAttributeName, "Head").get());
    ASSERT_TRUE(style);
    EXPECT_EQ(style->alignment(), NSTextAlignmentRight); // the first paragraph's alignment holds throughout
}

// Deep nesting and oversized input are bounded.
TEST(HTMLImport, LimitsHold) {
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<span>";
    deep += "x";
    EXPECT_EQ(textOf(deep.c_str()), "x");
    EXPECT_FALSE(pavo::uikit::attributedStringFromHTML(std::string((4u << 20) + 1, 'a')));
}

// Bytes that are not UTF-8 are no HTML text: the importer gives nothing.
TEST(HTMLImport, TextThatIsNotUTF8GivesNothing) {
    for (std::string bytes : {std::string("amp;\x01#<table>< Ttr\x83"), std::string("<b>\xC3</b>"),
                              std::string("\xED\xA0\x80"), std::string("ok\0<i>\xFF</i>", 12)})
        EXPECT_FALSE(pavo::uikit::attributedStringFromHTML(bytes)) << bytes;
    EXPECT_EQ(textOf("caf\xC3\xA9 &amp; \xF0\x9F\x99\x82"), "caf\xC3\xA9 & \xF0\x9F\x99\x82");
}

// Sizes that grow with nesting (headings, font sizes, em) stay within the
// importer's range, so no run asks the text drawing for an absurd font.
TEST(HTMLImport, NestedSizesStayBounded) {
    for (const char *open :
         {"<h1>", "<font size=7>", "<span style=\"font-size: 3em\">", "<span style=\"font-size: 0.01em\">"}) {
        std::string deep;
        for (int i = 0; i < 250; ++i)
            deep += open;
        deep += "x";
        Ref<NSAttributedString> s = pavo::uikit::attributedStringFromHTML(deep);
        ASSERT_TRUE(s) << open;
        Ref<NSObject> value = s->attribute_atIndex_effectiveRange(NSFontAttributeName, 0, nullptr);
        auto *font = dynamic_cast<UIFont *>(value.get());
        ASSERT_TRUE(font) << open;
        EXPECT_LE(font->pointSize(), 1000) << open;
        EXPECT_GE(font->pointSize(), 1) << open;
    }
}

} // namespace html_import_test

// Text laid out and drawn with Pango: sizes that follow the font size,
// breaking in a width, truncation, alignment, colours, and drawing that
// follows the context (UIKit contexts upright, bitmap contexts mirrored, CTM,
// alpha).
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/PangoText.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace pavo::graphics;

TextBlock block(const std::string &text, double size = 12, TextParagraph paragraph = {}) {
    TextBlock b;
    b.text = text;
    TextRun run;
    run.length = text.size();
    run.font.family = "DejaVu Sans";
    run.font.pointSize = size;
    b.runs.push_back(run);
    b.paragraph = paragraph;
    return b;
}

struct Ink {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1; // inclusive pixel bounds
    unsigned maxAlpha = 0;
    bool any() const { return right >= 0; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Where an image has any coverage (rows top first).
Ink inkOf(const CGImageRef &image) {
    Ink ink;
    for (size_t y = 0; y < CGImageGetHeight(image); ++y)
        for (size_t x = 0; x < CGImageGetWidth(image); ++x) {
            unsigned a = pixelAt(image, x, y) >> 24;
            if (a < 40) continue;
            ink.maxAlpha = std::max(ink.maxAlpha, a);
            ink.left = std::min(ink.left, int(x)), ink.right = std::max(ink.right, int(x));
            ink.top = std::min(ink.top, int(y)), ink.bottom = std::max(ink.bottom, int(y));
        }
    return ink;
}

// Coverage of the top and the bottom half of the ink.
std::pair<long, long> halves(const CGImageRef &image, const Ink &ink) {
    long top = 0, bottom = 0;
    int middle = (ink.top + ink.bottom) / 2;
    for (int y = ink.top; y <= ink.bottom; ++y)
        for (int x = ink.left; x <= ink.right; ++x)
            (y <= middle ? top : bottom) += pixelAt(image, x, y) >> 24;
    return {top, bottom};
}

CGContextRef transparentBitmap(size_t w, size_t h) {
    return CGBitmapContextCreate(nullptr, w, h, 8, 0, CGColorSpaceCreateDeviceRGB(),
                                 kCGImageAlphaPremultipliedFirst);
}

TEST(TextLayout, SizeFollowsTextAndFontSize) {
    CGSize small = measureText(block("Hello world", 12)), large = measureText(block("Hello world", 24));
    EXPECT_GT(small.width, 40);
    EXPECT_GT(small.height, 12);
    EXPECT_LT(small.height, 18);
    EXPECT_NEAR(large.width / small.width, 2, 0.05);
    EXPECT_NEAR(large.height / small.height, 2, 0.05);
    EXPECT_GT(measureText(block("Hello world!")).width, small.width);
    // No text is no width but still one line's height; a line feed starts another line.
    CGSize empty = measureText(block(""));
    EXPECT_EQ(empty.width, 0);
    EXPECT_NEAR(measureText(block("a\nb")).height, 2 * small.height, 1);
    // Bytes that are not UTF-8 are measured as replacement characters, not refused.
    EXPECT_GT(measureText(block("ab\xff\xfe")).width, measureText(block("ab")).width);
}

TEST(TextLayout, BreaksInAWidthAndTruncates) {
    std::string text = "The quick brown fox jumps over the lazy dog again and again";
    CGSize line = measureText(block(text));
    struct Case {
        TextBreak mode;
        bool oneLine;
    } cases[] = {{TextBreak::wordWrap, false},
                 {TextBreak::charWrap, false},
                 {TextBreak::truncateTail, true},
                 {TextBreak::truncateHead, true},
                 {TextBreak::truncateMiddle, true}};
    for (const Case &c : cases) {
        TextParagraph p;
        p.lineBreak = c.mode;
        CGSize s = measureText(block(text, 12, p), TextBox{100, std::nullopt});
        EXPECT_LE(s.width, 100.01) << int(c.mode);
        if (c.oneLine)
            EXPECT_NEAR(s.height, line.height, 0.5) << int(c.mode);
        else
            EXPECT_GT(s.height, 3 * line.height) << int(c.mode);
    }
    // Clipping keeps the line whole; the box's height keeps whole lines only.
    TextParagraph clip;
    clip.lineBreak = TextBreak::clip;
    EXPECT_NEAR(measureText(block(text, 12, clip), TextBox{100, std::nullopt}).width, line.width, 0.01);
    CGSize twoLines = measureText(block(text), TextBox{100, line.height * 2.5});
    EXPECT_NEAR(twoLines.height, 2 * line.height, 0.5);
    // A word longer than the width is broken rather than overflowing.
    CGSize longWord = measureText(block("Supercalifragilisticexpialidocious"), TextBox{60, std::nullopt});
    EXPECT_LE(longWord.width, 60.01);
}

TEST(TextLayout, AlignmentPlacesLinesInTheWidth) {
    struct Case {
        TextAlignment alignment;
        double centre; // expected centre of the ink, fraction of the width
    } cases[] = {{TextAlignment::left, 0.1},
                 {TextAlignment::center, 0.5},
                 {TextAlignment::right, 0.9},
                 {TextAlignment::natural, 0.1}};
    // Wrapped and clipped lines alike.
    for (TextBreak mode : {TextBreak::wordWrap, TextBreak::clip})
        for (const Case &c : cases) {
            CGContextRef ctx = createImageContext({300, 40}, false, 1);
            ASSERT_TRUE(ctx);
            TextParagraph p;
            p.alignment = c.alignment;
            p.lineBreak = mode;
            drawText(ctx, block("Wide", 20, p), {0, 0}, TextBox{300, 40});
            Ink ink = inkOf(CGBitmapContextCreateImage(ctx));
            ASSERT_TRUE(ink.any());
            EXPECT_NEAR((ink.left + ink.right) / 2.0 / 300, c.centre, 0.1)
                << int(c.alignment) << " " << int(mode);
        }
}

TEST(TextLayout, UIKitContextsDrawUprightAndBitmapContextsMirrored) {
    // "T": its bar makes the upper half darker when the text is upright.
    CGContextRef flipped = createImageContext({40, 40}, false, 2);
    drawText(flipped, block("T", 24), {4, 4});
    CGImageRef upright = CGBitmapContextCreateImage(flipped);
    Ink a = inkOf(upright);
    ASSERT_TRUE(a.any());
    auto [topA, bottomA] = halves(upright, a);
    EXPECT_GT(topA, bottomA);
    // The scale 2 context draws at twice the pixels: the ink starts near (8, 8).
    EXPECT_GE(a.top, 8);
    EXPECT_LT(a.top, 24);

    CGContextRef bitmap = transparentBitmap(40, 40);
    drawText(bitmap, block("T", 24), {4, 4});
    CGImageRef mirrored = CGBitmapContextCreateImage(bitmap);
    Ink b = inkOf(mirrored);
    ASSERT_TRUE(b.any());
    auto [topB, bottomB] = halves(mirrored, b);
    EXPECT_LT(topB, bottomB);
    // y up from the bottom row: the ink lies in the lower part of the picture.
    EXPECT_GT(b.bottom, 20);
}

TEST(TextLayout, DrawingFollowsCTMColoursAndAlpha) {
    CGContextRef plain = createImageContext({120, 30}, false, 1);
    drawText(plain, block("Moved", 16), {0, 0});
    Ink base = inkOf(CGBitmapContextCreateImage(plain));

    CGContextRef moved = createImageContext({120, 30}, false, 1);
    CGContextTranslateCTM(moved, 50, 5);
    drawText(moved, block("Moved", 16), {0, 0});
    Ink shifted = inkOf(CGBitmapContextCreateImage(moved));
    EXPECT_EQ(shifted.left - base.left, 50);
    EXPECT_EQ(shifted.top - base.top, 5);

    // Foreground and background colours of a run; the context's alpha on top.
    TextBlock red = block("Red", 20);
    red.runs[0].foreground = CGColorComponents{kCGColorSpaceModelRGB, 4, {1, 0, 0, 1}};
    CGContextRef ctx = createImageContext({60, 30}, false, 1);
    drawText(ctx, red, {0, 0});
    CGImageRef image = CGBitmapContextCreateImage(ctx);
    Ink ink = inkOf(image);
    ASSERT_TRUE(ink.any());
    EXPECT_EQ(ink.maxAlpha, 255u);
    bool sawRed = false;
    for (int y = ink.top; y <= ink.bottom; ++y)
        for (int x = ink.left; x <= ink.right; ++x) {
            uint32_t p = pixelAt(image, x, y);
            EXPECT_EQ(p & 0xFFFF, 0u) << "no green or blue in red text";
            sawRed |= p == 0xFFFF0000u;
        }
    EXPECT_TRUE(sawRed);

    TextBlock backed = block("  ", 20);
    backed.runs[0].background = CGColorComponents{kCGColorSpaceModelMonochrome, 2, {0, 1}};
    CGContextRef faded = createImageContext({60, 30}, false, 1);
    CGContextSetAlpha(faded, 0.5);
    drawText(faded, backed, {0, 0});
    Ink fill = inkOf(CGBitmapContextCreateImage(faded));
    ASSERT_TRUE(fill.any());
    EXPECT_NEAR(int(fill.maxAlpha), 128, 2);
    EXPECT_EQ(fill.left, 0);
    EXPECT_EQ(fill.top, 0);
}

TEST(TextLayout, MetricsComeFromTheFace) {
    TextFont font = block("x", 20).runs[0].font;
    font.file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    FontMetrics m = fontMetrics(font);
    // DejaVu Sans: ascender 0.928 em, descender -0.236 em, cap height 0.729 em, x-height 0.547 em.
    EXPECT_NEAR(m.ascender, 18.56, 0.2);
    EXPECT_NEAR(m.descender, -4.72, 0.2);
    EXPECT_NEAR(m.capHeight, 14.58, 0.3);
    EXPECT_NEAR(m.xHeight, 10.94, 0.3);
    EXPECT_GE(m.leading, 0);
    EXPECT_NEAR(m.lineHeight(), m.ascender - m.descender + m.leading, 1e-9);
    // No readable face: estimates that still scale with the size.
    font.file = "/nonexistent/font.ttf";
    FontMetrics guess = fontMetrics(font);
    EXPECT_GT(guess.ascender, 0);
    EXPECT_LT(guess.descender, 0);
    EXPECT_NEAR(guess.ascender - guess.descender, 20, 0.5);
}

} // namespace

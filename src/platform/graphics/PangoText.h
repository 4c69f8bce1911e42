// Text layout and drawing with Pango over the shared fontconfig
// configuration (CoreText.h). Callers describe the text as UTF-8 with runs of
// attributes; sizes are points, and a point is one user-space unit of the
// context drawn into, so text follows the context's CTM like any other
// drawing. Layout is in a y-down space with the origin at the top-left of the
// first line; drawn into a y-up context (a bitmap context) it comes out
// mirrored, as the platform's string drawing does outside UIKit contexts.
//
// Glyph positions and metrics are not hinted or rounded, so a size measured
// once holds at every scale the text is later drawn at.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/CGContext.h"

#include <optional>
#include <string>
#include <vector>

namespace pavo::graphics {

// One face at a size, named as fontconfig names it.
struct TextFont {
    std::string family; // empty: fontconfig's "sans-serif"
    int weight = 80;    // FC_WEIGHT_*
    int slant = 0;      // FC_SLANT_*
    double pointSize = 12;
    std::string file; // the face's file, for metrics; may be empty
    int index = 0;    // the face's index in the file
};

// Metrics of a face at its size, in points: ascender above the baseline
// (positive), descender below it (negative), leading the line gap.
struct FontMetrics {
    double ascender = 0, descender = 0, leading = 0, capHeight = 0, xHeight = 0;
    double lineHeight() const { return ascender - descender + leading; }
};
// From the face's file (hhea, then OS/2 heights, else the 'H' and 'x'
// outlines); estimated from the size when the file cannot be read.
FontMetrics fontMetrics(const TextFont &font);

struct TextRun {
    size_t start = 0, length = 0; // UTF-8 bytes of the text
    TextFont font;
    std::optional<CGColorComponents> foreground; // none: black
    std::optional<CGColorComponents> background; // none: nothing behind
    double kern = 0;                             // extra space after each character, points
    int underline = 0, strikethrough = 0;        // the platform's NSUnderlineStyle numbers; 0 none
};

enum class TextAlignment { left, center, right, justified, natural };
enum class TextBreak { wordWrap, charWrap, clip, truncateHead, truncateTail, truncateMiddle };

struct TextParagraph {
    TextAlignment alignment = TextAlignment::natural;
    TextBreak lineBreak = TextBreak::wordWrap;
    double lineSpacing = 0;         // extra space between lines, points
    double firstLineHeadIndent = 0; // points
    double lineHeightMultiple = 0;  // 0: the font's own line height
};

struct TextBlock {
    std::string text;          // UTF-8
    std::vector<TextRun> runs; // in order; bytes outside every run use the first run's font
    TextParagraph paragraph;
};

struct TextBox {
    // Lines break in this width; none: only at line feeds.
    std::optional<double> width;
    // Lines below this height are left out (truncating modes ellipsise the
    // last line that fits); none: every line.
    std::optional<double> height;
};

// The size of the laid-out text (the widest line, the lines' height).
CGSize measureText(const TextBlock &block, const TextBox &box = {});
// The baseline of the first line below the top of the layout.
double firstBaseline(const TextBlock &block, const TextBox &box = {});
// Draws the layout with its top-left corner at origin; a box with a height
// also clips to it. Honours the context's CTM, clip, alpha, blend mode and
// shadow.
void drawText(const CGContextRef &context, const TextBlock &block, CGPoint origin, const TextBox &box = {});

} // namespace pavo::graphics

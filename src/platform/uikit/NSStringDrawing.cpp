/*
 * Turns strings and their attribute dictionaries into a TextBlock and has the Pango text layer
 * measure or draw it. blockOf builds the block from a plain or attributed string, using runOf for
 * the character attributes and paragraphOf for the paragraph style; boundingRect, drawAt and
 * drawIn then pass it on. The methods are static functions that take the receiver first, and
 * addMethod wraps those that have a selector so that an NSInvocation can call them. Registration
 * happens once, at start-up or on an earlier call of installStringDrawing.
 */
#include "platform/uikit/NSStringDrawing.h"

#include "platform/foundation/NSNumber.h"
#include "platform/graphics/PangoText.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"

#include <cmath>
#include <mutex>
#include <tuple>

// The keys are leaked so that these plain pointers stay valid until the process ends.
NSString *const NSFontAttributeName = "NSFont"_ns.leak();
NSString *const NSForegroundColorAttributeName = "NSColor"_ns.leak();
NSString *const NSBackgroundColorAttributeName = "NSBackgroundColor"_ns.leak();
NSString *const NSParagraphStyleAttributeName = "NSParagraphStyle"_ns.leak();
NSString *const NSKernAttributeName = "NSKern"_ns.leak();
NSString *const NSUnderlineStyleAttributeName = "NSUnderline"_ns.leak();
NSString *const NSStrikethroughStyleAttributeName = "NSStrikethrough"_ns.leak();
NSString *const NSUnderlineColorAttributeName = "NSUnderlineColor"_ns.leak();
NSString *const NSStrikethroughColorAttributeName = "NSStrikethroughColor"_ns.leak();

namespace {

using namespace pavo::graphics;

// Widths and heights at or above this are "no limit" (callers pass
// CGFLOAT_MAX or large round numbers for that).
constexpr double kUnbounded = 1e7;

const TextFont &defaultFont() {
    // Built on first use, not at start-up, and then kept for runs without a font.
    static const TextFont font = UIFont::systemFontOfSize(12)->textFont();
    return font;
}

template <class T> T *valueOf(NSDictionary *attributes, NSString *key) {
    // Null for a null dictionary and, through the dynamic_cast, for a value of another class, so
    // callers test one pointer and otherwise keep their default.
    return attributes ? dynamic_cast<T *>(attributes->objectForKey(key)) : nullptr;
}

// start and length count bytes of the block's UTF-8 text, not characters of the NSString. Missing
// attributes leave the run's own defaults in place; only the font has a default supplied here.
TextRun runOf(NSDictionary *attributes, size_t start, size_t length) {
    TextRun run;
    run.start = start;
    run.length = length;
    UIFont *font = valueOf<UIFont>(attributes, NSFontAttributeName);
    run.font = font ? font->textFont() : defaultFont();
    if (UIColor *c = valueOf<UIColor>(attributes, NSForegroundColorAttributeName))
        run.foreground = c->CGColor();
    if (UIColor *c = valueOf<UIColor>(attributes, NSBackgroundColorAttributeName))
        run.background = c->CGColor();
    if (NSNumber *n = valueOf<NSNumber>(attributes, NSKernAttributeName)) run.kern = n->doubleValue();
    if (NSNumber *n = valueOf<NSNumber>(attributes, NSUnderlineStyleAttributeName))
        run.underline = int(n->integerValue());
    if (NSNumber *n = valueOf<NSNumber>(attributes, NSStrikethroughStyleAttributeName))
        run.strikethrough = int(n->integerValue());
    return run;
}

TextParagraph paragraphOf(NSDictionary *attributes) {
    TextParagraph p;
    NSParagraphStyle *style = valueOf<NSParagraphStyle>(attributes, NSParagraphStyleAttributeName);
    if (!style) return p;
    switch (style->alignment()) {
    case NSTextAlignmentLeft: p.alignment = TextAlignment::left; break;
    case NSTextAlignmentCenter: p.alignment = TextAlignment::center; break;
    case NSTextAlignmentRight: p.alignment = TextAlignment::right; break;
    case NSTextAlignmentJustified: p.alignment = TextAlignment::justified; break;
    // Setters and archives can put any number in the enum, so unknown ones have to land somewhere:
    // here on natural, below on word wrapping.
    default: p.alignment = TextAlignment::natural; break;
    }
    switch (style->lineBreakMode()) {
    case NSLineBreakByCharWrapping: p.lineBreak = TextBreak::charWrap; break;
    case NSLineBreakByClipping: p.lineBreak = TextBreak::clip; break;
    case NSLineBreakByTruncatingHead: p.lineBreak = TextBreak::truncateHead; break;
    case NSLineBreakByTruncatingTail: p.lineBreak = TextBreak::truncateTail; break;
    case NSLineBreakByTruncatingMiddle: p.lineBreak = TextBreak::truncateMiddle; break;
    default: p.lineBreak = TextBreak::wordWrap; break;
    }
    p.lineSpacing = style->lineSpacing();
    p.firstLineHeadIndent = style->firstLineHeadIndent();
    p.lineHeightMultiple = style->lineHeightMultiple();
    return p;
}

TextBlock blockOf(const NSString *text, NSDictionary *attributes) {
    TextBlock block;
    block.text = text ? text->utf8() : std::string();
    // Exactly one run, even for null or empty text; sizeWithFont relies on that when it takes
    // runs.front().
    block.runs.push_back(runOf(attributes, 0, block.text.size()));
    block.paragraph = paragraphOf(attributes);
    return block;
}

TextBlock blockOf(const NSAttributedString *text) {
    TextBlock block;
    if (!text) return block;
    NSString *string = text->string();
    NSUInteger length = text->length();
    if (length == 0) {
        // Adds a run by hand, so that an empty string still carries a font.
        block.runs.push_back(runOf(nullptr, 0, 0));
        return block;
    }
    text->enumerateAttributesInRange_options_usingBlock(
        NSRange{0, length}, 0, [&](NSDictionary *attributes, NSRange range, BOOL *) {
            std::string part = string->substringWithRange(range)->utf8();
            // range counts NSString units while runs count UTF-8 bytes, so the start is the size
            // of the text gathered so far and must be taken before part is appended. For a
            // precomposed "é" followed by "ab" in another font, the ranges {0, 1} and {1, 2}
            // become runs at 0 and 2, each 2 bytes long.
            block.runs.push_back(runOf(attributes, block.text.size(), part.size()));
            if (range.location == 0) block.paragraph = paragraphOf(attributes);
            block.text += part;
        });
    return block;
}

std::optional<double> limit(double v) {
    // A width of 200 with a height of CGFLOAT_MAX gives 200 and no limit; -5 gives 0. NaN and both
    // infinities also mean no limit.
    if (!std::isfinite(v) || v >= kUnbounded) return std::nullopt;
    return std::max(0.0, v);
}

TextBox boxOf(CGSize size) {
    return TextBox{limit(size.width), limit(size.height)};
}

CGRect boundingRect(const TextBlock &block, CGSize size, NSStringDrawingOptions options) {
    if (options & NSStringDrawingUsesLineFragmentOrigin) {
        CGSize s = measureText(block, boxOf(size));
        return CGRect{{0, 0}, s};
    }
    // One line with its origin on the baseline, as the platform measures without line fragments.
    CGSize s = measureText(block);
    // size plays no part here. With a first baseline 12 below the top and a height of 15, the rect
    // runs from y = -12 to y = 3.
    return CGRect{{0, -firstBaseline(block)}, s};
}

void drawAt(const TextBlock &block, CGPoint point, const CGContextRef &context) {
    // No box is passed, so no width or height limit applies.
    if (context) drawText(context, block, point);
}

void drawIn(const TextBlock &block, CGRect rect, const CGContextRef &context) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative sizes; limit would
    // turn a NaN into no limit.
    if (!context || !(rect.size.width > 0) || !(rect.size.height > 0)) return;
    drawText(context, block, rect.origin, boxOf(rect.size));
}

// A C++ function as a method of an existing class, taking the receiver first.
template <class R, class Self, class... A>
void addMethod(Class cls, const char *selector, R (*fn)(const Self *, A...)) {
    SEL sel(selector);
    // The record holds the selector, type information made from R and A, and a closure that calls
    // fn. The null tuple pointer only carries the argument types.
    pavo::objc::addMethodRecord(
        cls, {sel, pavo::objc::methodTypes<R>((std::tuple<A...> *)nullptr),
              [fn, sel](NSObject *self, NSInvocation &inv) {
                  // A receiver of another class is reported before any argument is read.
                  auto *receiver = dynamic_cast<const Self *>(self);
                  if (!receiver) pavo::objc::raiseWrongReceiver(sel, Self::kClassName, self);
                  auto args =
                      pavo::objc::argumentsFrom<std::tuple<A...>, 0>(inv, std::index_sequence_for<A...>());
                  // setReturnValue needs a value, so a void fn gets a branch of its own, chosen at
                  // compile time.
                  if constexpr (std::is_void_v<R>)
                      std::apply([&](auto &&...a) { fn(receiver, a...); }, args);
                  else
                      inv.setReturnValue(std::apply([&](auto &&...a) { return fn(receiver, a...); }, args));
              }});
}

void addDrawingMethods() {
    using S = NSString_UIKit;
    using A = NSAttributedString_UIKit;
    // Each selector needs as many colons as its function has parameters after self:
    // drawAtPoint:withAttributes: has two, for the point and the dictionary.
    addMethod(NSString::class_(), "sizeWithAttributes:", &S::sizeWithAttributes);
    addMethod(NSString::class_(), "sizeWithFont:", &S::sizeWithFont);
    addMethod(NSString::class_(), "drawAtPoint:withAttributes:", &S::drawAtPoint_withAttributes);
    addMethod(NSString::class_(), "drawInRect:withAttributes:", &S::drawInRect_withAttributes);
    addMethod(NSString::class_(), "boundingRectWithSize:options:attributes:context:",
              &S::boundingRectWithSize_options_attributes_context);
    addMethod(NSAttributedString::class_(), "size", &A::size);
    addMethod(NSAttributedString::class_(), "drawAtPoint:", &A::drawAtPoint);
    addMethod(NSAttributedString::class_(), "drawInRect:", &A::drawInRect);
    addMethod(NSAttributedString::class_(),
              "boundingRectWithSize:options:context:", &A::boundingRectWithSize_options_context);
}

// Only the initialiser matters: it runs the installation during static initialisation. Nothing
// reads the value, hence maybe_unused.
[[maybe_unused]] const bool g_installed = [] {
    pavo::uikit::installStringDrawing();
    return true;
}();

} // namespace

void pavo::uikit::installStringDrawing() {
    // A once_flag is constant-initialised, so it is ready even when another file's initialiser
    // calls this first. Concurrent calls wait until the methods are added.
    static std::once_flag once;
    std::call_once(once, addDrawingMethods);
}

CGSize NSString_UIKit::sizeWithAttributes(const NSString *self, NSDictionary *attributes) {
    return measureText(blockOf(self, attributes));
}

CGSize NSString_UIKit::sizeWithFont(const NSString *self, UIFont *font) {
    TextBlock block = blockOf(self, nullptr);
    // Replaces the default font that blockOf put in; a null font keeps it.
    if (font) block.runs.front().font = font->textFont();
    return measureText(block);
}

void NSString_UIKit::drawAtPoint_withAttributes(const NSString *self, CGPoint point,
                                                NSDictionary *attributes) {
    drawAt(blockOf(self, attributes), point, UIGraphicsGetCurrentContext());
}

void NSString_UIKit::drawInRect_withAttributes(const NSString *self, CGRect rect, NSDictionary *attributes) {
    drawIn(blockOf(self, attributes), rect, UIGraphicsGetCurrentContext());
}

CGRect NSString_UIKit::boundingRectWithSize_options_attributes_context(const NSString *self, CGSize size,
                                                                       NSStringDrawingOptions options,
                                                                       NSDictionary *attributes, NSObject *) {
    // The unnamed last parameter only completes the selector's signature.
    return boundingRect(blockOf(self, attributes), size, options);
}

CGSize NSAttributedString_UIKit::size(const NSAttributedString *self) {
    return measureText(blockOf(self));
}

void NSAttributedString_UIKit::drawAtPoint(const NSAttributedString *self, CGPoint point) {
    drawAt(blockOf(self), point, UIGraphicsGetCurrentContext());
}

void NSAttributedString_UIKit::drawInRect(const NSAttributedString *self, CGRect rect) {
    drawIn(blockOf(self), rect, UIGraphicsGetCurrentContext());
}

CGRect NSAttributedString_UIKit::boundingRectWithSize_options_context(const NSAttributedString *self,
                                                                      CGSize size,
                                                                      NSStringDrawingOptions options,
                                                                      NSObject *) {
    return boundingRect(blockOf(self), size, options);
}

void NSAttributedString_UIKit::drawAtPointInContext(const NSAttributedString *self, CGPoint point,
                                                    const CGContextRef &context) {
    // The block is built even for a null context; drawAt then does nothing with it.
    drawAt(blockOf(self), point, context);
}

void NSAttributedString_UIKit::drawInRectInContext(const NSAttributedString *self, CGRect rect,
                                                   const CGContextRef &context) {
    drawIn(blockOf(self), rect, context);
}

void NSString_UIKit::drawAtPointInContext(const NSString *self, CGPoint point, NSDictionary *attributes,
                                          const CGContextRef &context) {
    drawAt(blockOf(self, attributes), point, context);
}

void NSString_UIKit::drawInRectInContext(const NSString *self, CGRect rect, NSDictionary *attributes,
                                         const CGContextRef &context) {
    drawIn(blockOf(self, attributes), rect, context);
}

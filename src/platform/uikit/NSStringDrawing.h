// UIKit's text attributes and the string drawing and sizing methods it adds
// to NSString and NSAttributedString.
//
// Attributes read: NSFontAttributeName (UIFont; default the system font of
// 12 points), NSForegroundColorAttributeName (UIColor; default black),
// NSBackgroundColorAttributeName (UIColor; default none),
// NSParagraphStyleAttributeName (NSParagraphStyle; the first character's
// style holds for the whole text), NSKernAttributeName (NSNumber, points),
// NSUnderlineStyleAttributeName and NSStrikethroughStyleAttributeName
// (NSNumber, non-zero draws a line). Values of other classes are ignored.
//
// Drawing goes into UIGraphicsGetCurrentContext() and does nothing without
// one; the `...InContext` functions take the context explicitly. Text is laid
// out y-down from the point or the rect's top-left corner, so it is upright in
// UIKit contexts (y down) and mirrored in bottom-left contexts, as on the
// platform.
//
// `installStringDrawing` adds the methods to the class records under their
// selectors (once); it also runs at start-up whenever this file is linked in.
#pragma once

#include "platform/foundation/NSAttributedString.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGContext.h"

class UIFont;

extern NSString *const NSFontAttributeName;               // "NSFont"
extern NSString *const NSForegroundColorAttributeName;    // "NSColor"
extern NSString *const NSBackgroundColorAttributeName;    // "NSBackgroundColor"
extern NSString *const NSParagraphStyleAttributeName;     // "NSParagraphStyle"
extern NSString *const NSKernAttributeName;               // "NSKern"
extern NSString *const NSUnderlineStyleAttributeName;     // "NSUnderline"
extern NSString *const NSStrikethroughStyleAttributeName; // "NSStrikethrough"
extern NSString *const NSUnderlineColorAttributeName;     // "NSUnderlineColor"
extern NSString *const NSStrikethroughColorAttributeName; // "NSStrikethroughColor"

using NSStringDrawingOptions = NSInteger;
enum : NSInteger {
    NSStringDrawingTruncatesLastVisibleLine = 1 << 5,
    NSStringDrawingUsesLineFragmentOrigin = 1 << 0,
    NSStringDrawingUsesFontLeading = 1 << 1,
    NSStringDrawingUsesDeviceMetrics = 1 << 3,
};

namespace pavo::uikit {
void installStringDrawing();
} // namespace pavo::uikit

struct NSString_UIKit {
    // The single-line size (line feeds still start new lines).
    static CGSize sizeWithAttributes(const NSString *self, NSDictionary *attributes);
    static CGSize sizeWithFont(const NSString *self, UIFont *font);
    static void drawAtPoint_withAttributes(const NSString *self, CGPoint point, NSDictionary *attributes);
    static void drawInRect_withAttributes(const NSString *self, CGRect rect, NSDictionary *attributes);
    // context: an NSStringDrawingContext or nil (not looked at).
    static CGRect boundingRectWithSize_options_attributes_context(const NSString *self, CGSize size,
                                                                  NSStringDrawingOptions options,
                                                                  NSDictionary *attributes,
                                                                  NSObject *context);

    // The same into a given context (null: nothing is drawn).
    static void drawAtPointInContext(const NSString *self, CGPoint point, NSDictionary *attributes,
                                     const CGContextRef &context);
    static void drawInRectInContext(const NSString *self, CGRect rect, NSDictionary *attributes,
                                    const CGContextRef &context);
};

struct NSAttributedString_UIKit {
    static CGSize size(const NSAttributedString *self);
    static void drawAtPoint(const NSAttributedString *self, CGPoint point);
    static void drawInRect(const NSAttributedString *self, CGRect rect);
    static CGRect boundingRectWithSize_options_context(const NSAttributedString *self, CGSize size,
                                                       NSStringDrawingOptions options, NSObject *context);

    // The same into a given context (null: nothing is drawn).
    static void drawAtPointInContext(const NSAttributedString *self, CGPoint point,
                                     const CGContextRef &context);
    static void drawInRectInContext(const NSAttributedString *self, CGRect rect, const CGContextRef &context);
};

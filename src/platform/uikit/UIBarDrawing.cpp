/*
 * Draws the pieces that bars share and works out where a row of button items goes. Layout and
 * painting are separate passes: layoutRow measures the items and returns rectangles, and drawRow
 * later paints those same rectangles with a tint. Measuring and drawing text build their
 * attributes through one helper, so a centred string is placed by the font it is drawn in. Nothing
 * is kept between calls apart from what the graphics context holds.
 */
#include "platform/uikit/UIBarDrawing.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/graphics/CGContext.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>

namespace pavo::uikit::bars {

Ref<UIColor> lightBackground() {
    return UIColor::colorWithRed_green_blue_alpha(0.97, 0.97, 0.97, 0.94);
}

Ref<UIColor> darkBackground() {
    return UIColor::colorWithRed_green_blue_alpha(0.11, 0.11, 0.11, 0.94);
}

Ref<UIColor> hairline() {
    return UIColor::colorWithWhite_alpha(0, 0.3);
}

Ref<UIColor> unselectedItem() {
    return UIColor::colorWithWhite_alpha(0.57, 1);
}

Ref<UIColor> systemBlue() {
    return UIColor::colorWithRed_green_blue_alpha(0, 122 / 255.0, 1, 1);
}

namespace {
Ref<NSDictionary> attributes(CGFloat size, bool bold, UIColor *color) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size),
                        NSFontAttributeName);
    // Measuring passes no colour, and the attribute is then left out because it has no effect on
    // the size.
    if (color) d->setObject_forKey(color, NSForegroundColorAttributeName);
    return d;
}
} // namespace

CGSize textSize(NSString *text, CGFloat size, bool bold) {
    if (!text) return CGSizeZero;
    return NSString_UIKit::sizeWithAttributes(text, attributes(size, bold, nullptr));
}

void drawText(NSString *text, CGPoint topLeft, CGFloat size, bool bold, UIColor *color) {
    if (text) NSString_UIKit::drawAtPoint_withAttributes(text, topLeft, attributes(size, bold, color));
}

void drawCenteredText(NSString *text, CGPoint center, CGFloat size, bool bold, UIColor *color) {
    CGSize s = textSize(text, size, bold);
    drawText(text, CGPoint{center.x - s.width / 2, center.y - s.height / 2}, size, bold, color);
}

void fill(CGRect rect, UIColor *color) {
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c || !color) return;
    CGContextSetFillColorWithColor(c, color->CGColor());
    CGContextFillRect(c, rect);
}

void fillRounded(CGRect rect, CGFloat radius, UIColor *color) {
    if (!color) return;
    color->setFill();
    UIBezierPath::bezierPathWithRoundedRect_cornerRadius(rect, radius)->fill();
}

void drawTinted(UIImage *image, CGRect rect, UIColor *color) {
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c || !image) return;
    CGContextSaveGState(c);
    // The layer starts out empty, so the blend below sees only the image's alpha. Drawn straight
    // onto the bar, the fill would also colour the background already painted inside the
    // rectangle.
    CGContextBeginTransparencyLayer(c);
    image->drawInRect(rect);
    if (color) {
        // Source-in keeps the colour in proportion to the alpha already in the layer: where the
        // image is half transparent, the colour lands at half strength. With no colour the image
        // keeps its own.
        CGContextSetBlendMode(c, kCGBlendModeSourceIn);
        CGContextSetFillColorWithColor(c, color->CGColor());
        CGContextFillRect(c, rect);
    }
    CGContextEndTransparencyLayer(c);
    CGContextRestoreGState(c);
}

void drawHairline(CGRect rect, bool top) {
    // One pixel in points: 0.5 at scale 2, and 1 without a context. The bottom line is pulled up
    // by that much to stay inside the rectangle, so a 44-point bar at y 0 gets it at 43.5.
    const CGFloat h = 1 / std::max<CGFloat>(1, UIGraphicsGetCurrentContext() ? mainScreenScale() : 1);
    const CGFloat y = top ? rect.origin.y : rect.origin.y + rect.size.height - h;
    fill(CGRect{{rect.origin.x, y}, {rect.size.width, h}}, hairline());
}

std::vector<PlacedItem> layoutRow(NSArray *items, CGRect bar, CGFloat x, bool fromRight, CGFloat width) {
    std::vector<PlacedItem> row;
    if (!items) return row;
    const CGFloat gap = 8;
    std::vector<UIBarButtonItem *> list;
    for (NSUInteger i = 0; i < items->count(); ++i)
        if (auto *item = dynamic_cast<UIBarButtonItem *>(items->objectAtIndex(i))) list.push_back(item);
    // Leftward placing starts at the right edge, so the last item goes first and the array still
    // reads left to right on screen.
    if (fromRight) std::reverse(list.begin(), list.end());
    CGFloat used = 0;
    int flexible = 0;
    for (UIBarButtonItem *item : list) {
        if (item->systemItem() == UIBarButtonSystemItemFlexibleSpace)
            ++flexible;
        else
            used += item->sizeInBar(bar.size.height).width + gap;
    }
    // With items of 40, flexible and 40 in a width of 300, used is 2 * (40 + 8) = 96 and the
    // flexible space gets 204. Once the fixed items fill the width, flexible spaces collapse to 0.
    const CGFloat share = flexible && width > used ? (width - used) / flexible : 0;
    for (UIBarButtonItem *item : list) {
        CGSize s = item->sizeInBar(bar.size.height);
        if (item->systemItem() == UIBarButtonSystemItemFlexibleSpace) s.width = share;
        // Going leftwards, x is the item's right edge rather than its left.
        const CGFloat left = fromRight ? x - s.width : x;
        row.push_back({CGRect{{left, bar.origin.y + (bar.size.height - s.height) / 2}, s}, item});
        const CGFloat step = s.width + (item->systemItem() == UIBarButtonSystemItemFlexibleSpace ? 0 : gap);
        x += fromRight ? -step : step;
    }
    return row;
}

void drawRow(const std::vector<PlacedItem> &row, UIColor *tint) {
    // Spaces and items with a custom view keep their place in the row but are not painted here.
    for (const PlacedItem &p : row)
        if (!p.item->customView() && !p.item->isSpace()) p.item->drawInRect(p.rect, tint);
}

} // namespace pavo::uikit::bars

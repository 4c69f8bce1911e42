/*
 * Draws the bar icons as vector strokes into an offscreen bitmap. The lookup function turns a name
 * into one of two drawing routines, the second of which covers both link states, and returns the
 * captured bitmap as an image. Coordinates are in points, with y growing downwards.
 */
#include "player/PVBarImages.h"

#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIGraphics.h"

#include <cmath>
#include <cstring>

namespace {

constexpr CGFloat kSide = 22;

void drawGear(const CGContextRef &c) {
    const CGFloat mid = kSide / 2;
    CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
    CGContextSetLineCap(c, kCGLineCapButt);
    CGContextSetLineWidth(c, 3.2);
    for (int i = 0; i < 8; i++) {
        const CGFloat a = M_PI / 4 * i;
        CGContextBeginPath(c);
        CGContextMoveToPoint(c, mid + 5 * std::cos(a), mid + 5 * std::sin(a));
        CGContextAddLineToPoint(c, mid + 9.5 * std::cos(a), mid + 9.5 * std::sin(a));
        CGContextStrokePath(c);
    }
    // The ring's stroke spans radius 4.2 to 6.8, so it covers the inner ends of the teeth, which
    // start at 5.
    CGContextSetLineWidth(c, 2.6);
    CGContextStrokeEllipseInRect(c, CGRectMake(mid - 5.5, mid - 5.5, 11, 11));
}

void drawWaves(const CGContextRef &c, bool on) {
    const CGFloat x = kSide / 2, y = kSide - 4;
    CGContextSetRGBStrokeColor(c, 1, 1, 1, on ? 1 : 0.45);
    CGContextSetRGBFillColor(c, 1, 1, 1, on ? 1 : 0.45);
    CGContextSetLineCap(c, kCGLineCapRound);
    CGContextSetLineWidth(c, 2);
    for (CGFloat r : {5.5, 10.0, 14.5}) {
        CGContextBeginPath(c);
        // The angles run from -135 to -45 degrees, a quarter circle opening upwards. The largest
        // arc peaks at 18 - 14.5 = 3.5, inside the square.
        CGContextAddArc(c, x, y, r, -M_PI * 3 / 4, -M_PI / 4, 0);
        CGContextStrokePath(c);
    }
    CGContextFillEllipseInRect(c, CGRectMake(x - 1.8, y - 1.8, 3.6, 3.6));
    if (on) return;
    // Only the strike is drawn at full opacity, so it stands out from the faded waves.
    CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
    CGContextSetLineWidth(c, 2.2);
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, 3, 3);
    CGContextAddLineToPoint(c, kSide - 3, kSide - 3);
    CGContextStrokePath(c);
}

} // namespace

Ref<UIImage> PVBarImageNamed(const char *name) {
    const bool gear = !std::strcmp(name, "Settings");
    const bool on = !std::strcmp(name, "ConnectionON");
    // Unknown names leave before a bitmap context is opened. The name itself must not be null.
    if (!gear && !on && std::strcmp(name, "ConnectionOFF")) return nullptr;
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(kSide, kSide), NO, 0);
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return nullptr;
    if (gear)
        drawGear(c);
    else
        drawWaves(c, on);
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image ? image->imageWithRenderingMode(UIImageRenderingModeAlwaysOriginal) : nullptr;
}

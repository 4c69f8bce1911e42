/*
 * Fills rectangles in the current graphics context and works out where content lands inside
 * bounds. The fills wrap their blend mode in a saved state. The placement function first
 * normalizes its input, then picks a rectangle by mode, and the transform function can map the
 * content's own rectangle onto that result.
 */
#include "kit/PAVODrawing.h"

#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIGraphics.h"

#include <cmath>

namespace {

CGRect standardized(CGRect r) {
    // The origin moves first, while the width is still negative: x 10 with width -4 becomes x 6
    // with width 4.
    if (r.size.width < 0) r.origin.x += r.size.width, r.size.width = -r.size.width;
    if (r.size.height < 0) r.origin.y += r.size.height, r.size.height = -r.size.height;
    return r;
}

// Below this a side counts as empty for the aspect modes, which divide by it.
constexpr CGFloat kTinySide = 0.01;

} // namespace

void UIRectFillUsingBlendMode(CGRect rect, CGBlendMode blendMode) {
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return;
    // Saving and restoring keeps the blend mode from leaking into the caller's later drawing.
    CGContextSaveGState(c);
    CGContextSetBlendMode(c, blendMode);
    CGContextFillRect(c, rect);
    CGContextRestoreGState(c);
}

void UIRectFill(CGRect rect) {
    // Copy replaces the pixels, alpha included, so a translucent colour is not blended with what
    // lies beneath.
    UIRectFillUsingBlendMode(rect, kCGBlendModeCopy);
}

CGRect rect_for_content_mode(int64_t mode, CGRect bounds, CGSize size) {
    CGRect b = standardized(bounds);
    CGFloat w = std::fabs(size.width), h = std::fabs(size.height);
    CGFloat minX = b.origin.x, minY = b.origin.y;
    CGFloat maxX = minX + b.size.width, maxY = minY + b.size.height;
    CGFloat midX = minX + b.size.width / 2, midY = minY + b.size.height / 2;
    switch (mode) {
    case kContentModeScaleAspectFit:
    case kContentModeScaleAspectFill: {
        if (w < kTinySide || h < kTinySide || b.size.width < kTinySide || b.size.height < kTinySide)
            return CGRectMake(midX, midY, 0, 0);
        bool narrower = w / h < b.size.width / b.size.height;
        // Fit takes the smaller of the two scales and fill the larger. For 10x10 content in bounds
        // of 100x50 at the origin, fit scales by 5 to 50x50 at (25, 0), while fill scales by 10 to
        // 100x100 at (0, -25).
        bool byHeight = mode == kContentModeScaleAspectFit ? narrower : !narrower;
        CGFloat scale = byHeight ? b.size.height / h : b.size.width / w;
        CGFloat sw = w * scale, sh = h * scale;
        return CGRectMake(midX - sw / 2, midY - sh / 2, sw, sh);
    }
    // From here on the content keeps its size, so it may stick out of the bounds.
    case kContentModeCenter: return CGRectMake(midX - w / 2, midY - h / 2, w, h);
    case kContentModeTop: return CGRectMake(midX - w / 2, minY, w, h);
    case kContentModeBottom: return CGRectMake(midX - w / 2, maxY - h, w, h);
    case kContentModeLeft: return CGRectMake(minX, midY - h / 2, w, h);
    case kContentModeRight: return CGRectMake(maxX - w, midY - h / 2, w, h);
    case kContentModeTopLeft: return CGRectMake(minX, minY, w, h);
    case kContentModeTopRight: return CGRectMake(maxX - w, minY, w, h);
    case kContentModeBottomLeft: return CGRectMake(minX, maxY - h, w, h);
    case kContentModeBottomRight: return CGRectMake(maxX - w, maxY - h, w, h);
    default: return b;
    }
}

CGAffineTransform content_mode_transform(CGRect from, CGRect to) {
    CGFloat sx = to.size.width / from.size.width, sy = to.size.height / from.size.height;
    // The offset makes up for scaling from's origin: x 5, width 10 onto x 20, width 30 gives scale
    // 3 and offset 20 - 15 = 5, so 5 maps to 20 and 15 to 50.
    return CGAffineTransformMake(sx, 0, 0, sy, to.origin.x - from.origin.x * sx,
                                 to.origin.y - from.origin.y * sy);
}

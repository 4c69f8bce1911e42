// The kit's own drawing helpers: rectangle fills in the current graphics
// context (named and behaving as the platform's UIKit functions), and the
// placement of a content size inside bounds for a view content mode, with the
// transform that maps one rectangle onto another.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGContext.h"

#include <cstdint>

// Fills `rect` with the current fill colour using `blendMode`, inside a saved
// drawing state; does nothing without a current graphics context.
void UIRectFillUsingBlendMode(CGRect rect, CGBlendMode blendMode);
// UIRectFillUsingBlendMode with copy (17).
void UIRectFill(CGRect rect);

// View content mode codes, as the platform numbers them.
enum : int64_t {
    kContentModeScaleToFill = 0,
    kContentModeScaleAspectFit = 1,
    kContentModeScaleAspectFill = 2,
    kContentModeRedraw = 3,
    kContentModeCenter = 4,
    kContentModeTop = 5,
    kContentModeBottom = 6,
    kContentModeLeft = 7,
    kContentModeRight = 8,
    kContentModeTopLeft = 9,
    kContentModeTopRight = 10,
    kContentModeBottomLeft = 11,
    kContentModeBottomRight = 12,
};

// The rectangle content of `size` occupies inside `bounds` for `mode`. The
// bounds are standardized and negative content sides taken as positive; scale
// to fill, redraw and unknown modes answer the bounds.
CGRect rect_for_content_mode(int64_t mode, CGRect bounds, CGSize size);
// Maps `from` onto `to`: translate by minus from's origin, scale by the ratio
// of the sides, translate by to's origin. A zero side of `from` gives an
// infinite or NaN scale on that axis, as the arithmetic does on the platform.
CGAffineTransform content_mode_transform(CGRect from, CGRect to);

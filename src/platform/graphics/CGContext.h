// Drawing contexts. A context has a graphics state (CTM, clip, colours, line
// settings, alpha, blend mode, shadow) kept on a save/restore stack, and a
// current path that filling, stroking and clipping consume. Contexts are made
// by CGBitmapContextCreate (bottom-left origin, y up) or by
// pavo::graphics::createImageContext (UIKit's top-left origin, y down).
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/CGGradient.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGPath.h"

#include <cstdint>
#include <functional>
#include <memory>

typedef struct _cairo cairo_t;

enum CGBlendMode : int32_t {
    kCGBlendModeNormal = 0,
    kCGBlendModeMultiply = 1,
    kCGBlendModeScreen = 2,
    kCGBlendModeOverlay = 3,
    kCGBlendModeDarken = 4,
    kCGBlendModeLighten = 5,
    kCGBlendModeColorDodge = 6,
    kCGBlendModeColorBurn = 7,
    kCGBlendModeSoftLight = 8,
    kCGBlendModeHardLight = 9,
    kCGBlendModeDifference = 10,
    kCGBlendModeExclusion = 11,
    kCGBlendModeHue = 12,
    kCGBlendModeSaturation = 13,
    kCGBlendModeColor = 14,
    kCGBlendModeLuminosity = 15,
    kCGBlendModeClear = 16,
    kCGBlendModeCopy = 17,
    kCGBlendModeSourceIn = 18,
    kCGBlendModeSourceOut = 19,
    kCGBlendModeSourceAtop = 20,
    kCGBlendModeDestinationOver = 21,
    kCGBlendModeDestinationIn = 22,
    kCGBlendModeDestinationOut = 23,
    kCGBlendModeDestinationAtop = 24,
    kCGBlendModeXOR = 25,
    kCGBlendModePlusDarker = 26,
    kCGBlendModePlusLighter = 27,
};

enum CGInterpolationQuality : int32_t {
    kCGInterpolationDefault = 0,
    kCGInterpolationNone = 1,
    kCGInterpolationLow = 2,
    kCGInterpolationHigh = 3,
    kCGInterpolationMedium = 4,
};

enum CGPathDrawingMode : int32_t {
    kCGPathFill = 0,
    kCGPathEOFill = 1,
    kCGPathStroke = 2,
    kCGPathFillStroke = 3,
    kCGPathEOFillStroke = 4,
};

class CGContext;
using CGContextRef = std::shared_ptr<CGContext>;

// Graphics state.
void CGContextSaveGState(const CGContextRef &c);
void CGContextRestoreGState(const CGContextRef &c); // an unbalanced restore is ignored
void CGContextTranslateCTM(const CGContextRef &c, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(const CGContextRef &c, CGFloat sx, CGFloat sy);
void CGContextRotateCTM(const CGContextRef &c, CGFloat angle);
void CGContextConcatCTM(const CGContextRef &c, CGAffineTransform t);
// User space to the context's y-up pixel space (origin at the bottom-left
// pixel corner): bitmap contexts start at the identity, image contexts at
// their flip and scale (scale, 0, 0, -scale, 0, pixel height), as on the
// platform.
CGAffineTransform CGContextGetCTM(const CGContextRef &c);
// Device space is the same y-up pixel space.
CGAffineTransform CGContextGetUserSpaceToDeviceSpaceTransform(const CGContextRef &c);
CGPoint CGContextConvertPointToDeviceSpace(const CGContextRef &c, CGPoint p);
CGPoint CGContextConvertPointToUserSpace(const CGContextRef &c, CGPoint p);
CGRect CGContextConvertRectToDeviceSpace(const CGContextRef &c, CGRect r);

void CGContextSetFillColorWithColor(const CGContextRef &c, const CGColorComponents &color);
void CGContextSetStrokeColorWithColor(const CGContextRef &c, const CGColorComponents &color);
void CGContextSetRGBFillColor(const CGContextRef &c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetRGBStrokeColor(const CGContextRef &c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetGrayFillColor(const CGContextRef &c, CGFloat gray, CGFloat a);
void CGContextSetGrayStrokeColor(const CGContextRef &c, CGFloat gray, CGFloat a);
CGColorComponents CGContextGetFillColor(const CGContextRef &c);
CGColorComponents CGContextGetStrokeColor(const CGContextRef &c);
void CGContextSetLineWidth(const CGContextRef &c, CGFloat width);
void CGContextSetLineCap(const CGContextRef &c, CGLineCap cap);
void CGContextSetLineJoin(const CGContextRef &c, CGLineJoin join);
void CGContextSetMiterLimit(const CGContextRef &c, CGFloat limit);
// count 0 (or null lengths) sets solid lines.
void CGContextSetLineDash(const CGContextRef &c, CGFloat phase, const CGFloat *lengths, size_t count);
void CGContextSetFlatness(const CGContextRef &c, CGFloat flatness);
void CGContextSetAlpha(const CGContextRef &c, CGFloat alpha); // clamped to [0, 1]
void CGContextSetBlendMode(const CGContextRef &c, CGBlendMode mode);
// The offset and blur are in the context's base space, whatever the CTM:
// +y is up in bitmap contexts and down in image contexts.
void CGContextSetShadowWithColor(const CGContextRef &c, CGSize offset, CGFloat blur,
                                 const CGColorComponents &color);
// Black at one third alpha, as on the platform.
void CGContextSetShadow(const CGContextRef &c, CGSize offset, CGFloat blur);
void CGContextSetShouldAntialias(const CGContextRef &c, bool antialias);
void CGContextSetAllowsAntialiasing(const CGContextRef &c, bool allows);
void CGContextSetInterpolationQuality(const CGContextRef &c, CGInterpolationQuality quality);
CGInterpolationQuality CGContextGetInterpolationQuality(const CGContextRef &c);

// The current path (in user space at the time each element is added).
void CGContextBeginPath(const CGContextRef &c);
void CGContextMoveToPoint(const CGContextRef &c, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(const CGContextRef &c, CGFloat x, CGFloat y);
void CGContextAddQuadCurveToPoint(const CGContextRef &c, CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
void CGContextAddCurveToPoint(const CGContextRef &c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y,
                              CGFloat x, CGFloat y);
void CGContextAddLines(const CGContextRef &c, const CGPoint *points, size_t count);
void CGContextAddRect(const CGContextRef &c, CGRect rect);
void CGContextAddRects(const CGContextRef &c, const CGRect *rects, size_t count);
void CGContextAddEllipseInRect(const CGContextRef &c, CGRect rect);
void CGContextAddArc(const CGContextRef &c, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                     CGFloat endAngle, int clockwise);
void CGContextAddArcToPoint(const CGContextRef &c, CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2,
                            CGFloat radius);
void CGContextAddPath(const CGContextRef &c, const CGPathRef &path);
void CGContextClosePath(const CGContextRef &c);
bool CGContextIsPathEmpty(const CGContextRef &c);
CGPoint CGContextGetPathCurrentPoint(const CGContextRef &c);
CGRect CGContextGetPathBoundingBox(const CGContextRef &c);
// The current path in user space.
CGPathRef CGContextCopyPath(const CGContextRef &c);
bool CGContextPathContainsPoint(const CGContextRef &c, CGPoint point, CGPathDrawingMode mode);

// Painting; each consumes the current path.
void CGContextFillPath(const CGContextRef &c);
void CGContextEOFillPath(const CGContextRef &c);
void CGContextStrokePath(const CGContextRef &c);
void CGContextDrawPath(const CGContextRef &c, CGPathDrawingMode mode);
// These leave the current path alone.
void CGContextFillRect(const CGContextRef &c, CGRect rect);
void CGContextFillRects(const CGContextRef &c, const CGRect *rects, size_t count);
void CGContextStrokeRect(const CGContextRef &c, CGRect rect);
void CGContextStrokeRectWithWidth(const CGContextRef &c, CGRect rect, CGFloat width);
void CGContextFillEllipseInRect(const CGContextRef &c, CGRect rect);
void CGContextStrokeEllipseInRect(const CGContextRef &c, CGRect rect);
void CGContextStrokeLineSegments(const CGContextRef &c, const CGPoint *points, size_t count);
// Makes the pixels of rect transparent, ignoring alpha, blend mode and shadow.
void CGContextClearRect(const CGContextRef &c, CGRect rect);

// Clipping intersects the clip with the current path (consumed) or a shape.
void CGContextClip(const CGContextRef &c);
void CGContextEOClip(const CGContextRef &c);
void CGContextClipToRect(const CGContextRef &c, CGRect rect);
void CGContextClipToRects(const CGContextRef &c, const CGRect *rects, size_t count);
// The mask is stretched over rect (upright in a y-up space). Image masks
// paint where their samples are 0; grey images without alpha paint by their
// level (white paints); images with alpha paint by their alpha.
void CGContextClipToMask(const CGContextRef &c, CGRect rect, const CGImageRef &mask);
CGRect CGContextGetClipBoundingBox(const CGContextRef &c);

// Draws the image scaled into rect, upright in a y-up space (in an image
// context, whose CTM is flipped, it appears upside down unless the caller
// flips, as on the platform).
void CGContextDrawImage(const CGContextRef &c, CGRect rect, const CGImageRef &image);
// Tiles the image from rect's origin over the clip.
void CGContextDrawTiledImage(const CGContextRef &c, CGRect rect, const CGImageRef &image);
void CGContextDrawLinearGradient(const CGContextRef &c, const CGGradientRef &gradient, CGPoint startPoint,
                                 CGPoint endPoint, CGGradientDrawingOptions options);
void CGContextDrawRadialGradient(const CGContextRef &c, const CGGradientRef &gradient, CGPoint startCenter,
                                 CGFloat startRadius, CGPoint endCenter, CGFloat endRadius,
                                 CGGradientDrawingOptions options);

// Drawing between Begin and End goes to a transparent layer that is then
// composited as one with the alpha, blend mode and shadow of the state at
// Begin. Begin saves the state; End restores it.
void CGContextBeginTransparencyLayer(const CGContextRef &c);
void CGContextEndTransparencyLayer(const CGContextRef &c);

// Writes pending drawing to a bitmap context's buffer.
void CGContextFlush(const CGContextRef &c);
void CGContextSynchronize(const CGContextRef &c);

namespace pavo::graphics {
// The Cairo state under a context, for text and layer drawing. Its matrix is
// the CTM and its clip the context's path clip; alpha, blend mode, shadow and
// mask clips are not in it: draw through drawWithCairo to honour them.
cairo_t *cairoOf(const CGContextRef &c);
// Runs draw on the context's Cairo state and composites what it drew with
// the context's alpha, blend mode, shadow and mask clips.
void drawWithCairo(const CGContextRef &c, const std::function<void(cairo_t *)> &draw);
CGFloat alphaOf(const CGContextRef &c);
CGBlendMode blendModeOf(const CGContextRef &c);
// A UIKit image context of size points at scale (pixels: size × scale,
// rounded up): top-left origin, y down, the CTM flipped and scaled so user
// units are points. Opaque contexts have no alpha (none-skip-first). Null
// for an empty or too large size, or a scale not above 0.
CGContextRef createImageContext(CGSize size, bool opaque, CGFloat scale);
// The image CGBitmapContextCreateImage would make, for a caller that drops
// the context right after: when it holds the only reference to a context
// with its own pixels, they move into the image instead of being copied, and
// the context draws nothing more.
CGImageRef takeImage(CGContextRef &context);
// The image CGBitmapContextCreateImage would make, over the context's own
// pixels instead of a copy of them, for a caller that redraws the whole
// context for each picture: it draws into the context again only once
// pixelsShared is false (every such image, and everything holding its
// pixels, is gone); the context keeps its state. A context over a caller's
// buffer, or with a layer open, gives a copy.
CGImageRef shareImage(const CGContextRef &context);
bool pixelsShared(const CGContextRef &context);
// The scale an image context was made with (1 for bitmap contexts).
CGFloat scaleOf(const CGContextRef &c);
} // namespace pavo::graphics

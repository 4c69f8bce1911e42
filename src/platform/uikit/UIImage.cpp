/*
 * Holds a decoded bitmap with a scale, an orientation, cap insets and modes, and draws it upright
 * into a y-down context. Loading from a file or from data ends in
 * initWithCGImage_scale_orientation, which cleans the scale and orientation the rest relies on.
 * The methods that change caps or rendering mode leave the receiver as it is and return an altered
 * copy. Drawing goes through drawInRect_blendMode_alpha, which needs a current context from the
 * UIGraphics stack, and on to drawInContext, which picks a plain or a nine-part drawing. Both end
 * in coordinate flips that are undone by a saved graphics state.
 */
#include "platform/uikit/UIImage.h"

#include "platform/graphics/CGAffineTransform.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"

#include <cmath>
#include <numbers>
#include <string>

PAVO_OBJC_REGISTER(UIImage)

namespace {

// For these orientations the picture's width is the bitmap's height and the other way round, so
// callers swap the sides.
bool turnsAQuarter(UIImageOrientation o) {
    return o == UIImageOrientationLeft || o == UIImageOrientationRight ||
           o == UIImageOrientationLeftMirrored || o == UIImageOrientationRightMirrored;
}

// Sizes and slices are divided by the scale, so it must be finite and above 0; anything else
// becomes 1.
CGFloat sanitizedScale(CGFloat scale) {
    return std::isfinite(scale) && scale > 0 ? scale : 1;
}

// Draws the bitmap so that the picture shows upright in (0, 0, w, h) of a
// y-up user space: the transform undoes the orientation, after which the
// bitmap is drawn into (0, 0, h, w) for the quarter turns.
void drawOrientedUpright(const CGContextRef &c, const CGImageRef &image, UIImageOrientation o, CGFloat w,
                         CGFloat h) {
    constexpr CGFloat pi = std::numbers::pi;
    // Each turn is paired with the shift that brings the result back into (0, 0, w, h). For Right,
    // a bitmap point (x, y) turns to (y, -x) and shifts to (y, h - x); with x running from 0 to h
    // and y from 0 to w, it lands inside the picture. Left gives (w - y, x), and Down gives (w -
    // x, h - y).
    switch (o) {
    case UIImageOrientationDown:
    case UIImageOrientationDownMirrored:
        CGContextTranslateCTM(c, w, h);
        CGContextRotateCTM(c, pi);
        break;
    case UIImageOrientationLeft:
    case UIImageOrientationLeftMirrored:
        CGContextTranslateCTM(c, w, 0);
        CGContextRotateCTM(c, pi / 2);
        break;
    case UIImageOrientationRight:
    case UIImageOrientationRightMirrored:
        CGContextTranslateCTM(c, 0, h);
        CGContextRotateCTM(c, -pi / 2);
        break;
    default: break;
    }
    // The mirror comes after the turn in the code but acts first on the bitmap's points, because a
    // later CTM call applies nearer to the drawing. It therefore flips along the bitmap's own
    // width, which is w for the upright and half-turned cases and h for the quarter turns.
    // Swapping the two switches would mirror along the wrong axis for quarter turns.
    switch (o) {
    case UIImageOrientationUpMirrored:
    case UIImageOrientationDownMirrored:
        CGContextTranslateCTM(c, w, 0);
        CGContextScaleCTM(c, -1, 1);
        break;
    case UIImageOrientationLeftMirrored:
    case UIImageOrientationRightMirrored:
        CGContextTranslateCTM(c, h, 0);
        CGContextScaleCTM(c, -1, 1);
        break;
    default: break;
    }
    CGContextDrawImage(c, turnsAQuarter(o) ? CGRectMake(0, 0, h, w) : CGRectMake(0, 0, w, h), image);
}

// The picture upright in rect of a y-down user space (UIKit's).
void drawUpright(const CGContextRef &c, const CGImageRef &image, UIImageOrientation o, CGRect rect) {
    CGContextSaveGState(c);
    // Moves the origin to the rectangle's bottom-left corner and turns y upwards, which is the
    // space drawOrientedUpright expects. The saved state keeps the flip from reaching later
    // drawing.
    CGContextTranslateCTM(c, rect.origin.x, rect.origin.y + rect.size.height);
    CGContextScaleCTM(c, 1, -1);
    drawOrientedUpright(c, image, o, rect.size.width, rect.size.height);
    CGContextRestoreGState(c);
}

// Tiles the piece at its point size from the top-left of rect (y-down
// space), clipped to rect.
void drawTiled(const CGContextRef &c, const CGImageRef &piece, CGSize tile, CGRect rect) {
    CGContextSaveGState(c);
    // The clip is set while the space is still y-down, because rect is given in that space. It
    // also bounds the tiling, which otherwise runs on past the rectangle.
    CGContextClipToRect(c, rect);
    CGContextTranslateCTM(c, rect.origin.x, rect.origin.y + rect.size.height);
    CGContextScaleCTM(c, 1, -1);
    // The first tile sits against the top edge of the flipped space. With a height of 50 and a
    // tile of 20 it covers y 30 to 50, the next one down 10 to 30, and the last is cut at the
    // bottom.
    CGContextDrawTiledImage(c, CGRectMake(0, rect.size.height - tile.height, tile.width, tile.height), piece);
    CGContextRestoreGState(c);
}

// Splits a length into the two caps and the middle; caps longer than the
// length together shrink in proportion.
struct Span {
    // Index 0 is the leading cap (left or top), 1 the middle, 2 the trailing cap.
    CGFloat start[3], length[3];
};
// With a total of 30 and caps of 40 and 20, k is 0.5: the caps become 20 and 10 and the middle 0.
// Negative caps count as 0, and a negative total gives three empty parts.
Span splitSpan(CGFloat origin, CGFloat total, CGFloat first, CGFloat last) {
    first = std::fmax(first, 0), last = std::fmax(last, 0);
    if (first + last > total && first + last > 0) {
        CGFloat k = std::fmax(total, 0) / (first + last);
        first *= k, last *= k;
    }
    CGFloat middle = std::fmax(total - first - last, 0);
    return {{origin, origin + first, origin + first + middle}, {first, middle, last}};
}

// The nine-part drawing of a resizable image into rect (y-down space).
void drawNinePart(const CGContextRef &c, const UIImage *image, CGRect rect) {
    // Slicing the upright bitmap lets the caps refer to the picture as seen, whatever its stored
    // orientation. For an orientation other than up this redraws the bitmap on each call.
    CGImageRef upright = pavo::uikit::uprightCGImage(image);
    if (!upright) return;
    CGFloat scale = image->scale();
    UIEdgeInsets caps = image->capInsets();
    CGFloat pw = CGFloat(CGImageGetWidth(upright)), ph = CGFloat(CGImageGetHeight(upright));
    // Source slices in pixels, the caps limited to the bitmap.
    Span sx = splitSpan(0, pw, std::round(caps.left * scale), std::round(caps.right * scale));
    // Caps are rounded to whole pixels before the split: a top cap of 5.3 points at scale 2 is
    // 10.6, so 11 pixels.
    Span sy = splitSpan(0, ph, std::round(caps.top * scale), std::round(caps.bottom * scale));
    // The target caps come from the source slices and not from capInsets, so rounding and limiting
    // carry over: those 11 pixels take up 5.5 points. They shrink again if rect is too small to
    // hold both.
    Span dx = splitSpan(rect.origin.x, rect.size.width, sx.length[0] / scale, sx.length[2] / scale);
    Span dy = splitSpan(rect.origin.y, rect.size.height, sy.length[0] / scale, sy.length[2] / scale);
    bool tile = image->resizingMode() == UIImageResizingModeTile;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            CGRect src = CGRectMake(sx.start[col], sy.start[row], sx.length[col], sy.length[row]);
            CGRect dst = CGRectMake(dx.start[col], dy.start[row], dx.length[col], dy.length[row]);
            // A side without a cap yields a slice of length 0, and caps that meet leave no middle;
            // such parts are skipped.
            if (src.size.width <= 0 || src.size.height <= 0 || dst.size.width <= 0 || dst.size.height <= 0)
                continue;
            CGImageRef piece = CGImageCreateWithImageInRect(upright, src);
            if (!piece) continue;
            // Corners keep their size; edges and the centre resize.
            bool corner = col != 1 && row != 1;
            // The tile size is the slice in points, so the pattern keeps its natural size: a
            // middle 4 pixels wide at scale 2 repeats every 2 points. In stretch mode the same
            // slice is scaled to fill dst.
            if (tile && !corner)
                drawTiled(c, piece, CGSizeMake(src.size.width / scale, src.size.height / scale), dst);
            else
                drawUpright(c, piece, UIImageOrientationUp, dst);
        }
    }
}

bool hasCaps(UIEdgeInsets caps) {
    return caps.top > 0 || caps.left > 0 || caps.bottom > 0 || caps.right > 0;
}

// "name@2x.png" → 2; 0 when the name carries no scale suffix.
CGFloat scaleSuffix(const std::string &stem) {
    // Expects the file name without its extension and reads a single digit: "icon@2x" gives 2,
    // while "icon@10x" gives 0. The digit 0 is refused because 0 is the answer for no suffix.
    if (stem.size() >= 3 && stem[stem.size() - 3] == '@' && stem.back() == 'x') {
        char d = stem[stem.size() - 2];
        if (d >= '1' && d <= '9') return CGFloat(d - '0');
    }
    return 0;
}

} // namespace

namespace pavo::uikit {
CGImageRef uprightCGImage(const UIImage *image) {
    if (!image || !image->CGImage()) return nullptr;
    const CGImageRef &bitmap = image->CGImage();
    UIImageOrientation o = image->imageOrientation();
    // An upright image hands back its own bitmap without drawing; the other orientations pay for a
    // new context and a full redraw.
    if (o == UIImageOrientationUp) return bitmap;
    size_t w = CGImageGetWidth(bitmap), h = CGImageGetHeight(bitmap);
    // From here w and h are the picture's sides, as drawOrientedUpright wants them: a 200 by 100
    // bitmap turned a quarter needs a context 100 by 200.
    if (turnsAQuarter(o)) std::swap(w, h);
    CGImageAlphaInfo alpha = CGImageGetAlphaInfo(bitmap);
    // An image without alpha gets a context without alpha, so turning it upright does not make it
    // count as transparent.
    bool opaque = alpha == kCGImageAlphaNone || alpha == kCGImageAlphaNoneSkipFirst ||
                  alpha == kCGImageAlphaNoneSkipLast;
    CGContextRef c =
        CGBitmapContextCreate(nullptr, w, h, 8, 0, CGColorSpaceCreateDeviceRGB(),
                              opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst);
    if (!c) return nullptr;
    // Drawn without the flip of drawUpright, since a bitmap context already has y pointing up.
    drawOrientedUpright(c, bitmap, o, CGFloat(w), CGFloat(h));
    return CGBitmapContextCreateImage(c);
}
} // namespace pavo::uikit

void UIImage::registerClass(pavo::objc::ClassBuilder<UIImage> &b) {
    // The makers that take a CGImage, copyWith and drawInContext are not in this table.
    b.classMethod("imageWithData:", &UIImage::imageWithData)
        .classMethod("imageWithData:scale:", &UIImage::imageWithData_scale)
        .classMethod("imageWithContentsOfFile:", &UIImage::imageWithContentsOfFile)
        .method("initWithData:", &UIImage::initWithData)
        .method("initWithData:scale:", &UIImage::initWithData_scale)
        .method("initWithContentsOfFile:", &UIImage::initWithContentsOfFile)
        .readonlyProperty("size", &UIImage::size, "N")
        .readonlyProperty("scale", &UIImage::scale, "N")
        .readonlyProperty("imageOrientation", &UIImage::imageOrientation, "N")
        .readonlyProperty("capInsets", &UIImage::capInsets, "N")
        .readonlyProperty("resizingMode", &UIImage::resizingMode, "N")
        .readonlyProperty("renderingMode", &UIImage::renderingMode, "N")
        .method("resizableImageWithCapInsets:", &UIImage::resizableImageWithCapInsets)
        .method("resizableImageWithCapInsets:resizingMode:",
                &UIImage::resizableImageWithCapInsets_resizingMode)
        .method("imageWithRenderingMode:", &UIImage::imageWithRenderingMode)
        .method("drawAtPoint:", &UIImage::drawAtPoint)
        .method("drawAtPoint:blendMode:alpha:", &UIImage::drawAtPoint_blendMode_alpha)
        .method("drawInRect:", &UIImage::drawInRect)
        .method("drawInRect:blendMode:alpha:", &UIImage::drawInRect_blendMode_alpha)
        .exposed("Image", {{"+imageWithData:scale:", "", {"", "1"}},
                           "+imageWithContentsOfFile:",
                           "initWithData:",
                           "initWithData:scale:",
                           "size",
                           "scale",
                           "imageOrientation",
                           "capInsets",
                           "resizingMode",
                           "renderingMode",
                           {"resizableImageWithCapInsets:resizingMode:", "", {"", "0"}},
                           "imageWithRenderingMode:",
                           "drawAtPoint:",
                           "drawInRect:",
                           {"drawInRect:blendMode:alpha:", "drawInRectWithBlendMode"}});
}

Ref<UIImage> UIImage::imageWithData(NSData *data) {
    return alloc()->initWithData_scale(data, 1);
}
Ref<UIImage> UIImage::imageWithData_scale(NSData *data, CGFloat scale) {
    return alloc()->initWithData_scale(data, scale);
}
Ref<UIImage> UIImage::initWithData(NSData *data) {
    return initWithData_scale(data, 1);
}
Ref<UIImage> UIImage::initWithData_scale(NSData *data, CGFloat scale) {
    if (!data || !data->length()) return nullptr;
    pavo::graphics::DecodedImage decoded = pavo::graphics::decodeImage(data->bytes(), data->length());
    if (!decoded.image) return nullptr;
    int o = decoded.orientation;
    // The decoder's orientation is a plain integer, so it is range-checked before the cast;
    // outside 0 to 7 the picture is taken as upright.
    return initWithCGImage_scale_orientation(decoded.image, scale,
                                             o >= 0 && o <= 7 ? UIImageOrientation(o) : UIImageOrientationUp);
}

Ref<UIImage> UIImage::imageWithContentsOfFile(NSString *path) {
    return alloc()->initWithContentsOfFile(path);
}

Ref<UIImage> UIImage::initWithContentsOfFile(NSString *path) {
    if (!path || path->utf8().empty()) return nullptr;
    const std::string &full = path->utf8();
    size_t slash = full.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = full.rfind('.');
    // A dot in a folder name is no extension: for "a.b/icon" the last dot lies before the name, so
    // the extension is empty. For "img/icon.png" the stem is "img/icon" and the extension ".png".
    if (dot == std::string::npos || dot < nameStart) dot = full.size();
    std::string stem = full.substr(0, dot), extension = full.substr(dot);
    CGFloat suffix = scaleSuffix(full.substr(nameStart, dot - nameStart));
    // Gives null both for a file that yields no data and for data that does not decode, so the
    // caller can go on to the next candidate. A second try on this object works because a failed
    // init returns before it sets a field.
    auto readAt = [this](const std::string &file, CGFloat scale) -> Ref<UIImage> {
        Ref<NSData> data = NSData::dataWithContentsOfFile(NSString::fromUTF8(file).get());
        return data ? initWithData_scale(data.get(), scale) : nullptr;
    };
    if (suffix == 0) {
        // The platform prefers the variant made for the screen.
        CGFloat screen = std::round(pavo::uikit::mainScreenScale());
        if (screen > 1 && screen < 10) {
            if (Ref<UIImage> variant =
                    readAt(stem + "@" + std::to_string(int(screen)) + "x" + extension, screen))
                return variant;
        }
    }
    return readAt(full, suffix ? suffix : 1);
}

Ref<UIImage> UIImage::imageWithCGImage(const CGImageRef &image) {
    return alloc()->initWithCGImage_scale_orientation(image, 1, UIImageOrientationUp);
}
Ref<UIImage> UIImage::imageWithCGImage_scale_orientation(const CGImageRef &image, CGFloat scale,
                                                         UIImageOrientation orientation) {
    return alloc()->initWithCGImage_scale_orientation(image, scale, orientation);
}
Ref<UIImage> UIImage::initWithCGImage(const CGImageRef &image) {
    return initWithCGImage_scale_orientation(image, 1, UIImageOrientationUp);
}
Ref<UIImage> UIImage::initWithCGImage_scale_orientation(const CGImageRef &image, CGFloat scale,
                                                        UIImageOrientation orientation) {
    // The null test comes before the assignments, so a failed call leaves the object as it was.
    if (!image) return nullptr;
    image_ = image;
    scale_ = sanitizedScale(scale);
    orientation_ = orientation >= 0 && orientation <= 7 ? orientation : UIImageOrientationUp;
    return Ref<UIImage>(this);
}

// In points and as seen: a 200 by 100 bitmap at scale 2 with orientation Right answers 50 by 100.
CGSize UIImage::size() const {
    if (!image_) return CGSizeZero;
    CGFloat w = CGFloat(CGImageGetWidth(image_)) / scale_, h = CGFloat(CGImageGetHeight(image_)) / scale_;
    return turnsAQuarter(orientation_) ? CGSizeMake(h, w) : CGSizeMake(w, h);
}

// Copies field by field; a field added to the class must be added here too, or the resizable and
// rendering-mode copies lose it.
Ref<UIImage> UIImage::copyWith() const {
    Ref<UIImage> copy = alloc();
    copy->image_ = image_;
    copy->scale_ = scale_;
    copy->orientation_ = orientation_;
    copy->capInsets_ = capInsets_;
    copy->resizingMode_ = resizingMode_;
    copy->renderingMode_ = renderingMode_;
    return copy;
}

Ref<UIImage> UIImage::resizableImageWithCapInsets(UIEdgeInsets capInsets) const {
    return resizableImageWithCapInsets_resizingMode(capInsets, UIImageResizingModeTile);
}

Ref<UIImage> UIImage::resizableImageWithCapInsets_resizingMode(UIEdgeInsets capInsets,
                                                               UIImageResizingMode resizingMode) const {
    if (!image_) return nullptr;
    Ref<UIImage> copy = copyWith();
    // Negative, infinite and NaN insets become 0, which keeps the slice arithmetic in splitSpan
    // finite.
    auto clean = [](CGFloat v) { return std::isfinite(v) && v > 0 ? v : 0; };
    copy->capInsets_ = {clean(capInsets.top), clean(capInsets.left), clean(capInsets.bottom),
                        clean(capInsets.right)};
    // A value other than stretch falls back to tile, the mode the shorter call uses.
    copy->resizingMode_ = resizingMode == UIImageResizingModeStretch ? resizingMode : UIImageResizingModeTile;
    return copy;
}

Ref<UIImage> UIImage::imageWithRenderingMode(UIImageRenderingMode renderingMode) const {
    if (!image_) return nullptr;
    Ref<UIImage> copy = copyWith();
    // A mode outside 0 to 2 becomes automatic; the caps and resizing mode of the receiver carry
    // over.
    copy->renderingMode_ =
        renderingMode >= 0 && renderingMode <= 2 ? renderingMode : UIImageRenderingModeAutomatic;
    return copy;
}

void UIImage::drawAtPoint(CGPoint point) const {
    drawAtPoint_blendMode_alpha(point, kCGBlendModeNormal, 1);
}

void UIImage::drawAtPoint_blendMode_alpha(CGPoint point, CGBlendMode blendMode, CGFloat alpha) const {
    drawInRect_blendMode_alpha(CGRect{point, size()}, blendMode, alpha);
}

void UIImage::drawInRect(CGRect rect) const {
    drawInRect_blendMode_alpha(rect, kCGBlendModeNormal, 1);
}

void UIImage::drawInRect_blendMode_alpha(CGRect rect, CGBlendMode blendMode, CGFloat alpha) const {
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c || !image_) return;
    CGContextSaveGState(c);
    CGContextSetBlendMode(c, blendMode);
    CGContextSetAlpha(c, alpha);
    // The nine parts are composited as one picture, so that modes such as
    // copy or destination-in act on the whole rectangle and not per part.
    bool layered = hasCaps(capInsets_) && (blendMode != kCGBlendModeNormal || alpha < 1);
    if (layered) {
        // The caller's mode and alpha, set just before, apply to the finished layer. Inside it the
        // parts draw with the normal mode at full alpha, so an alpha of 0.5 counts once and does
        // not become 0.25.
        CGContextBeginTransparencyLayer(c);
        CGContextSetBlendMode(c, kCGBlendModeNormal);
        CGContextSetAlpha(c, 1);
    }
    drawInContext(c, rect);
    // The layer has to be closed before the state saved ahead of it is restored.
    if (layered) CGContextEndTransparencyLayer(c);
    CGContextRestoreGState(c);
}

void UIImage::drawInContext(const CGContextRef &context, CGRect rect) const {
    if (!context || !image_) return;
    // NaN or infinite values would spread into the transforms and slices, so such a rectangle
    // draws nothing.
    if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !std::isfinite(rect.size.width) ||
        !std::isfinite(rect.size.height))
        return;
    if (hasCaps(capInsets_))
        drawNinePart(context, this, rect);
    else
        drawUpright(context, image_, orientation_, rect);
}

Ref<NSString> UIImage::description() const {
    CGSize s = size();
    return NSString::stringWithFormat("<UIImage: %p>, {%g, %g}", static_cast<const void *>(this), s.width,
                                      s.height);
}

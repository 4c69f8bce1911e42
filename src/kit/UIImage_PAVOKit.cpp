/*
 * Makes changed copies of images: scaled, cropped, tinted, shadowed, rotated or turned upright,
 * and adds these operations to the platform's image class. The short forms funnel into a few
 * workers: scaling into scaleImageToFillSize, cropping into cropImageToSize_withMode, tints into
 * the form with a blend mode, and turns and flips into one rotation method. Some workers draw into
 * a bitmap context sized in pixels, others into an image context sized in points, and cropping
 * cuts the stored bitmap directly. Work that cannot be done gives nil, so chained steps check
 * before going on. Installation runs once, from a static initialiser or an explicit call.
 */
#include "kit/UIImage_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "kit/PAVODrawing.h"
#include "platform/graphics/CoreGraphics.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"

#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

using K = UIImage_PAVOKit;

namespace {

// The left and right orientations store the picture turned by a quarter.
bool turnsAQuarter(UIImageOrientation o) {
    return o == UIImageOrientationLeft || o == UIImageOrientationRight ||
           o == UIImageOrientationLeftMirrored || o == UIImageOrientationRightMirrored;
}

// A bitmap side in whole pixels, truncated. NaN, sides under one pixel and
// sides beyond the drawing limit are refused here, before the conversion to
// an integer (which would be undefined for them).
bool pixelSide(double v, size_t &out) {
    // The first test is a negated comparison because every ordered comparison with NaN is false;
    // `v < 1` would let NaN through to the cast. A side of 99.9 becomes 99.
    if (!(v >= 1) || v > double(pavo::graphics::kMaxImageSide)) return false;
    out = size_t(v);
    return true;
}

// Both layouts take four 8-bit components per pixel, which is what lets scaleImageToFillSize give
// pw * 4 as the row length.
CGBitmapInfo layoutFor(const UIImage *image) {
    return K::hasAlpha(image) ? kCGImageAlphaPremultipliedFirst : kCGImageAlphaNoneSkipFirst;
}

// The bridge adds `runtime`/`setRuntime:` to every object; without it there is
// nothing to carry.
Ref<UIImage> carryRuntime(const UIImage *from, Ref<UIImage> to) {
    SEL get("runtime"), set("setRuntime:");
    // A null result passes straight through, so callers can hand over the outcome of an image
    // construction unchecked. Scaling and cropping use this; the drawing effects and rotations
    // return images without the runtime.
    if (!to || !from->respondsToSelector(get) || !to->respondsToSelector(set)) return to;
    Ref<NSObject> runtime = pavo::objc::send<Ref<NSObject>>(const_cast<UIImage *>(from), get);
    pavo::objc::send(to.get(), set, runtime.get());
    return to;
}

// A nil colour leaves the context's fill colour as it was, as messaging nil does.
void setFill(UIColor *color) {
    if (color) color->setFill();
}

// An image context of the image's size; the drawing runs only when the
// context could be made, and the image is taken and the context closed
// either way, so begin and end stay paired.
template <class Draw> Ref<UIImage> inImageContext(CGSize size, CGFloat scale, Draw draw) {
    // NO makes the context non-opaque, so whatever the drawing leaves untouched stays transparent.
    // The size is in points: 100 by 50 at scale 2 gives a bitmap of 200 by 100 pixels.
    UIGraphicsBeginImageContextWithOptions(size, NO, scale);
    if (CGContextRef c = UIGraphicsGetCurrentContext()) draw(c, CGRect{CGPointZero, size});
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// Used by the tints; a main screen that reports scale 0 counts as one of scale 2.
CGFloat screenScale() {
    CGFloat scale = pavo::uikit::mainScreenScale();
    return scale == 0 ? 2.0 : scale;
}

} // namespace

// ---- size arithmetic ----

CGSize pavo::kit::fitSize(CGSize image, CGSize box) {
    // The wide branch fills the box's width first and may come out too tall, which the last test
    // corrects: 200 by 100 in a box of 50 by 20 gives 50 by 25, then 40 by 20. Only the branch
    // that fits by height cuts the height to whole points: 100 by 200 in 50 by 80.7 gives 40.35 by
    // 80. An image of zero size yields a NaN height, which pixelSide later refuses.
    CGFloat w = image.width, h = image.height, W = box.width, H = box.height;
    CGSize candidate;
    if (w > h)
        candidate = {W, W * h / w};
    else if (H * w / h <= W)
        candidate = {H * w / h, std::trunc(H)};
    else
        candidate = {W, W * h / w};
    if (candidate.height > H) candidate = {H * w / h, H};
    return candidate;
}

// Takes the larger of the two scale factors, so one side equals the box and the other reaches or
// passes it. For 200 by 100 over 50 by 50 the factors are 0.25 and 0.5; 0.5 wins and gives 100 by
// 50.
CGSize pavo::kit::coverSize(CGSize image, CGSize box) {
    CGFloat w = image.width, h = image.height, W = box.width, H = box.height;
    if (H / h > W / w) return {H * w / h, H};
    return {W, W * h / w};
}

// dx and dy are the room left over beside the crop. Cropping 100 by 60 to 40 by 20 leaves 60 and
// 40, so the centre starts at (30, 20) and the bottom right at (60, 40). A crop larger than the
// image makes them negative.
CGPoint UIImage_PAVOKit::cropPointFromSize_toSize_withMode(CGSize imageSize, CGSize cropSize, uint64_t mode) {
    CGFloat dx = imageSize.width - cropSize.width, dy = imageSize.height - cropSize.height;
    switch (mode) {
    case pavo::kit::kCropTopCentre: return {dx / 2, 0};
    case pavo::kit::kCropTopRight: return {dx, 0};
    case pavo::kit::kCropBottomLeft: return {0, dy};
    case pavo::kit::kCropBottomCentre: return {dx / 2, dy};
    case pavo::kit::kCropBottomRight: return {dx, dy};
    case pavo::kit::kCropMiddleLeft: return {0, dy / 2};
    case pavo::kit::kCropMiddleRight: return {dx, dy / 2};
    case pavo::kit::kCropCentre: return {dx / 2, dy / 2};
    // Top left arrives here, and so does any mode without a case of its own.
    default: return {0, 0};
    }
}

// ---- scaling and cropping ----

Ref<UIImage> UIImage_PAVOKit::scaleImageToFillSize(const UIImage *self, CGSize size) {
    // The size is rounded to whole points first, then exchanged for images stored on their side,
    // then multiplied into pixels. With a left orientation at scale 2, 30.4 by 20.6 becomes 30 by
    // 21, then 21 by 30, then a bitmap of 42 by 60. The aspect ratio is not kept here; fitSize and
    // coverSize see to that for their callers.
    CGFloat w = std::round(size.width), h = std::round(size.height);
    UIImageOrientation orientation = self->imageOrientation();
    if (turnsAQuarter(orientation)) std::swap(w, h);
    CGFloat scale = self->scale();
    size_t pw, ph;
    if (!pixelSide(w * scale, pw) || !pixelSide(h * scale, ph)) return nullptr;
    CGContextRef c =
        CGBitmapContextCreate(nullptr, pw, ph, 8, pw * 4, CGColorSpaceCreateDeviceRGB(), layoutFor(self));
    if (!c) return nullptr;
    CGContextSetShouldAntialias(c, true);
    CGContextSetInterpolationQuality(c, kCGInterpolationHigh);
    CGContextDrawImage(c, CGRectMake(0, 0, CGFloat(pw), CGFloat(ph)), self->CGImage());
    // The bitmap is still stored in its old orientation, so the new image must carry the same
    // orientation and scale to show at the size asked for.
    return carryRuntime(
        self, UIImage::imageWithCGImage_scale_orientation(CGBitmapContextCreateImage(c), scale, orientation));
}

// Fractions are rounded by the fill step: 100 by 51 at 0.5 asks for 50 by 25.5 and gets 50 by 26
// points. A factor that is zero, negative or NaN ends as nil in pixelSide.
Ref<UIImage> UIImage_PAVOKit::scaleImageByFactor(const UIImage *self, float factor) {
    CGSize s = self->size();
    return scaleImageToFillSize(self, CGSizeMake(s.width * factor, s.height * factor));
}

Ref<UIImage> UIImage_PAVOKit::scaleImageToFitSize(const UIImage *self, CGSize size) {
    return scaleImageToFillSize(self, pavo::kit::fitSize(self->size(), size));
}

// Scales until the box is covered, then cuts the overhang equally from both ends. A 200 by 100
// image for 50 by 50 is scaled to 100 by 50, and the crop starts 25 points in.
Ref<UIImage> UIImage_PAVOKit::scaleImageToCoverSize(const UIImage *self, CGSize size) {
    Ref<UIImage> scaled = scaleImageToFillSize(self, pavo::kit::coverSize(self->size(), size));
    // The crop reads its receiver at once, so a failed scaling has to stop here.
    if (!scaled) return nullptr;
    return cropImageToSize_withMode(scaled.get(), size, pavo::kit::kCropCentre);
}

Ref<UIImage> UIImage_PAVOKit::cropImageToSize(const UIImage *self, CGSize size) {
    return cropImageToSize_withMode(self, size, pavo::kit::kCropTopLeft);
}

Ref<UIImage> UIImage_PAVOKit::cropImageToSize_withMode(const UIImage *self, CGSize size, uint64_t mode) {
    // A crop of no area (or of a negative one, which the rectangle functions
    // would turn around) is no part of the image.
    if (!(size.width > 0) || !(size.height > 0)) return nullptr;
    CGPoint origin = cropPointFromSize_toSize_withMode(self->size(), size, mode);
    CGFloat scale = self->scale();
    // The mode works in points, while the stored bitmap is cut in pixels.
    CGRect r = CGRectMake(origin.x * scale, origin.y * scale, size.width * scale, size.height * scale);
    // The bitmap of such an image lies on its side, so width and height are exchanged for the cut
    // to have the requested shape once the orientation is applied.
    if (turnsAQuarter(self->imageOrientation())) {
        std::swap(r.origin.x, r.origin.y);
        std::swap(r.size.width, r.size.height);
    }
    // An infinite size passes the positive test above, so it is caught here, along with any
    // overflow from the multiplication.
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height))
        return nullptr;
    // A rectangle that reaches past the bitmap is trimmed to it, so the result can be smaller than
    // asked; one wholly outside gives null.
    CGImageRef part = CGImageCreateWithImageInRect(self->CGImage(), r);
    if (!part) return nullptr;
    return carryRuntime(self,
                        UIImage::imageWithCGImage_scale_orientation(part, scale, self->imageOrientation()));
}

// An empty, negative or NaN size returns the receiver itself, where scaleImageToFillSize would
// return nil. The result takes the main screen's scale, not the image's, and drawInRect has
// already applied the orientation.
Ref<UIImage> UIImage_PAVOKit::resizedImageWithSize(UIImage *self, CGSize size) {
    if (!(size.width > 0) || !(size.height > 0)) return Ref<UIImage>(self);
    return inImageContext(size, pavo::uikit::mainScreenScale(),
                          [&](const CGContextRef &, CGRect bounds) { self->drawInRect(bounds); });
}

// ---- colour effects ----

Ref<UIImage> UIImage_PAVOKit::brighterImage(const UIImage *self) {
    return imageTintedWithColor_fraction_blendMode(self, UIColor::colorWithWhite_alpha(1.0, 0.6).get(), 1.0,
                                                   kCGBlendModeSoftLight);
}

Ref<UIImage> UIImage_PAVOKit::darkerImage(const UIImage *self) {
    return imageTintedWithColor_fraction_blendMode(self, UIColor::colorWithWhite_alpha(0.0, 0.2).get(), 1.0,
                                                   kCGBlendModeOverlay);
}

Ref<UIImage> UIImage_PAVOKit::imageTintedWithColor(const UIImage *self, UIColor *color) {
    return imageTintedWithColor_fraction(self, color, 1.0);
}

Ref<UIImage> UIImage_PAVOKit::imageTintedWithColor_fraction(const UIImage *self, UIColor *color,
                                                            double fraction) {
    // Destination-in uses only the alpha of what is drawn, so none of the picture's own colours
    // reach the result: it is a silhouette in the given colour. For an opaque pixel, fraction 0.5
    // leaves that colour at half opacity.
    return imageTintedWithColor_fraction_blendMode(self, color, fraction, kCGBlendModeDestinationIn);
}

Ref<UIImage> UIImage_PAVOKit::imageTintedWithColor_fraction_blendMode(const UIImage *self, UIColor *color,
                                                                      double fraction, int32_t blendMode) {
    return inImageContext(self->size(), screenScale(), [&](const CGContextRef &, CGRect bounds) {
        // The fill covers the whole rectangle, so the destination-in pass must then trim it to the
        // picture's shape; without it, transparent parts would show as solid colour. The last pass
        // blends the picture itself over the trimmed colour, and a fraction of 0 or less leaves it
        // out.
        setFill(color);
        UIRectFill(bounds);
        self->drawInRect_blendMode_alpha(bounds, kCGBlendModeDestinationIn, 1.0);
        if (fraction > 0) self->drawInRect_blendMode_alpha(bounds, CGBlendMode(blendMode), fraction);
    });
}

Ref<UIImage> UIImage_PAVOKit::imageByApplyingAlpha(const UIImage *self, double alpha) {
    return inImageContext(self->size(), self->scale(), [&](const CGContextRef &c, CGRect bounds) {
        // Core Graphics draws images with y pointing up while this context has it pointing down,
        // so the axis is turned over first. Together the two calls map y to height - y: at height
        // 50, 0 goes to 50 and 50 to 0. Their order matters.
        CGContextScaleCTM(c, 1, -1);
        CGContextTranslateCTM(c, 0, -bounds.size.height);
        // Over the still empty context, multiply leaves the source colours as they are, so the
        // alpha alone changes the picture.
        CGContextSetBlendMode(c, kCGBlendModeMultiply);
        CGContextSetAlpha(c, alpha);
        CGContextDrawImage(c, bounds, self->CGImage());
    });
}

Ref<UIImage> UIImage_PAVOKit::imageWithShadowColor_offset(const UIImage *self, UIColor *color,
                                                          CGSize offset) {
    CGSize size = self->size();
    size_t w, h;
    if (!pixelSide(size.width, w) || !pixelSide(size.height, h)) return nullptr;
    // The canvas has the picture's own size, with one pixel per point, so any part of the shadow
    // that falls outside those bounds is cut off. A row length of 0 lets the context choose it.
    CGContextRef c = CGBitmapContextCreate(nullptr, w, h, CGImageGetBitsPerComponent(self->CGImage()), 0,
                                           CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedLast);
    if (!c) return nullptr;
    // No colour, no shadow, as a null shadow colour turns it off.
    if (color) CGContextSetShadowWithColor(c, offset, 0, color->CGColor());
    CGContextDrawImage(c, CGRect{CGPointZero, size}, self->CGImage());
    return UIImage::imageWithCGImage(CGBitmapContextCreateImage(c));
}

Ref<UIImage> UIImage_PAVOKit::imageWithBackgroundColor(const UIImage *self, UIColor *color) {
    return imageWithBackgroundColor_clippedByPath(self, color, nullptr);
}

Ref<UIImage> UIImage_PAVOKit::imageWithBackgroundColor_clippedByPath(const UIImage *self, UIColor *color,
                                                                     UIBezierPath *path) {
    return inImageContext(self->size(), pavo::uikit::mainScreenScale(),
                          [&](const CGContextRef &, CGRect bounds) {
                              // The clip must come before both drawing steps so that it cuts the
                              // background and the picture alike, and the fill must come before
                              // the picture, which would otherwise be covered.
                              if (path) path->addClip();
                              setFill(color);
                              UIRectFill(bounds);
                              self->drawInRect(bounds);
                          });
}

// ---- rotation and orientation ----

Ref<UIImage> UIImage_PAVOKit::rotatedImage_flipHorizontal_andVertical(const UIImage *self, double radians,
                                                                      BOOL horizontal, BOOL vertical) {
    // Works on the stored bitmap in pixels; orientation is not applied but handed on to the
    // result. The canvas is the box around the turned bitmap, with its sides truncated: 100 by 100
    // turned by 45 degrees needs 141.42 and gets 141.
    const CGImageRef &bitmap = self->CGImage();
    CGFloat W = CGFloat(CGImageGetWidth(bitmap)), H = CGFloat(CGImageGetHeight(bitmap));
    CGRect box = CGRectApplyAffineTransform(CGRectMake(0, 0, W, H), CGAffineTransformMakeRotation(radians));
    size_t cw, ch;
    if (!pixelSide(box.size.width, cw) || !pixelSide(box.size.height, ch)) return nullptr;
    CGContextRef c =
        CGBitmapContextCreate(nullptr, cw, ch, 8, 0, CGColorSpaceCreateDeviceRGB(), layoutFor(self));
    if (!c) return nullptr;
    CGContextSetShouldAntialias(c, true);
    CGContextSetInterpolationQuality(c, kCGInterpolationHigh);
    if (radians != 0) {
        // Transforms act on the drawing in reverse order of the calls: the bitmap's centre moves
        // to the origin, the turn happens there, and the result moves to the canvas centre. At
        // angle 0 the canvas equals the bitmap, so this can be skipped.
        CGContextTranslateCTM(c, CGFloat(cw) / 2, CGFloat(ch) / 2);
        CGContextRotateCTM(c, radians);
        CGContextTranslateCTM(c, -W / 2, -H / 2);
    }
    // Mirrors x into W - x, so at width 200 the column at 0 lands on 200 and the picture stays on
    // the canvas. Coming after the rotation calls, it takes effect before the turn, along the
    // bitmap's own axes.
    CGContextTranslateCTM(c, horizontal ? W : 0, vertical ? H : 0);
    CGContextScaleCTM(c, horizontal ? -1 : 1, vertical ? -1 : 1);
    CGContextDrawImage(c, CGRectMake(0, 0, W, H), bitmap);
    return UIImage::imageWithCGImage_scale_orientation(CGBitmapContextCreateImage(c), self->scale(),
                                                       self->imageOrientation());
}

Ref<UIImage> UIImage_PAVOKit::rotatedImageInRadians(const UIImage *self, float radians) {
    return rotatedImage_flipHorizontal_andVertical(self, radians, NO, NO);
}

Ref<UIImage> UIImage_PAVOKit::rotatedImageInDegrees(const UIImage *self, float degrees) {
    // The factor is pi / 180, rounded. 90 degrees becomes 1.57079637, a hair over a quarter turn;
    // for a 200 by 100 bitmap the box is just above 100 by 200, and truncation brings it to
    // exactly that.
    return rotatedImage_flipHorizontal_andVertical(self, double(degrees) * 0.017453293, NO, NO);
}

Ref<UIImage> UIImage_PAVOKit::verticallyFlippedImage(const UIImage *self) {
    return rotatedImage_flipHorizontal_andVertical(self, 0, NO, YES);
}

Ref<UIImage> UIImage_PAVOKit::horizontallyFlippedImage(const UIImage *self) {
    return rotatedImage_flipHorizontal_andVertical(self, 0, YES, NO);
}

// Redraws the pixels so that the picture is upright without an orientation mark. An image that is
// already up is returned as the same object, not a copy.
Ref<UIImage> UIImage_PAVOKit::fixOrientation(UIImage *self) {
    UIImageOrientation o = self->imageOrientation();
    if (o == UIImageOrientationUp) return Ref<UIImage>(self);
    CGSize size = self->size();
    CGFloat w = size.width, h = size.height;
    CGAffineTransform t = CGAffineTransformIdentity;
    // This switch undoes the turn and the next one the mirroring. A turn about the origin swings
    // the picture off the canvas, and the translation brings it back. For a right orientation
    // shown at 100 by 200, a stored point (x, y) lands on (y, 200 - x), so the corner (200, 100)
    // goes to (100, 0).
    switch (o) {
    case UIImageOrientationDown:
    case UIImageOrientationDownMirrored:
        t = CGAffineTransformTranslate(t, w, h);
        t = CGAffineTransformRotate(t, std::numbers::pi);
        break;
    case UIImageOrientationLeft:
    case UIImageOrientationLeftMirrored:
        t = CGAffineTransformTranslate(t, w, 0);
        t = CGAffineTransformRotate(t, std::numbers::pi / 2);
        break;
    case UIImageOrientationRight:
    case UIImageOrientationRightMirrored:
        t = CGAffineTransformTranslate(t, 0, h);
        t = CGAffineTransformRotate(t, -std::numbers::pi / 2);
        break;
    default: break;
    }
    switch (o) {
    case UIImageOrientationUpMirrored:
    case UIImageOrientationDownMirrored:
        t = CGAffineTransformTranslate(t, w, 0);
        t = CGAffineTransformScale(t, -1, 1);
        break;
    case UIImageOrientationLeftMirrored:
    case UIImageOrientationRightMirrored:
        // The mirror acts on the stored bitmap before the turn, and that bitmap is h wide when it
        // lies on its side, hence h here and w above.
        t = CGAffineTransformTranslate(t, h, 0);
        t = CGAffineTransformScale(t, -1, 1);
        break;
    default: break;
    }
    size_t bw, bh;
    if (!pixelSide(w, bw) || !pixelSide(h, bh)) return nullptr;
    const CGImageRef &bitmap = self->CGImage();
    // The bitmap's own layout and colour space are tried first, so that the redraw keeps them
    // where a context can.
    CGContextRef c = CGBitmapContextCreate(nullptr, bw, bh, CGImageGetBitsPerComponent(bitmap), 0,
                                           CGImageGetColorSpace(bitmap), CGImageGetBitmapInfo(bitmap));
    // Decoded files report layouts a bitmap context cannot draw into
    // (straight alpha, grey with alpha); those are redrawn in device RGB.
    if (!c) c = CGBitmapContextCreate(nullptr, bw, bh, 8, 0, CGColorSpaceCreateDeviceRGB(), layoutFor(self));
    if (!c) return nullptr;
    CGContextConcatCTM(c, t);
    // The rectangle is given in the stored shape, since the transform set just before turns it
    // into w by h.
    CGContextDrawImage(c, turnsAQuarter(o) ? CGRectMake(0, 0, h, w) : CGRectMake(0, 0, w, h), bitmap);
    return UIImage::imageWithCGImage(CGBitmapContextCreateImage(c));
}

// Judges the pixel layout, not the pixels: a fully opaque picture stored with an alpha channel
// still answers YES. An image without a bitmap answers NO.
BOOL UIImage_PAVOKit::hasAlpha(const UIImage *self) {
    if (!self->CGImage()) return NO;
    switch (CGImageGetAlphaInfo(self->CGImage())) {
    case kCGImageAlphaPremultipliedLast:
    case kCGImageAlphaPremultipliedFirst:
    case kCGImageAlphaLast:
    case kCGImageAlphaFirst: return YES;
    default: return NO;
    }
}

// ---- the category ----

namespace {
// Each instance function takes the image first, and its remaining parameters must match the
// selector's parts in number and order.
void addImageMethods() {
    using pavo::kit::addClassMethod;
    using pavo::kit::addInstanceMethod;
    Class c = UIImage::class_();
    addInstanceMethod(c, "scaleImageToFillSize:", &K::scaleImageToFillSize);
    addInstanceMethod(c, "scaleImageByFactor:", &K::scaleImageByFactor);
    addInstanceMethod(c, "scaleImageToFitSize:", &K::scaleImageToFitSize);
    addInstanceMethod(c, "scaleImageToCoverSize:", &K::scaleImageToCoverSize);
    addInstanceMethod(c, "cropImageToSize:", &K::cropImageToSize);
    addInstanceMethod(c, "cropImageToSize:withMode:", &K::cropImageToSize_withMode);
    // It reads nothing of the receiver, so classes answer it too.
    addInstanceMethod(
        c,
        "cropPointFromSize:toSize:withMode:", +[](const UIImage *, CGSize image, CGSize crop, uint64_t mode) {
            return K::cropPointFromSize_toSize_withMode(image, crop, mode);
        });
    // Registered directly, since the function has no receiver parameter to drop.
    addClassMethod(c, "cropPointFromSize:toSize:withMode:", &K::cropPointFromSize_toSize_withMode);
    addInstanceMethod(c, "resizedImageWithSize:", &K::resizedImageWithSize);
    addInstanceMethod(c, "brighterImage", &K::brighterImage);
    addInstanceMethod(c, "darkerImage", &K::darkerImage);
    addInstanceMethod(c, "imageTintedWithColor:", &K::imageTintedWithColor);
    addInstanceMethod(c, "imageTintedWithColor:fraction:", &K::imageTintedWithColor_fraction);
    addInstanceMethod(
        c, "imageTintedWithColor:fraction:blendMode:", &K::imageTintedWithColor_fraction_blendMode);
    addInstanceMethod(c, "imageByApplyingAlpha:", &K::imageByApplyingAlpha);
    addInstanceMethod(c, "imageWithShadowColor:offset:", &K::imageWithShadowColor_offset);
    addInstanceMethod(c, "imageWithBackgroundColor:", &K::imageWithBackgroundColor);
    addInstanceMethod(c,
                      "imageWithBackgroundColor:clippedByPath:", &K::imageWithBackgroundColor_clippedByPath);
    addInstanceMethod(
        c, "rotatedImage:flipHorizontal:andVertical:", &K::rotatedImage_flipHorizontal_andVertical);
    addInstanceMethod(c, "rotatedImageInRadians:", &K::rotatedImageInRadians);
    addInstanceMethod(c, "rotatedImageInDegrees:", &K::rotatedImageInDegrees);
    addInstanceMethod(c, "verticallyFlippedImage", &K::verticallyFlippedImage);
    addInstanceMethod(c, "horizontallyFlippedImage", &K::horizontallyFlippedImage);
    addInstanceMethod(c, "fixOrientation", &K::fixOrientation);
    addInstanceMethod(c, "hasAlpha", &K::hasAlpha);
}

// What scripts see of the kit's image members, added to the class's own.
void exposeImages() {
    // One member per script name: the short forms are the long ones with
    // their defaults (mode top left; fraction 1 with destination-in; no clip).
    std::vector<pavo::objc::ExposedMember> members = {
        "scaleImageToFillSize:",
        "scaleImageByFactor:",
        "scaleImageToFitSize:",
        "scaleImageToCoverSize:",
        {"cropImageToSize:withMode:", "", {"", "0"}},
        "resizedImageWithSize:",
        "brighterImage",
        "darkerImage",
        {"imageTintedWithColor:fraction:blendMode:", "", {"", "1", "22"}},
        "imageByApplyingAlpha:",
        "imageWithShadowColor:offset:",
        {"imageWithBackgroundColor:clippedByPath:", "", {"", "null"}},
        {"rotatedImage:flipHorizontal:andVertical:", "", {"", "false", "false"}},
        "rotatedImageInRadians:",
        "rotatedImageInDegrees:",
        "verticallyFlippedImage",
        "horizontallyFlippedImage",
        "fixOrientation",
        "hasAlpha",
    };
    Class cls = UIImage::class_();
    // Copied and extended rather than built afresh, so the members the class already exposes stay
    // visible to scripts.
    pavo::objc::Exposure exposure = cls->exposure() ? *cls->exposure() : pavo::objc::Exposure{};
    exposure.members.insert(exposure.members.end(), members.begin(), members.end());
    pavo::objc::setExposure(cls, std::move(exposure));
}

[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installImageExtensions();
    return true;
}();
} // namespace

void pavo::kit::installImageExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        addImageMethods();
        exposeImages();
    });
}

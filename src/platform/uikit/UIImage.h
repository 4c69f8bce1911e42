// The platform's image value: an immutable bitmap (a CGImage) with a scale and
// an orientation. The point size is the bitmap's pixel size divided by the
// scale, with width and height swapped for the left and right orientations,
// whose bitmaps hold the picture turned by a quarter.
//
// Drawing (`drawInRect:` and the others) goes into the current UIGraphics
// context (UIGraphics.h) and shows the picture upright whatever the
// orientation. A resizable image (cap insets set) draws in nine parts: the
// corners at their size, the edges and the centre stretched or tiled.
//
// Images compare by identity; keyed archiving is not supported.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"
#include "platform/objc/NSObject.h"

enum UIImageOrientation : NSInteger {
    UIImageOrientationUp = 0,
    UIImageOrientationDown = 1,
    UIImageOrientationLeft = 2,
    UIImageOrientationRight = 3,
    UIImageOrientationUpMirrored = 4,
    UIImageOrientationDownMirrored = 5,
    UIImageOrientationLeftMirrored = 6,
    UIImageOrientationRightMirrored = 7,
};

enum UIImageResizingMode : NSInteger {
    UIImageResizingModeTile = 0,
    UIImageResizingModeStretch = 1,
};

enum UIImageRenderingMode : NSInteger {
    UIImageRenderingModeAutomatic = 0,
    UIImageRenderingModeAlwaysOriginal = 1,
    UIImageRenderingModeAlwaysTemplate = 2,
};

class UIImage : public NSObject {
    PAVO_OBJC_CLASS(UIImage, NSObject)
  public:
    UIImage() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIImage> &b);

    // PNG or JPEG data; nil for data that is no image (or too large). A JPEG's
    // EXIF orientation becomes the image's orientation. A scale that is not a
    // finite number above 0 reads as 1.
    static Ref<UIImage> imageWithData(NSData *data);
    static Ref<UIImage> imageWithData_scale(NSData *data, CGFloat scale);
    Ref<UIImage> initWithData(NSData *data);
    Ref<UIImage> initWithData_scale(NSData *data, CGFloat scale);

    // A file's image. A name ending in "@2x" or "@3x" (before the extension)
    // gives that scale; for a name without the suffix the variant for the
    // main screen's scale is read first when it exists. nil when no file
    // reads as an image.
    static Ref<UIImage> imageWithContentsOfFile(NSString *path);
    Ref<UIImage> initWithContentsOfFile(NSString *path);

    // nil for a null image. The two-argument forms default to scale 1 and
    // orientation up.
    static Ref<UIImage> imageWithCGImage(const CGImageRef &image);
    static Ref<UIImage> imageWithCGImage_scale_orientation(const CGImageRef &image, CGFloat scale,
                                                           UIImageOrientation orientation);
    Ref<UIImage> initWithCGImage(const CGImageRef &image);
    Ref<UIImage> initWithCGImage_scale_orientation(const CGImageRef &image, CGFloat scale,
                                                   UIImageOrientation orientation);

    const CGImageRef &CGImage() const { return image_; }
    CGSize size() const;
    CGFloat scale() const { return scale_; }
    UIImageOrientation imageOrientation() const { return orientation_; }
    UIEdgeInsets capInsets() const { return capInsets_; }
    UIImageResizingMode resizingMode() const { return resizingMode_; }
    UIImageRenderingMode renderingMode() const { return renderingMode_; }

    // New images over the same bitmap. Tile is the default resizing mode.
    Ref<UIImage> resizableImageWithCapInsets(UIEdgeInsets capInsets) const;
    Ref<UIImage> resizableImageWithCapInsets_resizingMode(UIEdgeInsets capInsets,
                                                          UIImageResizingMode resizingMode) const;
    Ref<UIImage> imageWithRenderingMode(UIImageRenderingMode renderingMode) const;

    // Into the current UIGraphics context; nothing without one. The point
    // forms draw at the image's size.
    void drawAtPoint(CGPoint point) const;
    void drawAtPoint_blendMode_alpha(CGPoint point, CGBlendMode blendMode, CGFloat alpha) const;
    void drawInRect(CGRect rect) const;
    void drawInRect_blendMode_alpha(CGRect rect, CGBlendMode blendMode, CGFloat alpha) const;

    // C++: draws into any context whose user space has y down (UIKit's).
    void drawInContext(const CGContextRef &context, CGRect rect) const;

    // "<UIImage: 0x…>, {w, h}".
    Ref<NSString> description() const override;
    // Images are immutable: a copy is the image itself.
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<UIImage *>(this)); }

  private:
    Ref<UIImage> copyWith() const;

    CGImageRef image_;  // never null in an initialised image
    CGFloat scale_ = 1; // finite, above 0
    UIImageOrientation orientation_ = UIImageOrientationUp;
    UIEdgeInsets capInsets_{}; // in points; all zero: not resizable
    UIImageResizingMode resizingMode_ = UIImageResizingModeTile;
    UIImageRenderingMode renderingMode_ = UIImageRenderingModeAutomatic;
};

namespace pavo::uikit {
// The image's picture upright (orientation up) as a bitmap of its pixel
// size; the image's own bitmap when it is up already. Null for nil.
CGImageRef uprightCGImage(const UIImage *image);
} // namespace pavo::uikit

// What the kit adds to the platform's images: scaling to fill, fit or cover
// a size, cropping at an anchor, redrawing at a size, tinting, brightening
// and darkening, fading, shadows, backgrounds, rotations and flips, upright
// orientation, and whether the bitmap carries alpha. Each operation answers a
// new image and leaves the receiver alone.
//
// Each operation is a C++ function taking the receiver first, and is also
// added to UIImage's class record under its selector, as a category would.
// `installImageExtensions` adds them (once); it also runs at start-up
// whenever this file is linked in.
//
// Sizes are in points. Operations that make their own bitmap answer nil when
// it cannot be made: a side that is not a finite number, truncates to no
// pixel, or is beyond the drawing limits. The fill and crop forms hand the
// receiver's `runtime` on to their result (`setRuntime:`, where the bridge has
// added those messages).
#pragma once

#include "platform/uikit/UIImage.h"

#include <cstdint>

class UIBezierPath;
class UIColor;

namespace pavo::kit {
void installImageExtensions();

// Anchors of a crop rectangle inside the image.
enum CropMode : uint64_t {
    kCropTopLeft = 0,
    kCropTopCentre = 1,
    kCropTopRight = 2,
    kCropBottomLeft = 3,
    kCropBottomCentre = 4,
    kCropBottomRight = 5,
    kCropMiddleLeft = 6,
    kCropMiddleRight = 7,
    kCropCentre = 8,
};

// The largest aspect-keeping size for an image of `image` points inside
// `box`; not finite for an image with an empty side.
CGSize fitSize(CGSize image, CGSize box);
// The aspect-keeping size that covers `box`, before cropping.
CGSize coverSize(CGSize image, CGSize box);
} // namespace pavo::kit

struct UIImage_PAVOKit {
    static Ref<UIImage> scaleImageToFillSize(const UIImage *self, CGSize size);
    static Ref<UIImage> scaleImageByFactor(const UIImage *self, float factor);
    static Ref<UIImage> scaleImageToFitSize(const UIImage *self, CGSize size);
    static Ref<UIImage> scaleImageToCoverSize(const UIImage *self, CGSize size);
    static Ref<UIImage> cropImageToSize(const UIImage *self, CGSize size);
    // Unknown modes anchor at the top left.
    static Ref<UIImage> cropImageToSize_withMode(const UIImage *self, CGSize size, uint64_t mode);
    static CGPoint cropPointFromSize_toSize_withMode(CGSize imageSize, CGSize cropSize, uint64_t mode);
    // The receiver itself when either side is not above 0.
    static Ref<UIImage> resizedImageWithSize(UIImage *self, CGSize size);

    static Ref<UIImage> brighterImage(const UIImage *self);
    static Ref<UIImage> darkerImage(const UIImage *self);
    static Ref<UIImage> imageTintedWithColor(const UIImage *self, UIColor *color);
    static Ref<UIImage> imageTintedWithColor_fraction(const UIImage *self, UIColor *color, double fraction);
    // The colour where the image is opaque, then the image once more with
    // `blendMode` at alpha `fraction` when the fraction is above 0.
    static Ref<UIImage> imageTintedWithColor_fraction_blendMode(const UIImage *self, UIColor *color,
                                                                double fraction, int32_t blendMode);
    static Ref<UIImage> imageByApplyingAlpha(const UIImage *self, double alpha);
    // A bitmap of the point size at scale 1 with the shadow under the picture.
    static Ref<UIImage> imageWithShadowColor_offset(const UIImage *self, UIColor *color, CGSize offset);
    static Ref<UIImage> imageWithBackgroundColor(const UIImage *self, UIColor *color);
    static Ref<UIImage> imageWithBackgroundColor_clippedByPath(const UIImage *self, UIColor *color,
                                                               UIBezierPath *path);

    // Turns the bitmap by `radians` (counter-clockwise as the bitmap is
    // stored, y up) on a canvas of the turned bounding box, then mirrors.
    static Ref<UIImage> rotatedImage_flipHorizontal_andVertical(const UIImage *self, double radians,
                                                                BOOL horizontal, BOOL vertical);
    static Ref<UIImage> rotatedImageInRadians(const UIImage *self, float radians);
    static Ref<UIImage> rotatedImageInDegrees(const UIImage *self, float degrees);
    static Ref<UIImage> verticallyFlippedImage(const UIImage *self);
    static Ref<UIImage> horizontallyFlippedImage(const UIImage *self);
    // The receiver itself when it is upright already.
    static Ref<UIImage> fixOrientation(UIImage *self);
    static BOOL hasAlpha(const UIImage *self);
};

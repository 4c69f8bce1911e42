/*
 * Works out a square side and a picture size, clamps both to drawable values, then draws the
 * scaled picture onto a filled canvas. The installer binds that function to a UIImage selector and
 * must run before anything sends the selector; the two share no state.
 */
#include "views/UIImage_PAVOCarousel.h"

#include "kit/CategoryMethods.h"
#include "platform/objc/ClassRecord.h"
#include "project/UIImage_MKProject.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {
// Narrowing comes first and can change the result: 2.4999999999 becomes 2.5f and rounds to 3, not
// 2.
double roundPoint(double v) {
    return double(std::round(float(v)));
}
} // namespace

void pavo::views::installCarouselImageExtension() {
    static std::once_flag once;
    std::call_once(once, [] {
        pavo::kit::addInstanceMethod(
            UIImage::class_(), "imageInCarouselOfSize:targetSize:reflection:borderColor:borderWidth:",
            &UIImage_PAVOCarousel::imageInCarouselOfSize_targetSize_reflection_borderColor_borderWidth);
        // Scripts reach it on every image, beside the kit's image members.
        Class cls = UIImage::class_();
        // Starts from a copy of the current record so names already listed are kept; the once flag
        // stops a second append.
        pavo::objc::Exposure exposure = cls->exposure() ? *cls->exposure() : pavo::objc::Exposure{};
        exposure.members.emplace_back("imageInCarouselOfSize:targetSize:reflection:borderColor:borderWidth:");
        pavo::objc::setExposure(cls, std::move(exposure));
    });
}

Ref<UIImage> UIImage_PAVOCarousel::imageInCarouselOfSize_targetSize_reflection_borderColor_borderWidth(
    const UIImage *self, CGSize size, CGSize targetSize, BOOL reflection, UIColor *borderColor, double b) {
    const CGSize image = self->size();
    // Written as a negated test so NaN is refused too; the divisions below rely on it.
    if (!(image.width > 0) || !(image.height > 0)) return nullptr;
    if (!std::isfinite(b)) b = 0;
    double side, width, height;
    if (targetSize.width == 0 && targetSize.height == 0) {
        side = roundPoint(std::min(size.width, size.height) * (reflection ? 0.4 : 0.5));
        // Size 200 × 100, no reflection, border 5: side 50, inner 40; an 80 × 40 image becomes 40
        // × 20, drawn at (5, 15).
        const double inner = std::max(0.0, roundPoint(side - 2 * b));
        const double scale = inner / std::max(image.width, image.height);
        width = roundPoint(scale * image.width);
        height = roundPoint(scale * image.height);
    } else {
        side = std::min(targetSize.width, targetSize.height);
        width = targetSize.width - 2 * b;
        height = targetSize.width / (image.width / image.height) - 2 * b;
    }
    if (!std::isfinite(side)) side = 1;
    // Finiteness is tested first because std::max(NaN, 1.0) returns NaN.
    width = std::isfinite(width) ? std::max(width, 1.0) : 1;
    height = std::isfinite(height) ? std::max(height, 1.0) : 1;
    side = std::max(side, 1.0);
    // A border width without a colour still shrinks the picture, leaving a clear margin.
    Ref<UIImage> canvas = UIImage_MKProject::initWithColor_size_text(
        UIImage::alloc().get(), b > 0 && borderColor ? borderColor : UIColor::clearColor().get(),
        CGSizeMake(side, side), nullptr);
    Ref<UIImage> picture = UIImage_MKProject::initWithImage_scaledToSize(
        UIImage::alloc().get(), const_cast<UIImage *>(self), CGSizeMake(width, height));
    if (!canvas || !picture) return nullptr;
    const CGPoint at{roundPoint((side - width) * 0.5), roundPoint((side - height) * 0.5)};
    return UIImage_MKProject::drawImage_atPoint(canvas.get(), picture.get(), at);
}

/*
 * Keeps a per-thread stack of drawing contexts, turns its top entry into images, and turns images
 * into PNG or JPEG data. A begin pushes an entry flagged as an image context, drawing code and the
 * image getter read the top, and the matching end pops it. The getter has to run before the end,
 * since it reaches the pixels through that entry. The encoders leave the stack alone and work from
 * the upright bitmap.
 */
#include "platform/uikit/UIGraphics.h"

#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/ImageIO.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

#include <cmath>
#include <vector>

namespace {
// One entry of a thread's context stack. `context` is null for the entry of
// a refused image-context begin.
struct StackEntry {
    CGContextRef context;
    bool imageContext = false;
};

// One stack per thread, created on first use, so the functions below need no lock and a context
// begun on one thread is not current on another.
std::vector<StackEntry> &contextStack() {
    thread_local std::vector<StackEntry> stack;
    return stack;
}
} // namespace

namespace pavo::uikit {
CGFloat mainScreenScale() {
    CGFloat scale = UIScreen::mainScreen()->scale();
    return std::isfinite(scale) && scale > 0 ? scale : 1;
}
} // namespace pavo::uikit

void UIGraphicsBeginImageContext(CGSize size) {
    UIGraphicsBeginImageContextWithOptions(size, NO, 1);
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, BOOL opaque, CGFloat scale) {
    // NaN is left as it is, fails the finite test below and so pushes an empty entry; 0 and
    // negative scales become the screen's.
    if (!std::isnan(scale) && scale <= 0) scale = pavo::uikit::mainScreenScale();
    CGContextRef context;
    if (std::isfinite(size.width) && std::isfinite(size.height) && std::isfinite(scale) && size.width > 0 &&
        size.height > 0) {
        // The pixel count is checked here too, so a huge size never reaches
        // the allocator as an overflowing product.
        double w = std::ceil(size.width * scale - 1e-9), h = std::ceil(size.height * scale - 1e-9);
        // The tolerance in both sides keeps a product a hair above a whole number from costing a
        // pixel: 10.25 points at scale 2 make 21 pixels, while 20.0000000001 stays 20.
        if (w <= double(pavo::graphics::kMaxImageSide) && h <= double(pavo::graphics::kMaxImageSide) &&
            w * h <= double(pavo::graphics::kMaxImagePixels))
            context = pavo::graphics::createImageContext(size, opaque, scale);
    }
    contextStack().push_back({context, true});
}

CGContextRef UIGraphicsGetCurrentContext() {
    auto &stack = contextStack();
    return stack.empty() ? nullptr : stack.back().context;
}

void UIGraphicsPushContext(const CGContextRef &context) {
    contextStack().push_back({context, false});
}

void UIGraphicsPopContext() {
    auto &stack = contextStack();
    if (!stack.empty()) stack.pop_back();
}

Ref<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
    auto &stack = contextStack();
    if (stack.empty() || !stack.back().imageContext || !stack.back().context) return nullptr;
    const CGContextRef &context = stack.back().context;
    CGImageRef image = CGBitmapContextCreateImage(context);
    return UIImage::imageWithCGImage_scale_orientation(image, pavo::graphics::scaleOf(context),
                                                       UIImageOrientationUp);
}

void UIGraphicsEndImageContext() {
    auto &stack = contextStack();
    // An entry from UIGraphicsPushContext stays, so it must be popped before the image context
    // beneath it can be ended.
    if (!stack.empty() && stack.back().imageContext) stack.pop_back();
}

Ref<NSData> UIImagePNGRepresentation(const UIImage *image) {
    CGImageRef upright = pavo::uikit::uprightCGImage(image);
    if (!upright) return nullptr;
    std::vector<uint8_t> bytes = pavo::graphics::encodePNG(upright);
    return bytes.empty() ? nullptr : NSData::fromVector(std::move(bytes));
}

Ref<NSData> UIImageJPEGRepresentation(const UIImage *image, CGFloat compressionQuality) {
    CGImageRef upright = pavo::uikit::uprightCGImage(image);
    if (!upright) return nullptr;
    std::vector<uint8_t> bytes = pavo::graphics::encodeJPEG(upright, compressionQuality);
    return bytes.empty() ? nullptr : NSData::fromVector(std::move(bytes));
}

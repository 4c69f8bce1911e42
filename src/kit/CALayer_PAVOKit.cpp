/*
 * Adds sublayer reordering, anchor-point arithmetic and PNG capture to CALayer. Each operation is
 * a static function that C++ code can call directly, and addLayerMethods puts the same functions
 * on the class record under selectors, so both kinds of caller share one implementation.
 * Registration goes through a once-guard, because the static initialiser and explicit callers may
 * both ask for it.
 */
#include "kit/CALayer_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"

#include <cmath>
#include <mutex>

using K = CALayer_PAVOKit;

void CALayer_PAVOKit::bringSublayerToFront(CALayer *self, CALayer *layer) {
    if (!layer) return;
    Ref<CALayer> keep(layer); // the superlayer may hold the only count
    self->addSublayer(layer);
}

void CALayer_PAVOKit::sendSublayerToBack(CALayer *self, CALayer *layer) {
    if (!layer) return;
    Ref<CALayer> keep(layer);
    self->insertSublayer_atIndex(layer, 0);
}

CGPoint CALayer_PAVOKit::anchorPointShiftedFromCenterBy(const CALayer *self, CGPoint offset) {
    CGSize size = self->frame().size;
    // A layer with no extent has no offset to express; 0.5 keeps the geometry finite.
    auto unit = [](CGFloat shift, CGFloat side) {
        if (side == 0 || !std::isfinite(side)) return CGFloat(0.5);
        return CGFloat(0.5) + shift / side;
    };
    // In a 200 by 0 frame, an offset of (50, 10) gives (0.75, 0.5): 0.5 + 50 / 200 across, while
    // the zero height ignores its shift.
    return CGPointMake(unit(offset.x, size.width), unit(offset.y, size.height));
}

Ref<NSData> CALayer_PAVOKit::dataRepresentationWithScale(CALayer *self, double scale) {
    CGRect frame = self->frame();
    if (scale == 0) scale = pavo::uikit::mainScreenScale();
    UIGraphicsBeginImageContextWithOptions(frame.size, NO, scale);
    // The destructor ends the image context on the early return below and also when rendering
    // throws.
    struct end_context {
        ~end_context() { UIGraphicsEndImageContext(); }
    } end;
    CGContextRef context = UIGraphicsGetCurrentContext();
    if (!context) return nullptr;
    // The matrix sends y to height - y: in a frame 100 high, y = 10 lands on 90.
    if (self->isGeometryFlipped())
        CGContextConcatCTM(context, CGAffineTransformMake(1, 0, 0, -1, 0, frame.size.height));
    // The renderer draws each animated layer's presentation values itself;
    // a presentation copy has no sublayers of its own.
    self->renderInContext(context);
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    return image ? UIImagePNGRepresentation(image.get()) : nullptr;
}

namespace {
void addLayerMethods() {
    using pavo::kit::addInstanceMethod;
    Class c = CALayer::class_();
    addInstanceMethod(c, "bringSublayerToFront:", &K::bringSublayerToFront);
    addInstanceMethod(c, "sendSublayerToBack:", &K::sendSublayerToBack);
    addInstanceMethod(c, "anchorPointShiftedFromCenterBy:", &K::anchorPointShiftedFromCenterBy);
    addInstanceMethod(c, "dataRepresentationWithScale:", &K::dataRepresentationWithScale);
}

[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installLayerExtensions();
    return true;
}();
} // namespace

void pavo::kit::installLayerExtensions() {
    static std::once_flag once;
    std::call_once(once, addLayerMethods);
}

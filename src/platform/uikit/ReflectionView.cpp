/*
 * Shows a fading mirror image of another subview past the bottom edge of its own bounds. The
 * setters store a finite value and ask for layout; layoutSubviews calls update, which finds the
 * content, places the reflection's image view and redraws its picture offscreen. The picture is a
 * snapshot, so a change in the content shows only after the next update.
 */
#include "platform/uikit/ReflectionView.h"

#include "platform/foundation/NSArray.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGradient.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(ReflectionView)

void ReflectionView::registerClass(pavo::objc::ClassBuilder<ReflectionView> &b) {
    b.property("reflectionGap", &ReflectionView::reflectionGap, &ReflectionView::setReflectionGap)
        .property("reflectionAlpha", &ReflectionView::reflectionAlpha, &ReflectionView::setReflectionAlpha)
        .property("reflectionScale", &ReflectionView::reflectionScale, &ReflectionView::setReflectionScale)
        .method("update", &ReflectionView::update);
}

void ReflectionView::setReflectionGap(CGFloat gap) {
    gap_ = std::isfinite(gap) ? gap : 0;
    setNeedsLayout();
}

void ReflectionView::setReflectionAlpha(CGFloat alpha) {
    alpha_ = std::isfinite(alpha) ? std::clamp<CGFloat>(alpha, 0, 1) : 0;
    setNeedsLayout();
}

void ReflectionView::setReflectionScale(CGFloat scale) {
    scale_ = std::isfinite(scale) ? std::clamp<CGFloat>(scale, 0, 1) : 0;
    setNeedsLayout();
}

void ReflectionView::layoutSubviews() {
    UIView::layoutSubviews();
    update();
}

void ReflectionView::update() {
    UIView *content = nullptr;
    Ref<NSArray> children = subviews();
    // The first subview that is not the reflection is the content. On the first run reflection_ is
    // still null, so no child is skipped.
    for (NSUInteger i = 0; i < children->count(); ++i)
        if (children->objectAtIndex(i) != reflection_.get()) {
            content = dynamic_cast<UIView *>(children->objectAtIndex(i));
            break;
        }
    const CGSize size = bounds().size;
    const CGFloat height = std::floor(size.height * scale_);
    if (!reflection_) {
        reflection_ = UIImageView::alloc()->initWithImage(nullptr);
        reflection_->setUserInteractionEnabled(NO);
        addSubview(reflection_);
    }
    // With bounds 100 high, a scale of 0.5 and a gap of 4, the frame starts at y = 104 and is 50
    // high.
    reflection_->setFrame(CGRectMake(0, size.height + gap_, size.width, std::max<CGFloat>(0, height)));
    if (!content || height < 1 || size.width < 1 || alpha_ <= 0) {
        reflection_->setImage(nullptr);
        reflection_->setHidden(YES);
        return;
    }
    reflection_->setHidden(NO);
    // NO keeps an alpha channel in the bitmap, which the fade below works on.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(size.width, height), NO, 0);
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    if (!ctx) {
        UIGraphicsEndImageContext();
        return;
    }
    // Upside down and squeezed: the content's bottom edge meets the top.
    CGContextSaveGState(ctx);
    // Points pass through these transforms in reverse order. In the same example, the content's y
    // = 100 becomes 50 - 0.5 * 100 = 0 and its y = 0 becomes 50.
    CGContextTranslateCTM(ctx, 0, height);
    CGContextScaleCTM(ctx, 1, -scale_);
    CGContextTranslateCTM(ctx, -content->frame().origin.x, -content->frame().origin.y);
    content->layer()->renderInContext(ctx);
    CGContextRestoreGState(ctx);
    // Keeps the mirror's alpha times a ramp from reflectionAlpha down to clear.
    CGContextSetBlendMode(ctx, kCGBlendModeDestinationIn);
    // Two RGBA stops. Destination-in uses only the source's alpha, so the white has no effect;
    // with alpha_ at 0.5, a pixel halfway down keeps 0.25 of its own alpha.
    const CGFloat components[] = {1, 1, 1, alpha_, 1, 1, 1, 0};
    const CGFloat locations[] = {0, 1};
    CGGradientRef ramp =
        CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), components, locations, 2);
    CGContextDrawLinearGradient(ctx, ramp, CGPointMake(0, 0), CGPointMake(0, height), 0);
    reflection_->setImage(UIGraphicsGetImageFromCurrentImageContext());
    UIGraphicsEndImageContext();
}

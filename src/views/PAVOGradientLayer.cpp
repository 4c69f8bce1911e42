/*
 * Draws a held gradient over the layer's bounds, and marks the layer for redisplay whenever the
 * gradient is replaced or the bounds change.
 */
#include "views/PAVOGradientLayer.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PAVOGradientLayer)

void PAVOGradientLayer::registerClass(pavo::objc::ClassBuilder<PAVOGradientLayer> &b) {
    b.property("gradient", &PAVOGradientLayer::gradient, &PAVOGradientLayer::setGradient, "N")
        .classMethod("layerWithGradient:", &PAVOGradientLayer::layerWithGradient);
}

PAVOGradientLayer::PAVOGradientLayer() {
    setNeedsDisplayOnBoundsChange(YES);
}

Ref<PAVOGradientLayer> PAVOGradientLayer::layerWithGradient(PAVOGradient *gradient) {
    Ref<PAVOGradientLayer> layer = pavo::objc::cast<PAVOGradientLayer>(PAVOGradientLayer::alloc()->init());
    // A failed init or cast leaves the layer null, and that null is returned.
    if (layer) layer->setGradient(gradient);
    return layer;
}

void PAVOGradientLayer::setGradient(PAVOGradient *gradient) {
    gradient_ = gradient;
    // Storing the gradient redraws nothing; without this the old picture would stay.
    setNeedsDisplay();
}

void PAVOGradientLayer::drawInContext(const CGContextRef &context) {
    if (gradient_) gradient_->drawInContext_rect(context, bounds());
}

// A layer that shows a gradient over its bounds: what a view puts under its
// content to have a gradient background. It draws the gradient it holds
// whenever it is displayed or rendered, at the resolution it is drawn at,
// and displays again when its bounds change.
#pragma once

#include "platform/quartz/CALayer.h"
#include "views/PAVOGradient.h"

class PAVOGradientLayer : public CALayer {
    PAVO_OBJC_CLASS(PAVOGradientLayer, CALayer)
  public:
    PAVOGradientLayer();
    static void registerClass(pavo::objc::ClassBuilder<PAVOGradientLayer> &b);

    // A new layer with that gradient (nil draws nothing).
    static Ref<PAVOGradientLayer> layerWithGradient(PAVOGradient *gradient);

    // Held, not copied: an edit of the gradient shows at the next drawing.
    Ref<PAVOGradient> gradient() const { return gradient_; }
    void setGradient(PAVOGradient *gradient);

    void drawInContext(const CGContextRef &context) override;

  private:
    Ref<PAVOGradient> gradient_;
};

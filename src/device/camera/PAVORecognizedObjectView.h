// The camera's built-in outline of a recognised code: four corner brackets
// stroked 4 points wide in `lineColor`, each arm `sizeMultiplier` of the
// view's width (horizontal arms) or height (vertical arms) long. The camera
// sizes the view to the code's frame grown by 2 points a side; every frame
// change redraws. Not opaque; the layer's shadow (opacity 0.8, no offset)
// lifts the brackets off the picture.
#pragma once

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"

#include <mutex>

class PAVORecognizedObjectView : public UIView {
    PAVO_OBJC_CLASS(PAVORecognizedObjectView, UIView)
  public:
    PAVORecognizedObjectView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORecognizedObjectView> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;

    // Red 1.0, green 0.8, blue 0.0, alpha 1.0 unless set; atomic.
    Ref<UIColor> lineColor() const;
    void setLineColor(UIColor *color);
    double sizeMultiplier() const { return sizeMultiplier_; }
    void setSizeMultiplier(double multiplier);

    void setFrame(CGRect frame) override;
    BOOL isOpaque() const { return NO; }
    void drawRect(CGRect rect) override;

  private:
    mutable std::mutex lock_; // guards lineColor_
    Ref<UIColor> lineColor_;
    double sizeMultiplier_ = 0.2;
};

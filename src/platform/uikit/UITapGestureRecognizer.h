// A discrete tap: the required number of fingers down and up, the required
// number of times, each touch staying within a tap's distance of where it
// went down and each tap following the last within the multiple-tap interval
// (UIInput.h). A further tap than required, or more fingers, fails it.
#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

class UITapGestureRecognizer : public UIGestureRecognizer {
    PAVO_OBJC_CLASS(UITapGestureRecognizer, UIGestureRecognizer)
  public:
    UITapGestureRecognizer() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITapGestureRecognizer> &b);

    NSUInteger numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(NSUInteger n) { tapsRequired_ = n ? n : 1; }
    NSUInteger numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(NSUInteger n) { touchesRequired_ = n ? n : 1; }

    void reset() override;

  protected:
    void touchBegan(UITouch *touch, UIEvent *event) override;
    void touchMoved(UITouch *touch, UIEvent *event) override;
    void touchEnded(UITouch *touch, UIEvent *event) override;

  private:
    NSUInteger tapsRequired_ = 1;
    NSUInteger touchesRequired_ = 1;
    NSUInteger tapsDone_ = 0;
    NSUInteger mostTouches_ = 0; // fingers down together in this tap
    CGPoint firstDown_{};        // where the first tap went down
    std::vector<std::pair<const UITouch *, CGPoint>> downs_;
};

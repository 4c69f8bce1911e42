// A bar that fills from the left as progress goes from 0 to 1: the track
// in the track colour (or image), the filled part in the progress colour
// (the tint while none is given) or image.
#pragma once

#include "platform/uikit/UIClockAnimation.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

#include <memory>

enum UIProgressViewStyle : NSInteger {
    UIProgressViewStyleDefault = 0,
    UIProgressViewStyleBar = 1,
};

class UIProgressView : public UIView {
    PAVO_OBJC_CLASS(UIProgressView, UIView)
  public:
    UIProgressView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIProgressView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;
    Ref<UIProgressView> initWithProgressViewStyle(NSInteger style);

    // Kept within 0 ... 1.
    float progress() const { return progress_; }
    void setProgress(float progress) { setProgress_animated(progress, NO); }
    // Animated: the bar grows on the clock over 0.25 s.
    void setProgress_animated(float progress, BOOL animated);
    NSInteger progressViewStyle() const { return style_; }
    void setProgressViewStyle(NSInteger style);
    Ref<UIColor> progressTintColor() const { return progressTint_; }
    void setProgressTintColor(UIColor *color);
    Ref<UIColor> trackTintColor() const { return trackTint_; }
    void setTrackTintColor(UIColor *color);
    Ref<UIImage> progressImage() const { return progressImage_; }
    void setProgressImage(UIImage *image);
    Ref<UIImage> trackImage() const { return trackImage_; }
    void setTrackImage(UIImage *image);

    void drawRect(CGRect rect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }

  private:
    float progress_ = 0, shown_ = 0;
    NSInteger style_ = UIProgressViewStyleDefault;
    Ref<UIColor> progressTint_, trackTint_;
    Ref<UIImage> progressImage_, trackImage_;
    std::shared_ptr<pavo::uikit::ClockAnimation> animation_;
};

// The bar of the apps list's progress row: its own background is the track,
// an inner bar view as wide as the progress share of its width.
#pragma once

#include "platform/uikit/UIView.h"

class PVProgressView : public UIView {
    PAVO_OBJC_CLASS(PVProgressView, UIView)
  public:
    PVProgressView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PVProgressView> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;
    float progress() const { return progress_; }
    // Clamped to 0..1; lays the bar out again.
    void setProgress(float progress);
    Ref<UIColor> progressTintColor() const;
    void setProgressTintColor(UIColor *color);
    Ref<UIColor> trackTintColor() const { return backgroundColor(); }
    void setTrackTintColor(UIColor *color) { setBackgroundColor(color); }
    UIView *barView() const { return bar_.get(); }
    void layoutSubviews() override;

  private:
    Ref<UIView> bar_;
    float progress_ = 0;
};

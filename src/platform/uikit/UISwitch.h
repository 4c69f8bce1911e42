// An on/off switch: a rounded track, filled with the on tint when on and a
// light grey when off, and a white thumb at the right end when on, the left
// end when off. A touch that lifts inside flips it and sends value changed
// (before touch up inside); setting `on` sends nothing.
#pragma once

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIImage.h"

class UISwitch : public UIControl {
    PAVO_OBJC_CLASS(UISwitch, UIControl)
  public:
    UISwitch() = default;
    static void registerClass(pavo::objc::ClassBuilder<UISwitch> &b);

    // The platform's size, whatever the frame asks.
    static constexpr CGSize kSize{51, 31};

    BOOL isOn() const { return on_; }
    void setOn(BOOL on);
    void setOn_animated(BOOL on, BOOL animated) { (void)animated, setOn(on); }

    // nil: the system green.
    Ref<UIColor> onTintColor() const { return onTint_; }
    void setOnTintColor(UIColor *color);
    // nil: white.
    Ref<UIColor> thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(UIColor *color);
    // Kept for scripts; the platform draws no images in a switch either.
    Ref<UIImage> onImage() const { return onImage_; }
    void setOnImage(UIImage *image) { changeValue("onImage", onImage_, Ref<UIImage>(image)); }
    Ref<UIImage> offImage() const { return offImage_; }
    void setOffImage(UIImage *image) { changeValue("offImage", offImage_, Ref<UIImage>(image)); }

    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) override;
    void endTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) override;

  private:
    BOOL on_ = NO;
    Ref<UIColor> onTint_, thumbTint_;
    Ref<UIImage> onImage_, offImage_;
};

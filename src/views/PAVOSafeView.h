// The clear view the object factory puts a control into when the control asks
// for the safe area and its container is a view controller. It resizes with
// its superview, keeps to its safe area when its controller asks
// (fillSafeArea), and lets touches that land on it through to what lies below.
#pragma once

#include "platform/uikit/UIView.h"

class PAVOSafeView : public UIView {
    PAVO_OBJC_CLASS(PAVOSafeView, UIView)
  public:
    PAVOSafeView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSafeView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;
    // Takes the part of the superview that its safe area leaves (the whole
    // superview when nothing covers it); nothing without a superview.
    void fillSafeArea();
    // nil for the view itself; its subviews answer as usual.
    Ref<UIView> hitTest_withEvent(CGPoint point, UIEvent *event) override;
};

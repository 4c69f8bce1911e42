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
    // Fits itself to the new superview's safe area.
    void didMoveToSuperview() override;
    // Adds the view, its origin moved back by the superview's left and top
    // safe-area insets so it stays where its frame put it in the superview.
    void addSafeAreaSubview(UIView *view);
    // Writes "--------", then the safe-area insets of this view and of each
    // ancestor in turn, to the system log.
    void dumpSafeArea();
    // nil for the view itself; its subviews answer as usual.
    Ref<UIView> hitTest_withEvent(CGPoint point, UIEvent *event) override;
};

#include "views/PAVOSafeView.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PAVOSafeView)

void PAVOSafeView::registerClass(pavo::objc::ClassBuilder<PAVOSafeView> &) {}

Ref<UIView> PAVOSafeView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    setBackgroundColor(UIColor::clearColor());
    setOpaque(NO);
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    return Ref<UIView>(this);
}

Ref<UIView> PAVOSafeView::hitTest_withEvent(CGPoint point, UIEvent *event) {
    Ref<UIView> hit = UIView::hitTest_withEvent(point, event);
    return hit.get() == this ? nullptr : hit;
}

#include "views/PAVOSafeView.h"

#include "platform/objc/ClassBuilder.h"

#include <algorithm>

PAVO_OBJC_REGISTER(PAVOSafeView)

void PAVOSafeView::registerClass(pavo::objc::ClassBuilder<PAVOSafeView> &b) {
    b.method("fillSafeArea", &PAVOSafeView::fillSafeArea);
}

void PAVOSafeView::fillSafeArea() {
    UIView *s = superview();
    if (!s) return;
    const CGRect b = s->bounds();
    const UIEdgeInsets i = s->safeAreaInsets();
    setFrame({{b.origin.x + i.left, b.origin.y + i.top},
              {std::max(CGFloat(0), b.size.width - i.left - i.right),
               std::max(CGFloat(0), b.size.height - i.top - i.bottom)}});
}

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

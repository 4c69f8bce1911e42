/*
 * Provides a see-through container that places itself inside its superview's safe area. Joining a
 * superview triggers the fit, and after that the autoresizing mask follows size changes; new
 * insets need another fillSafeArea call.
 */
#include "views/PAVOSafeView.h"

#include "platform/objc/ClassBuilder.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <sstream>
#include <string>

PAVO_OBJC_REGISTER(PAVOSafeView)

namespace {
// The platform's text form of edge insets: "{top, left, bottom, right}".
std::string safeViewInsetsText(UIEdgeInsets i) {
    std::ostringstream out;
    out << '{' << i.top << ", " << i.left << ", " << i.bottom << ", " << i.right << '}';
    return out.str();
}
} // namespace

void PAVOSafeView::registerClass(pavo::objc::ClassBuilder<PAVOSafeView> &b) {
    b.method("fillSafeArea", &PAVOSafeView::fillSafeArea)
        .method("addSafeAreaSubview:", &PAVOSafeView::addSafeAreaSubview)
        .method("dumpSafeArea", &PAVOSafeView::dumpSafeArea);
}

void PAVOSafeView::fillSafeArea() {
    UIView *s = superview();
    if (!s) return;
    const CGRect b = s->bounds();
    const UIEdgeInsets i = s->safeAreaInsets();
    // A superview of 390 x 844 with insets of 47 at the top and 34 at the bottom gives y 47 and
    // height 763. Insets larger than the bounds give size 0, not a negative one.
    setFrame({{b.origin.x + i.left, b.origin.y + i.top},
              {std::max(CGFloat(0), b.size.width - i.left - i.right),
               std::max(CGFloat(0), b.size.height - i.top - i.bottom)}});
}

void PAVOSafeView::didMoveToSuperview() {
    UIView::didMoveToSuperview();
    // Also called on removal, when there is no superview to fit.
    if (superview()) fillSafeArea();
}

void PAVOSafeView::addSafeAreaSubview(UIView *view) {
    if (!view) return;
    const UIEdgeInsets i = superview() ? superview()->safeAreaInsets() : UIEdgeInsets{};
    CGRect f = view->frame();
    // With a top inset of 47, y 100 becomes 53 here, which is 100 again in the superview.
    f.origin.x -= i.left;
    f.origin.y -= i.top;
    view->setFrame(f);
    addSubview(view);
}

void PAVOSafeView::dumpSafeArea() {
    pavo::project::systemLog("--------");
    for (UIView *v = this; v; v = v->superview())
        pavo::project::systemLog(safeViewInsetsText(v->safeAreaInsets()));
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
    // Answering null makes the superview try the siblings underneath.
    return hit.get() == this ? nullptr : hit;
}

/*
 * Keeps the state of one touch. The view and window are weak references, so a touch does not keep
 * them alive and the getters give nil once they are gone. Each new window location moves the last
 * one into previous_; both stay in window coordinates and are converted to a view's space when
 * asked for.
 */
#include "platform/uikit/UITouch.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIWindow.h"

PAVO_OBJC_REGISTER(UITouch)

void UITouch::registerClass(pavo::objc::ClassBuilder<UITouch> &b) {
    b.readonlyProperty("phase", &UITouch::phase)
        .readonlyProperty("tapCount", &UITouch::tapCount)
        .readonlyProperty("timestamp", &UITouch::timestamp)
        .readonlyProperty("view", &UITouch::view)
        .readonlyProperty("window", &UITouch::window)
        .method("locationInView:", &UITouch::locationInView)
        .method("previousLocationInView:", &UITouch::previousLocationInView)
        .exposed("", {"phase", "tapCount", "timestamp", "view", "window",
                      "locationInView:", "previousLocationInView:"});
}

Ref<UIView> UITouch::view() const {
    return view_.lock();
}
void UITouch::setView(UIView *view) {
    view_ = view;
}
Ref<UIWindow> UITouch::window() const {
    return window_.lock();
}
void UITouch::setWindow(UIWindow *window) {
    window_ = window;
}

void UITouch::setWindowLocation(CGPoint location) {
    // A touch that begins has no earlier point, so both become the same. A later move from (10,
    // 10) to (14, 10) leaves previous_ at (10, 10).
    previous_ = phase_ == UITouchPhaseBegan ? location : location_;
    location_ = location;
}

CGPoint UITouch::convert(CGPoint windowPoint, UIView *view) const {
    auto window = window_.lock();
    // Once the window is gone the point also comes back in window coordinates.
    if (!view || !window) return windowPoint;
    return view->convertPoint_fromView(windowPoint, window.get());
}

CGPoint UITouch::locationInView(UIView *view) const {
    return convert(location_, view);
}
CGPoint UITouch::previousLocationInView(UIView *view) const {
    return convert(previous_, view);
}

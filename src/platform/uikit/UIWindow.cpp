/*
 * Keeps the process's windows and the key window in two weak, mutex-guarded slots, and ties each
 * window to its root view controller. Showing, hiding and changing the root wrap the view change
 * in a begin and end appearance call on the controller. Motion events go down to the top-most
 * presented controller and fall back to the application. Snapshots draw the layer tree into a
 * bitmap context that is reused while size, scale and pixel ownership allow it.
 */
#include "platform/uikit/UIWindow.h"

#include "platform/graphics/CGBitmapContext.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"

#include <algorithm>
#include <mutex>

PAVO_OBJC_REGISTER(UIWindow)

namespace {
// Every live window in the order made, and the key window: process-wide
// registries that UIApplication reads. Entries of gone windows are dropped
// on the next read.
std::mutex windows_mutex;
std::vector<Weak<UIWindow>> &registry() {
    static std::vector<Weak<UIWindow>> windows;
    return windows;
}
Weak<UIWindow> &keyWindowSlot() {
    static Weak<UIWindow> key;
    return key;
}
} // namespace

void UIWindow::registerClass(pavo::objc::ClassBuilder<UIWindow> &b) {
    // In Objective-C property attributes a leading G names the getter, so the keyWindow property
    // is read through isKeyWindow.
    b.property("rootViewController", &UIWindow::rootViewController, &UIWindow::setRootViewController)
        .property("windowLevel", &UIWindow::windowLevel, &UIWindow::setWindowLevel)
        .method("makeKeyAndVisible", &UIWindow::makeKeyAndVisible)
        .method("makeKeyWindow", &UIWindow::makeKeyWindow)
        .readonlyProperty("keyWindow", &UIWindow::isKeyWindow, "GisKeyWindow")
        .method("becomeKeyWindow", &UIWindow::becomeKeyWindow)
        .method("resignKeyWindow", &UIWindow::resignKeyWindow);
}

UIWindow::~UIWindow() = default;

Ref<UIViewController> UIWindow::rootViewController() const {
    return rootViewController_;
}

Ref<UIView> UIWindow::initWithFrame(CGRect frame) {
    Ref<UIView> self = UIView::initWithFrame(frame);
    // Calls the base version directly, so this class's setHidden, with its appearance calls,
    // doesn't run during setup.
    UIView::setHidden(YES);
    // Running the initializer again on the same window must not list it twice, or allWindows would
    // return it twice.
    if (!registered_) {
        registered_ = true;
        std::lock_guard lock(windows_mutex);
        registry().emplace_back(this);
    }
    return self;
}

std::vector<Ref<UIWindow>> UIWindow::allWindows() {
    // Declared outside the lock's scope, so the strong references taken below outlast the lock and
    // no window can be destroyed while windows_mutex is held.
    std::vector<Ref<UIWindow>> live;
    {
        std::lock_guard lock(windows_mutex);
        auto &list = registry();
        std::vector<Weak<UIWindow>> kept;
        for (auto &w : list)
            if (Ref<UIWindow> strong = w.lock()) {
                live.push_back(strong);
                kept.push_back(w);
            }
        list = std::move(kept);
    }
    // The sort must be stable: the registry is in creation order, and windows of equal level keep
    // it. Levels 0, 2000, 0 come out as the first window, the third, then the second.
    std::stable_sort(live.begin(), live.end(), [](const Ref<UIWindow> &a, const Ref<UIWindow> &b) {
        return a->windowLevel() < b->windowLevel();
    });
    return live;
}

Ref<UIWindow> UIWindow::keyWindow() {
    std::lock_guard lock(windows_mutex);
    return keyWindowSlot().lock();
}

BOOL UIWindow::isKeyWindow() const {
    return keyWindow().get() == this;
}

void UIWindow::makeKeyWindow() {
    Ref<UIWindow> old = keyWindow();
    if (old.get() == this) return;
    // The callbacks below may release this window, so it is held until the method returns.
    Ref<UIWindow> keep(this);
    // Both callbacks run without the lock, because isKeyWindow and keyWindow take the same
    // non-recursive mutex and would deadlock. During resignKeyWindow the old window still reads as
    // key; by becomeKeyWindow the slot already names this one.
    if (old) old->resignKeyWindow();
    {
        std::lock_guard lock(windows_mutex);
        keyWindowSlot() = this;
    }
    becomeKeyWindow();
}

void UIWindow::makeKeyAndVisible() {
    setHidden(NO);
    makeKeyWindow();
}

void UIWindow::setHidden(BOOL hidden) {
    const BOOL was = isHidden();
    // Setting the same value again does nothing, so the root controller gets no repeated
    // appearance calls.
    if (was == hidden) return;
    Ref<UIWindow> keep(this);
    // The begin call comes before the hidden flag changes and the end call after it, so the
    // controller sees the old state first and the new state last.
    if (rootViewController_ && !hidden) rootAppearance(true);
    if (rootViewController_ && hidden) rootAppearance(false);
    UIView::setHidden(hidden);
    if (rootViewController_) rootViewController_->endAppearanceTransition();
}

void UIWindow::rootAppearance(bool appearing) {
    rootViewController_->beginAppearanceTransition_animated(appearing, NO);
}

void UIWindow::setRootViewController(UIViewController *controller) {
    if (controller == rootViewController_.get()) return;
    Ref<UIWindow> keep(this);
    Ref<UIViewController> old = rootViewController_;
    Ref<UIViewController> next(controller);
    // Read once, so that the begin and end calls below stay paired even if a callback shows or
    // hides the window.
    const bool visible = !isHidden();
    // The old root's presentations leave with it.
    if (old && old->presentedViewController()) old->dismissViewControllerAnimated_completion(NO, nullptr);
    if (old) {
        if (visible) old->beginAppearanceTransition_animated(NO, NO);
        // The view is removed only if it still sits directly in this window; one that has been
        // moved under another parent is left there.
        if (old->isViewLoaded() && old->viewIfLoaded()->superview() == this)
            old->viewIfLoaded()->removeFromSuperview();
        if (visible) old->endAppearanceTransition();
    }
    // Observers are told after the old view has left and before the new one is added. A null
    // controller ends the work here, leaving the window without a root.
    willChange("rootViewController");
    rootViewController_ = next;
    didChange("rootViewController");
    if (!next) return;
    // Asked for before the appearance call, so the view exists by the time the controller hears
    // that it is about to appear.
    UIView *view = next->view();
    if (visible) next->beginAppearanceTransition_animated(YES, NO);
    view->setFrame(bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(view);
    if (visible) next->endAppearanceTransition();
}

Ref<UIResponder> UIWindow::nextResponder() const {
    return Ref<UIResponder>(UIApplication::sharedApplication());
}

Ref<UIViewController> UIWindow::topViewController() const {
    Ref<UIViewController> top = rootViewController_;
    // Follows the chain to its end: if the root presents A and A presents B, the result is B.
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

namespace {
// Sends a motion to the top controller, or to fallback when there is none or when busy is set. A
// controller that passes the motion up the responder chain re-enters the window with busy set, and
// the motion then moves on to the application instead of looping. The flag is cleared on a throw
// too; otherwise later motions would skip the controllers.
template <class F> void forward_motion(UIWindow *window, bool &busy, F send, UIResponder *fallback) {
    Ref<UIViewController> top = window->topViewController();
    if (busy || !top) {
        if (fallback) send(fallback);
        return;
    }
    Ref<UIWindow> keep(window);
    busy = true;
    try {
        send(top.get());
    } catch (...) {
        busy = false;
        throw;
    }
    busy = false;
}
} // namespace

void UIWindow::motionBegan_withEvent(UIEventSubtype motion, UIEvent *event) {
    // Held in a local because forward_motion gets only a raw pointer to the fallback.
    Ref<UIResponder> next = nextResponder();
    forward_motion(
        this, forwardingMotion_, [&](UIResponder *r) { r->motionBegan_withEvent(motion, event); },
        next.get());
}

void UIWindow::motionEnded_withEvent(UIEventSubtype motion, UIEvent *event) {
    Ref<UIResponder> next = nextResponder();
    forward_motion(
        this, forwardingMotion_, [&](UIResponder *r) { r->motionEnded_withEvent(motion, event); },
        next.get());
}

void UIWindow::motionCancelled_withEvent(UIEventSubtype motion, UIEvent *event) {
    Ref<UIResponder> next = nextResponder();
    forward_motion(
        this, forwardingMotion_, [&](UIResponder *r) { r->motionCancelled_withEvent(motion, event); },
        next.get());
}

UIEdgeInsets UIWindow::safeAreaInsets() const {
    const pavo::uikit::DeviceProfile profile = pavo::uikit::deviceProfile();
    const UIEdgeInsets i = profile.safeAreaInsets;
    if (i == UIEdgeInsetsZero) return UIEdgeInsetsZero;
    // The screen's safe rectangle, in the window's bounds space.
    const CGRect f = frame(), b = bounds();
    // Subtracting the frame origin and adding the bounds origin turns screen coordinates into
    // bounds coordinates. With an 800-point-high screen, insets of 40 at the top and 20 at the
    // bottom, and a window at y 100 with bounds origin 0, the safe rectangle starts at y -60 and
    // is 740 high, ending at 680.
    const CGRect safe{
        {i.left - f.origin.x + b.origin.x, i.top - f.origin.y + b.origin.y},
        {profile.screenSize.width - i.left - i.right, profile.screenSize.height - i.top - i.bottom}};
    return insetsLeaving(b, safe);
}

CGImageRef UIWindow::snapshotImage(CGFloat scale) {
    // Written as a negated comparison so that NaN takes the screen's scale as well as zero and
    // negative values.
    if (!(scale > 0)) scale = UIScreen::mainScreen()->scale();
    // Pending layout runs before the bounds are read and the layers drawn.
    updateForRendering();
    CGRect b = bounds();
    // The last picture shares the context's pixels: while someone still
    // holds it, this one goes into new pixels.
    const bool fresh = !snapshotContext_ || b.size.width != snapshotSize_.width ||
                       b.size.height != snapshotSize_.height || scale != snapshotScale_ ||
                       pavo::graphics::pixelsShared(snapshotContext_);
    if (fresh) {
        snapshotContext_ = pavo::graphics::createImageContext(b.size, false, scale);
        snapshotSize_ = b.size;
        snapshotScale_ = scale;
    }
    const CGContextRef &context = snapshotContext_;
    // After a failed creation the context stays null, which makes the next call try again.
    if (!context) return nullptr;
    // The context is reused, so without the save and restore the translation below would add up
    // from one snapshot to the next.
    CGContextSaveGState(context);
    // A new context comes cleared. A point past each edge, so a fractional
    // last pixel is cleared too.
    if (!fresh) CGContextClearRect(context, CGRectMake(-1, -1, b.size.width + 2, b.size.height + 2));
    // Moves the visible part of the bounds to the image's origin: with a bounds origin of (0, 50),
    // content at y 50 is drawn at y 0.
    CGContextTranslateCTM(context, -b.origin.x, -b.origin.y);
    layer()->renderInContext(context);
    CGContextRestoreGState(context);
    return pavo::graphics::shareImage(context);
}

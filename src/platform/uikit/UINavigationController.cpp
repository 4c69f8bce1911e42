/*
 * Keeps an ordered stack of view controllers and shows the top one's view under a bar. Pushes,
 * pops and whole-stack replacement take one route: end the running transition, edit stack_ between
 * willChange and didChange, rebuild the bar's items, then hand the old and new top to
 * transition(). That places the incoming view, opens the appearance calls, and either starts a
 * clock animation or runs the completion at once. The completion removes the outgoing view, closes
 * the appearance calls and detaches the controllers that left. Since the stack changes first,
 * topViewController() already names the new top while views still slide.
 */
#include "platform/uikit/UINavigationController.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UINavigationController)

void UINavigationController::registerClass(pavo::objc::ClassBuilder<UINavigationController> &b) {
    // The trailing strings are Objective-C property attribute codes: G names a custom getter, and
    // W marks the delegate weak, which matches delegate_ holding no strong reference.
    b.method("initWithRootViewController:", &UINavigationController::initWithRootViewController)
        .property("viewControllers", &UINavigationController::viewControllers,
                  &UINavigationController::setViewControllers)
        .method("setViewControllers:animated:", &UINavigationController::setViewControllers_animated)
        .method("pushViewController:animated:", &UINavigationController::pushViewController_animated)
        .method("popViewControllerAnimated:", &UINavigationController::popViewControllerAnimated)
        .method("popToViewController:animated:", &UINavigationController::popToViewController_animated)
        .method("popToRootViewControllerAnimated:", &UINavigationController::popToRootViewControllerAnimated)
        .readonlyProperty("topViewController", &UINavigationController::topViewController)
        .readonlyProperty("visibleViewController", &UINavigationController::visibleViewController)
        .readonlyProperty("navigationBar", &UINavigationController::navigationBar)
        .property("navigationBarHidden", &UINavigationController::isNavigationBarHidden,
                  &UINavigationController::setNavigationBarHidden, "GisNavigationBarHidden")
        .method("setNavigationBarHidden:animated:", &UINavigationController::setNavigationBarHidden_animated)
        .readonlyProperty("toolbar", &UINavigationController::toolbar)
        .property("toolbarHidden", &UINavigationController::isToolbarHidden,
                  &UINavigationController::setToolbarHidden, "GisToolbarHidden")
        .method("setToolbarHidden:animated:", &UINavigationController::setToolbarHidden_animated)
        .property("delegate", &UINavigationController::delegate, &UINavigationController::setDelegate, "W")
        .method("navigationBar:shouldPopItem:", &UINavigationController::navigationBar_shouldPopItem);
}

Ref<UINavigationController> UINavigationController::initWithRootViewController(UIViewController *root) {
    if (root) pushViewController_animated(root, NO);
    return Ref<UINavigationController>(this);
}

Ref<NSArray> UINavigationController::viewControllers() const {
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(stack_.begin(), stack_.end()));
}

Ref<UIViewController> UINavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

Ref<UIViewController> UINavigationController::visibleViewController() const {
    Ref<UIViewController> top = topViewController();
    if (Ref<UIViewController> shown = presentedViewController()) return shown;
    return top;
}

// Climbs the parent chain from the controller itself. The nav != controller test stops a
// navigation controller from being its own answer, so asking about one looks on among its parents.
// A null argument ends the loop at once.
Ref<UINavigationController> UINavigationController::of(UIViewController *controller) {
    for (Ref<UIViewController> c(controller); c; c = c->parentViewController())
        if (auto *nav = dynamic_cast<UINavigationController *>(c.get()); nav && nav != controller)
            return Ref<UINavigationController>(nav);
    return nullptr;
}

// Built on first use, so the bar can be configured before the view loads. The 320 width is only a
// start; viewWillLayoutSubviews() fits the bar to the real bounds.
UINavigationBar *UINavigationController::navigationBar() {
    if (!bar_) {
        bar_ = UINavigationBar::alloc();
        bar_->initWithFrame(CGRect{{0, 0}, {320, UINavigationBar::kHeight}});
        bar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        bar_->setNavigationController(this);
        bar_->setDelegate(this);
    }
    return bar_.get();
}

UIToolbar *UINavigationController::toolbar() {
    if (!toolbar_) {
        toolbar_ = UIToolbar::alloc();
        toolbar_->initWithFrame(CGRect{{0, 0}, {320, UINavigationBar::kHeight}});
        toolbar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    }
    return toolbar_.get();
}

void UINavigationController::loadView() {
    UIViewController::loadView();
    view()->setClipsToBounds(YES);
    view()->addSubview(navigationBar());
}

// Covers pushes made before the view was loaded, when transition() changes the stack but inserts
// no view. A running transition has placed the top view already, and resetting its frame here
// would break the slide.
void UINavigationController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    Ref<UIViewController> top = topViewController();
    if (!top || isTransitioning()) return;
    UIView *v = top->view();
    if (v->superview() == view()) return;
    v->setFrame(contentFrame());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view()->insertSubview_belowSubview(v, navigationBar());
}

void UINavigationController::setNavigationBarHidden_animated(BOOL hidden, BOOL) {
    navigationBarHidden_ = hidden;
    navigationBar()->setHidden(hidden);
    // The test keeps a bar setting from loading the view early. A view loaded later reads
    // navigationBarHidden_ when it computes its content frame.
    if (isViewLoaded()) view()->setNeedsLayout();
}

void UINavigationController::setToolbarHidden_animated(BOOL hidden, BOOL) {
    toolbarHidden_ = hidden;
    if (!isViewLoaded()) return;
    if (hidden)
        toolbar()->removeFromSuperview();
    else
        view()->addSubview(toolbar());
    view()->setNeedsLayout();
}

// The area for the top view. With bounds 320 by 480 at the origin and an opaque bar ending at y
// 64, it starts at y 64 and is 416 high. A hidden or translucent bar leaves the whole bounds. It
// reads the bar's current frame, so the bar must be laid out first.
CGRect UINavigationController::contentFrame() {
    CGRect b = view()->bounds();
    if (!navigationBarHidden_ && !navigationBar()->isTranslucent()) {
        const CGFloat barBottom = CGRectGetMaxY(navigationBar()->frame());
        b.size.height -= barBottom - b.origin.y;
        b.origin.y = barBottom;
    }
    return b;
}

void UINavigationController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    UIView *root = view();
    const CGRect b = root->bounds();
    const UIEdgeInsets safe = root->safeAreaInsets();
    UINavigationBar *bar = navigationBar();
    bar->setContentTop(safe.top);
    // The bar also covers the top safe area: an inset of 20 makes it 20 taller than kHeight. This
    // has to come before contentFrame() below, which takes the bar's bottom edge from this frame.
    bar->setFrame(CGRect{b.origin, {b.size.width, safe.top + UINavigationBar::kHeight}});
    if (!toolbarHidden_) {
        const CGFloat h = UINavigationBar::kHeight + safe.bottom;
        // Measured up from the bottom edge: if the bounds end at y 480 and h is 60, the toolbar
        // starts at y 420.
        toolbar()->setFrame(CGRect{{b.origin.x, CGRectGetMaxY(b) - h}, {b.size.width, h}});
        root->bringSubviewToFront(toolbar());
    }
    // While a slide runs, its step callback owns the frames of both views; setting the top view's
    // frame here would make it jump to its end position.
    if (isTransitioning()) return;
    if (Ref<UIViewController> top = topViewController()) {
        UIView *v = top->view();
        v->setFrame(contentFrame());
    }
    root->bringSubviewToFront(bar);
}

// Rebuilds the whole item list from stack_, bottom first, so it must run after the stack has been
// edited.
void UINavigationController::syncBarItems() {
    Ref<NSMutableArray> items = NSMutableArray::array();
    for (const Ref<UIViewController> &c : stack_)
        items->addObject(c->navigationItem());
    navigationBar()->setItems_animated(items, NO);
}

void UINavigationController::tellDelegate(const char *selector, UIViewController *controller, BOOL animated) {
    // The delegate is held weakly. Locking it gives null once it is gone, and the local reference
    // keeps it alive during the call. Both notifications are optional for a delegate, hence the
    // selector test.
    Ref<NSObject> d = delegate();
    const SEL sel(selector);
    if (d && d->respondsToSelector(sel))
        pavo::objc::send(d.get(), sel, static_cast<NSObject *>(this), static_cast<NSObject *>(controller),
                         animated);
}

void UINavigationController::finishTransition() {
    if (transition_) {
        // The local copy keeps the animation alive through finish(). If a delegate call made on
        // completion pushes again, transition_ is overwritten while this one is still finishing.
        // The member is not cleared, which is why isTransitioning() also asks running().
        auto running = transition_;
        running->finish();
    }
}

void UINavigationController::pushViewController_animated(UIViewController *controller, BOOL animated) {
    if (!controller) return;
    if (dynamic_cast<UINavigationController *>(controller))
        throw NSException(NSInvalidArgumentException, "Pushing a navigation controller is not supported");
    // These checks come before the stack is touched, so a refused push leaves it as it was.
    if (std::find(stack_.begin(), stack_.end(), Ref<UIViewController>(controller)) != stack_.end())
        throw NSException(NSInvalidArgumentException,
                          "Pushing the same view controller instance more than once is not supported");
    if (controller->parentViewController() || controller->presentingViewController())
        throw NSException(NSInvalidArgumentException,
                          "The view controller to push is already shown in another container");
    // Delegate and appearance calls below can drop the last outside reference to this controller;
    // keep holds it until the method returns.
    Ref<UINavigationController> keep(this);
    // Must come before the old top is read, since completing a transition runs delegate code that
    // may change the stack.
    finishTransition();
    Ref<UIViewController> from = topViewController();
    Ref<UIViewController> to(controller);
    // Parenting opens here and is closed by didMoveToParentViewController(), which the completion
    // in transition() calls once the view is in place.
    addChildViewController(to);
    willChange("viewControllers");
    stack_.push_back(to);
    didChange("viewControllers");
    syncBarItems();
    transition(from, to, Kind::push, animated, {});
}

// Pops to the second controller from the top: with [A, B, C] the target is B, the popped list is
// [C] and C is returned. A lone root is never popped.
Ref<UIViewController> UINavigationController::popViewControllerAnimated(BOOL animated) {
    if (stack_.size() < 2) return nullptr;
    Ref<NSArray> popped = popToViewController_animated(stack_[stack_.size() - 2], animated);
    return popped && popped->count()
               ? Ref<UIViewController>(dynamic_cast<UIViewController *>(popped->lastObject()))
               : nullptr;
}

Ref<NSArray> UINavigationController::popToRootViewControllerAnimated(BOOL animated) {
    if (stack_.empty()) return nullptr;
    return popToViewController_animated(stack_.front(), animated);
}

Ref<NSArray> UINavigationController::popToViewController_animated(UIViewController *controller,
                                                                  BOOL animated) {
    auto it = std::find(stack_.begin(), stack_.end(), Ref<UIViewController>(controller));
    // Null means the controller is not on the stack; a controller that is already on top gives an
    // empty array instead.
    if (it == stack_.end()) return nullptr;
    Ref<UINavigationController> keep(this);
    finishTransition();
    it = std::find(stack_.begin(), stack_.end(), Ref<UIViewController>(controller));
    // With [A, B, C, D] and target B, leaving becomes [C, D] and from is D. Both are taken before
    // the erase, and their references keep the popped controllers alive after it.
    std::vector<Ref<UIViewController>> leaving(it + 1, stack_.end());
    if (leaving.empty()) return NSArray::array();
    Ref<UIViewController> from = stack_.back();
    Ref<UIViewController> to(controller);
    willChange("viewControllers");
    stack_.erase(it + 1, stack_.end());
    didChange("viewControllers");
    // Announces the removal; removeFromParentViewController() follows only when the transition
    // completes, so the controllers stay children during the slide.
    for (const Ref<UIViewController> &c : leaving)
        c->willMoveToParentViewController(nullptr);
    syncBarItems();
    transition(from, to, Kind::pop, animated, leaving);
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(leaving.begin(), leaving.end()));
}

void UINavigationController::setViewControllers_animated(NSArray *controllers, BOOL animated) {
    std::vector<Ref<UIViewController>> list;
    // The new list is built and checked in full before anything changes, so a throw leaves the old
    // stack in place. Objects that are not view controllers are skipped, and a null array counts
    // as an empty one.
    for (NSUInteger i = 0; controllers && i < controllers->count(); ++i) {
        auto *c = dynamic_cast<UIViewController *>(controllers->objectAtIndex(i));
        if (!c) continue;
        if (dynamic_cast<UINavigationController *>(c))
            throw NSException(NSInvalidArgumentException, "Pushing a navigation controller is not supported");
        if (std::find(list.begin(), list.end(), Ref<UIViewController>(c)) != list.end())
            throw NSException(NSInvalidArgumentException,
                              "Pushing the same view controller instance more than once is not supported");
        list.emplace_back(c);
    }
    Ref<UINavigationController> keep(this);
    finishTransition();
    Ref<UIViewController> from = topViewController();
    Ref<UIViewController> to = list.empty() ? nullptr : list.back();
    // Picks the direction, and so must read the old stack. From [A, B, C], setting [A, B] pops
    // back to B, while setting [A, D] pushes D.
    const bool wasBelow = to && std::find(stack_.begin(), stack_.end(), to) != stack_.end();
    std::vector<Ref<UIViewController>> leaving;
    for (const Ref<UIViewController> &c : stack_)
        if (std::find(list.begin(), list.end(), c) == list.end()) leaving.push_back(c);
    for (const Ref<UIViewController> &c : leaving)
        c->willMoveToParentViewController(nullptr);
    // Controllers kept from the old stack are children already and are not added twice.
    for (const Ref<UIViewController> &c : list)
        if (c->parentViewController().get() != this) addChildViewController(c);
    willChange("viewControllers");
    stack_ = list;
    didChange("viewControllers");
    syncBarItems();
    // With the same top, as when [A, B, C] becomes [C], no view needs to move, so the controllers
    // that left are detached here instead of in a completion.
    if (from == to) {
        for (const Ref<UIViewController> &c : leaving)
            c->removeFromParentViewController();
        return;
    }
    transition(from, to, wasBelow ? Kind::pop : Kind::push, animated, leaving);
}

BOOL UINavigationController::navigationBar_shouldPopItem(UINavigationBar *, UINavigationItem *) {
    return YES;
}

void UINavigationController::backButtonTapped() {
    Ref<UINavigationController> keep(this);
    if (stack_.size() < 2) return;
    Ref<UINavigationItem> item = stack_.back()->navigationItem();
    const SEL ask("navigationBar:shouldPopItem:");
    // Asked as an Objective-C message and not by a direct C++ call, so that an override registered
    // under this selector can answer. NO leaves the stack and the bar's items untouched.
    if (!pavo::objc::send<BOOL>(this, ask, static_cast<NSObject *>(navigationBar()),
                                static_cast<NSObject *>(item.get())))
        return;
    popViewControllerAnimated(YES);
}

void UINavigationController::transition(UIViewController *fromRaw, UIViewController *toRaw, Kind kind,
                                        BOOL animated, std::vector<Ref<UIViewController>> leaving) {
    Ref<UIViewController> from(fromRaw), to(toRaw);
    if (!isViewLoaded() && !to) return;
    // Before the view exists there is nothing to show: the stack alone changes.
    if (!isViewLoaded()) {
        // The completion below is not reached without a view, so the parenting calls are finished
        // here.
        for (const Ref<UIViewController> &c : leaving)
            c->removeFromParentViewController();
        if (to && kind == Kind::push) to->didMoveToParentViewController(this);
        return;
    }
    UIView *root = view();
    // Decides both whether appearance calls are sent and whether a slide may run. The completion
    // captures this value, so each begin call gets its end call even if visibility changes
    // meanwhile.
    const bool shown = isAppeared() || (root->window() && !isBeingDismissed());
    const CGRect frame = contentFrame();
    const CGFloat width = frame.size.width;
    if (to) {
        UIView *v = to->view();
        v->setFrame(frame);
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // A pushed view goes directly under the bar, above the old one. A popped-to view goes
        // beneath the outgoing view, which then slides away and uncovers it.
        if (kind == Kind::push || !from)
            root->insertSubview_belowSubview(v, navigationBar());
        else if (from->isViewLoaded() && from->viewIfLoaded()->superview() == root)
            root->insertSubview_belowSubview(v, from->viewIfLoaded());
        else
            root->insertSubview_belowSubview(v, navigationBar());
    }
    if (shown) {
        if (to) to->beginAppearanceTransition_animated(YES, animated);
        if (from) from->beginAppearanceTransition_animated(NO, animated);
    }
    tellDelegate("navigationController:willShowViewController:animated:", to, animated);
    // transition_ holds the animation and the animation holds these callbacks, so a strong
    // reference to this controller would form a cycle. The leaving list is captured strongly and
    // keeps popped controllers alive until they are detached.
    Weak<UINavigationController> weak(this);
    Weak<UIViewController> weakFrom(from.get()), weakTo(to.get());
    // p runs from 0 to 1. At width 320 a push moves the new view from 320 to 0 and the old one
    // from 0 to -96; half-way they stand at 160 and -48. A pop runs the same paths backwards, with
    // the roles swapped.
    auto step = [weakFrom, weakTo, kind, width, frame](double p) {
        Ref<UIViewController> f = weakFrom.lock(), t = weakTo.lock();
        // The incoming view slides across whole; the outgoing one moves a third as far.
        const double in = kind == Kind::push ? width * (1 - p) : -width * 0.3 * (1 - p);
        const double out = kind == Kind::push ? -width * 0.3 * p : width * p;
        if (t && t->isViewLoaded()) t->viewIfLoaded()->setFrame(CGRectOffset(frame, in, 0));
        if (f && f->isViewLoaded()) f->viewIfLoaded()->setFrame(CGRectOffset(frame, out, 0));
    };
    auto done = [weak, weakFrom, weakTo, kind, shown, animated, leaving, frame](bool) {
        Ref<UINavigationController> self = weak.lock();
        Ref<UIViewController> f = weakFrom.lock(), t = weakTo.lock();
        // The outgoing view stays if its controller is the top again by now. Resetting the frame
        // after removal clears the slide's offset, so the view can be shown again later.
        if (f && f->isViewLoaded() && (!self || f != self->topViewController())) {
            f->viewIfLoaded()->removeFromSuperview();
            f->viewIfLoaded()->setFrame(frame);
        }
        if (t && t->isViewLoaded()) t->viewIfLoaded()->setFrame(frame);
        if (shown) {
            if (t) t->endAppearanceTransition();
            if (f) f->endAppearanceTransition();
        }
        // Detached after the appearance calls end, so a popped controller still has its parent
        // when it hears that it disappeared.
        for (const Ref<UIViewController> &c : leaving)
            c->removeFromParentViewController();
        if (t && kind == Kind::push && self) t->didMoveToParentViewController(self);
        if (self) self->tellDelegate("navigationController:didShowViewController:animated:", t, animated);
    };
    // A slide needs two views on screen. Otherwise the completion runs right here, before the
    // caller gets control back.
    if (animated && shown && from && to)
        transition_ = pavo::uikit::ClockAnimation::start(transitionDuration(), step, done);
    else
        done(true);
}

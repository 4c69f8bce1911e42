/*
 * Loads a controller's view on demand, tracks its appearance, keeps the tree of child controllers
 * and runs modal presentations and dismissals. Parents own their children and presenters own what
 * they present; the links back are weak. A presentation or dismissal begins the appearance
 * changes, stores its closing step in pendingEnd_ on the presented controller when animated, and
 * lets a main-queue timer, the animator or a later request run that step through finishTransition.
 * Beginning and ending appearance calls must pair up, because the state machine sends the "did"
 * calls only after the matching "will" calls.
 */
#include "platform/uikit/UIViewController.h"

#include "platform/dispatch/dispatch.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIModalTransitions.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewControllerTransitioning.h"
#include "platform/uikit/UIWindow.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UIViewController)

void UIViewController::registerClass(pavo::objc::ClassBuilder<UIViewController> &b) {
    // The short strings are Objective-C property attribute codes: G names the getter, C stands for
    // copy and W for weak. _finishTransition is registered because the transition helpers below
    // are free functions and reach the private finishTransition by selector.
    b.property("view", &UIViewController::view, &UIViewController::setView)
        .readonlyProperty("viewLoaded", &UIViewController::isViewLoaded, "GisViewLoaded")
        .readonlyProperty("viewIfLoaded", &UIViewController::viewIfLoaded)
        .property("title", &UIViewController::title, &UIViewController::setTitle, "C")
        .readonlyProperty("navigationItem", &UIViewController::navigationItem)
        .property("tabBarItem", &UIViewController::tabBarItem, &UIViewController::setTabBarItem)
        .method("loadView", &UIViewController::loadView)
        .method("loadViewIfNeeded", &UIViewController::loadViewIfNeeded)
        .method("viewDidLoad", &UIViewController::viewDidLoad)
        .method("viewWillAppear:", &UIViewController::viewWillAppear)
        .method("viewDidAppear:", &UIViewController::viewDidAppear)
        .method("viewWillDisappear:", &UIViewController::viewWillDisappear)
        .method("viewDidDisappear:", &UIViewController::viewDidDisappear)
        .method("viewWillLayoutSubviews", &UIViewController::viewWillLayoutSubviews)
        .method("viewDidLayoutSubviews", &UIViewController::viewDidLayoutSubviews)
        .method("viewSafeAreaInsetsDidChange", &UIViewController::viewSafeAreaInsetsDidChange)
        .method("beginAppearanceTransition:animated:", &UIViewController::beginAppearanceTransition_animated)
        .method("endAppearanceTransition", &UIViewController::endAppearanceTransition)
        .method("addChildViewController:", &UIViewController::addChildViewController)
        .method("removeFromParentViewController", &UIViewController::removeFromParentViewController)
        .method("willMoveToParentViewController:", &UIViewController::willMoveToParentViewController)
        .method("didMoveToParentViewController:", &UIViewController::didMoveToParentViewController)
        .readonlyProperty("childViewControllers", &UIViewController::childViewControllers)
        .readonlyProperty("parentViewController", &UIViewController::parentViewController)
        .readonlyProperty("presentedViewController", &UIViewController::presentedViewController)
        .readonlyProperty("presentingViewController", &UIViewController::presentingViewController)
        .property("modalTransitionStyle", &UIViewController::modalTransitionStyle,
                  &UIViewController::setModalTransitionStyle)
        .property("modalPresentationStyle", &UIViewController::modalPresentationStyle,
                  &UIViewController::setModalPresentationStyle)
        .property("transitioningDelegate", &UIViewController::transitioningDelegate,
                  &UIViewController::setTransitioningDelegate, "W")
        .readonlyProperty("prefersStatusBarHidden", &UIViewController::prefersStatusBarHidden)
        .readonlyProperty("preferredStatusBarStyle", &UIViewController::preferredStatusBarStyle)
        .method("setNeedsStatusBarAppearanceUpdate", &UIViewController::setNeedsStatusBarAppearanceUpdate)
        .readonlyProperty("supportedInterfaceOrientations", &UIViewController::supportedInterfaceOrientations)
        .method("didReceiveMemoryWarning", &UIViewController::didReceiveMemoryWarning)
        .method("_finishTransition", &UIViewController::finishTransition)
        .classMethod("attemptRotationToDeviceOrientation",
                     &UIViewController::attemptRotationToDeviceOrientation);
}

namespace {
// Not owned: setExtension neither copies nor deletes, so the object must outlive its use here.
// Null means the platform's own behaviour.
UIViewControllerExtension *installed_extension = nullptr;
} // namespace

void UIViewController::setExtension(UIViewControllerExtension *extension) {
    installed_extension = extension;
}

UIViewControllerExtension *UIViewController::extension() {
    return installed_extension;
}

void UIViewController::setTitle(NSString *title) {
    changeValue("title", title_, Ref<NSString>(title));
    // Items not made yet stay unmade; their getters start them from title_ on first use.
    if (navigationItem_) navigationItem_->setTitle(title);
    if (tabBarItem_) tabBarItem_->setTitle(title);
}

Ref<UINavigationItem> UIViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = UINavigationItem::alloc()->initWithTitle(title_);
    return navigationItem_;
}

Ref<UITabBarItem> UIViewController::tabBarItem() {
    if (!tabBarItem_) tabBarItem_ = UITabBarItem::alloc()->initWithTitle_image_tag(title_, nullptr, 0);
    return tabBarItem_;
}

UIViewController::~UIViewController() {
    // A child held elsewhere can outlive this controller, so its link back is cleared.
    for (auto &child : children_)
        child->parent_ = nullptr;
}

UIView *UIViewController::view() {
    // loadingView_ stops recursion: a loadView that asks for view() before setting one gets null
    // instead of starting another load. A view given through setView beforehand skips both
    // loadView and viewDidLoad.
    if (!view_ && !loadingView_) {
        Ref<UIViewController> keep(this);
        loadingView_ = true;
        try {
            loadView();
        } catch (...) {
            // Without this reset, a loadView that threw once would leave every later view() call
            // answering null.
            loadingView_ = false;
            throw;
        }
        loadingView_ = false;
        // A loadView that set nothing still leaves a view to answer with.
        if (!view_) UIViewController::loadView();
        // Runs with view_ set and the flag cleared, so an override can call view() without loading
        // again.
        viewDidLoad();
    }
    return view_.get();
}

void UIViewController::setView(UIView *view) {
    if (view == view_.get()) return;
    willChange("view");
    // Another controller may have taken the view over since, and its ownership must stay.
    if (view_ && view_->owningViewController().get() == this) view_->setOwningViewController(nullptr);
    view_ = view;
    if (view_) view_->setOwningViewController(this);
    didChange("view");
}

void UIViewController::loadView() {
    Ref<UIView> view = UIView::alloc()->initWithFrame(UIScreen::mainScreen()->bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(view);
}

void UIViewController::beginAppearanceTransition_animated(BOOL appearing, BOOL animated) {
    Ref<UIViewController> keep(this);
    if (appearing) {
        // A repeated begin in the same direction does nothing, not even for the children. A
        // reversal halfway is accepted: disappearing while still in the appearing state sends
        // viewWillDisappear with no viewDidAppear before it.
        if (appearance_ == Appearance::appearing || appearance_ == Appearance::appeared) return;
        // Loads the view first, so that viewDidLoad comes before viewWillAppear.
        view();
        // Set before the callback, so that a nested begin in the same direction is ignored.
        appearance_ = Appearance::appearing;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::disappearing || appearance_ == Appearance::disappeared) return;
        appearance_ = Appearance::disappearing;
        viewWillDisappear(animated);
    }
    if (!shouldAutomaticallyForwardAppearanceMethods()) return;
    // Iterates over a copy, since the callbacks may add or remove children, which would invalidate
    // iterators into children_.
    std::vector<Ref<UIViewController>> children = children_;
    for (auto &child : children)
        if (child->isViewLoaded() && child->viewIfLoaded()->superview())
            child->beginAppearanceTransition_animated(appearing, animated);
}

void UIViewController::endAppearanceTransition() {
    Ref<UIViewController> keep(this);
    // The state tells which call is due, so the caller passes no direction. An end with no begin
    // before it, or a second end, falls through to the return and sends nothing.
    if (appearance_ == Appearance::appearing) {
        appearance_ = Appearance::appeared;
        viewDidAppear(NO);
    } else if (appearance_ == Appearance::disappearing) {
        appearance_ = Appearance::disappeared;
        viewDidDisappear(NO);
    } else {
        return;
    }
    if (!shouldAutomaticallyForwardAppearanceMethods()) return;
    std::vector<Ref<UIViewController>> children = children_;
    // No test for a visible view is needed as in the begin step: a child that was skipped there is
    // not in a transition and returns at once.
    for (auto &child : children)
        child->endAppearanceTransition();
}

void UIViewController::addChildViewController(UIViewController *child) {
    if (!child) return;
    // The walk starts at this controller, which covers adding it to itself. If A contains B,
    // adding A to B visits B, then A, and throws before anything has changed.
    for (Ref<UIViewController> c(this); c; c = c->parentViewController())
        if (c.get() == child)
            throw NSException(NSInvalidArgumentException, "-[UIViewController addChildViewController:]: a "
                                                          "controller cannot contain itself or an ancestor");
    // Leaving the old parent may drop the last other reference to the child.
    Ref<UIViewController> keep(child);
    if (child->parentViewController().get() == this) return;
    // The old parent's removal runs in full first, so a moved child hears
    // didMoveToParentViewController with nil, then willMoveToParentViewController with the new
    // parent.
    if (child->parentViewController()) child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    willChange("childViewControllers");
    children_.push_back(keep);
    didChange("childViewControllers");
    // Set last: during willMoveToParentViewController and the change notifications the child still
    // answers no parent.
    child->parent_ = this;
}

void UIViewController::removeFromParentViewController() {
    Ref<UIViewController> parent = parentViewController();
    if (!parent) return;
    // The parent's list may hold the last reference, and the erase below would then destroy this
    // object while it is still running.
    Ref<UIViewController> keep(this);
    auto &list = parent->children_;
    parent->willChange("childViewControllers");
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    parent->didChange("childViewControllers");
    parent_ = nullptr;
    didMoveToParentViewController(nullptr);
}

Ref<NSArray> UIViewController::childViewControllers() const {
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(children_.begin(), children_.end()));
}

Ref<UIResponder> UIViewController::nextResponder() const {
    // Reads view_ directly, so that walking the responder chain never loads a view.
    if (view_ && view_->superview()) return Ref<UIResponder>(view_->superview());
    return parentViewController();
}

// ---- presentation ----

bool UIViewController::coversPresenter() const {
    // With the other styles the presenter counts as still visible and gets no appearance calls.
    return presentationStyle_ == UIModalPresentationFullScreen ||
           presentationStyle_ == UIModalPresentationCurrentContext;
}

void UIViewController::finishTransition() {
    if (!pendingEnd_) return;
    // The end is taken out and the slot emptied before it runs, so that whichever comes first,
    // timer, animator or later request, runs it once, and the end itself may start a transition
    // that fills the slot again. The explicit null is needed because a moved-from std::function
    // has an unspecified state.
    std::function<void()> end = std::move(pendingEnd_);
    pendingEnd_ = nullptr;
    end();
}

void UIViewController::presentViewController_animated_completion(UIViewController *controller, BOOL animated,
                                                                 Completion completion) {
    // The completion goes by reference, so an extension may take or wrap it; when it answers
    // false, whatever it left there goes on to presentPlatform.
    if (UIViewControllerExtension *ext = extension())
        if (ext->presentViewController(this, controller, animated, completion)) return;
    presentPlatform(controller, animated, std::move(completion));
}

namespace {
// Runs `end` at once, or after the transition's duration on the main queue
// (stored on `owner` so that a later request can end it early).
void schedule_end(UIViewController *owner, BOOL animated, std::function<void()> &slot,
                  std::function<void()> end) {
    // Without animation the end runs before this returns, and the slot is not touched.
    if (!animated) {
        end();
        return;
    }
    slot = std::move(end);
    // The timer does not keep the controller alive; if it is gone by then, nothing runs. The delay
    // is 0.3 s, or 300,000,000 ns.
    Weak<UIViewController> weak(owner);
    auto delay = int64_t(UIViewController::transitionDuration() * double(NSEC_PER_SEC));
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(), [weak] {
        if (Ref<UIViewController> c = weak.lock()) pavo::objc::send(c.get(), SEL("_finishTransition"));
    });
}

// The animation controller the presented controller's transitioning
// delegate answers for this transition, if it answers one.
Ref<NSObject> transition_animator(UIViewController *shown, UIViewController *presenter, bool presenting) {
    Ref<NSObject> delegate = shown->transitioningDelegate();
    if (!delegate) return nullptr;
    // Both delegate methods are optional, so each is tested before it is sent. A null answer
    // leaves the animation to the modal transition style. The presenter is passed as the source
    // controller too.
    if (presenting) {
        SEL ask = SEL("animationControllerForPresentedController:presentingController:sourceController:");
        if (!delegate->respondsToSelector(ask)) return nullptr;
        return pavo::objc::send<Ref<NSObject>>(delegate.get(), ask, shown, presenter, presenter);
    }
    SEL ask = SEL("animationControllerForDismissedController:");
    if (!delegate->respondsToSelector(ask)) return nullptr;
    return pavo::objc::send<Ref<NSObject>>(delegate.get(), ask, shown);
}

// Runs the transition's end when the animator completes it, or after its
// duration at the latest; a request that ends it early takes off the
// animations still running.
void schedule_transition(UIViewController *owner, NSObject *animatorObject, UIView *container,
                         UIViewController *from, UIViewController *to, bool presenting,
                         std::function<void()> &slot, std::function<void()> end) {
    Ref<NSObject> keepAnimator(animatorObject);
    // An object of any other class gives null here and is treated as no animator.
    auto *animator = dynamic_cast<UIViewControllerAnimatedTransitioning *>(animatorObject);
    // Without an animation controller the platform animates by the presented
    // controller's modal transition style.
    UIViewController *shown = presenting ? to : from;
    Ref<UIViewControllerTransitionContext> context = UIViewControllerTransitionContext::alloc();
    Weak<UIViewController> weak(owner);
    auto finishOwner = [weak] {
        if (Ref<UIViewController> c = weak.lock()) pavo::objc::send(c.get(), SEL("_finishTransition"));
    };
    context->begin(Ref<UIView>(container), Ref<UIViewController>(from), Ref<UIViewController>(to),
                   presenting ? YES : NO, finishOwner);
    // Filled before the animator is asked for anything, so that one that completes at once finds
    // an end to run. The closure also holds the context until the transition ends. Should
    // completeTransition lead back to _finishTransition, the slot is already empty and nothing
    // runs twice.
    slot = [context, end = std::move(end)] {
        context->completeTransition(YES);
        context->removeAnimations();
        end();
    };
    double duration =
        animator ? animator->transitionDuration(context) : UIViewController::transitionDuration();
    // The negated comparison catches NaN as well as negative values: -1, NaN and infinity all
    // become 0.3.
    if (!(duration >= 0) || !std::isfinite(duration)) duration = UIViewController::transitionDuration();
    // At most an hour, so the nanoseconds fit in int64_t: 7200 becomes 3600, or 3.6e12 ns.
    duration = std::min(duration, 3600.0);
    // Armed before the animation starts, so the transition ends even if the animator never reports
    // completion.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(duration * double(NSEC_PER_SEC))),
                   dispatch_get_main_queue(), finishOwner);
    if (animator)
        animator->animateTransition(context);
    else
        pavo::uikit::animateModalTransition(context, shown->modalTransitionStyle(), duration);
}
} // namespace

void UIViewController::presentPlatform(UIViewController *controller, BOOL animated, Completion completion) {
    if (!controller || controller == this) return;
    // Full-screen presentations come from the top of the containment tree.
    if (Ref<UIViewController> parent = parentViewController()) {
        // If a navigation controller contains a page, a request to the page makes the navigation
        // controller the presenter. The top has no parent, so the call below does not climb again.
        Ref<UIViewController> top = parent;
        while (Ref<UIViewController> up = top->parentViewController())
            top = up;
        top->presentPlatform(controller, animated, std::move(completion));
        return;
    }
    if (presented_ || controller->presentingViewController() || controller->parentViewController()) return;
    UIWindow *window = isViewLoaded() ? viewIfLoaded()->window() : nullptr;
    if (!window) return;
    Ref<UIViewController> keep(this), shown(controller);
    // Linked before any callback runs, so that a nested request on this presenter is refused by
    // the check above. presented_ is the owning link, presenting_ the weak one.
    presented_ = shown;
    shown->presenting_ = this;
    shown->beingPresented_ = YES;
    // Read once and captured by the end, so that a style changed halfway cannot leave the
    // presenter with a begin but no end.
    const bool covers = shown->coversPresenter();
    // In the window before its appearance calls, so that it can present in turn.
    UIView *view = shown->view();
    view->setFrame(window->bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    window->addSubview(view);
    shown->beginAppearanceTransition_animated(YES, animated);
    if (covers) beginAppearanceTransition_animated(NO, animated);
    Weak<UIViewController> weakPresenter(this);
    // The end is stored in the shown controller's own pendingEnd_, so it holds that controller
    // weakly; a Ref here would form a cycle until the end ran.
    auto end = [shown = Weak<UIViewController>(shown), weakPresenter, covers,
                completion = std::move(completion)] {
        Ref<UIViewController> p = shown.lock();
        if (!p) return;
        // Cleared before viewDidAppear, where isBeingPresented therefore already answers NO.
        p->beingPresented_ = NO;
        p->endAppearanceTransition();
        if (Ref<UIViewController> s = weakPresenter.lock(); s && covers) s->endAppearanceTransition();
        if (completion) completion();
    };
    Ref<NSObject> animator = animated ? transition_animator(shown, this, true) : nullptr;
    if (animated)
        schedule_transition(shown, animator, window, this, shown, true, shown->pendingEnd_, std::move(end));
    else
        schedule_end(shown, animated, shown->pendingEnd_, std::move(end));
}

void UIViewController::dismissViewControllerAnimated_completion(BOOL animated, Completion completion) {
    Ref<UIViewController> presenter(this);
    // If A presents B and B presents C, then B and C both dismiss C, while A dismisses B together
    // with C.
    if (!presented_) presenter = presentingViewController();
    if (!presenter) {
        if (completion) completion();
        return;
    }
    presenter->dismissChain(animated, std::move(completion));
}

void UIViewController::dismissChain(BOOL animated, Completion completion) {
    Ref<UIViewController> keep(this);
    // Transitions in flight end first.
    for (Ref<UIViewController> c = presented_; c; c = c->presented_)
        c->finishTransition();
    // Read only now, because finishing a dismissal already under way clears presented_; the new
    // request then has nothing left to dismiss.
    Ref<UIViewController> shown = presented_;
    if (!shown) {
        if (completion) completion();
        return;
    }
    // What the dismissed controller presents goes at once, top first.
    std::vector<Ref<UIViewController>> above;
    for (Ref<UIViewController> c = shown->presented_; c; c = c->presented_)
        above.push_back(c);
    // With B shown and C and D above it, the list is C, D and the walk takes D first. Each one's
    // begin and end run back to back without animation, and the vector keeps it alive once its
    // presenter lets go.
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        Ref<UIViewController> c = *it;
        c->beginAppearanceTransition_animated(NO, NO);
        if (c->isViewLoaded()) c->viewIfLoaded()->removeFromSuperview();
        c->endAppearanceTransition();
        if (Ref<UIViewController> below = c->presentingViewController()) below->presented_ = nullptr;
        c->presenting_ = nullptr;
    }
    const bool covers = shown->coversPresenter();
    shown->beingDismissed_ = YES;
    shown->beginAppearanceTransition_animated(NO, animated);
    if (covers) beginAppearanceTransition_animated(YES, animated);
    Weak<UIViewController> weakPresenter(this);
    Ref<NSObject> animator = animated ? transition_animator(shown, this, false) : nullptr;
    // With no window there is no container to animate in; an animated dismissal then just waits
    // out transitionDuration through schedule_end.
    UIWindow *window = shown->isViewLoaded() ? shown->viewIfLoaded()->window() : nullptr;
    auto schedule = [&](std::function<void()> end) {
        // The roles are swapped against a presentation: the shown controller is "from" and the
        // presenter "to". The end still sits on the shown controller.
        if (window && animated)
            schedule_transition(shown, animator, window, shown, this, false, shown->pendingEnd_,
                                std::move(end));
        else
            schedule_end(shown, animated, shown->pendingEnd_, std::move(end));
    };
    schedule([shownWeak = Weak<UIViewController>(shown), weakPresenter, covers,
              completion = std::move(completion)] {
        Ref<UIViewController> p = shownWeak.lock();
        Ref<UIViewController> s = weakPresenter.lock();
        if (p) {
            // The view leaves the window before viewDidDisappear. beingDismissed_ is cleared only
            // after that call, so an override can still see why it disappears.
            if (p->isViewLoaded()) p->viewIfLoaded()->removeFromSuperview();
            p->endAppearanceTransition();
            p->beingDismissed_ = NO;
            p->presenting_ = nullptr;
        }
        if (s) {
            if (covers) s->endAppearanceTransition();
            // The callbacks above may have changed presented_, so it is cleared only if it still
            // names this controller.
            if (s->presented_ == p) s->presented_ = nullptr;
        }
        // Runs last, when the links on both sides are cleared, so that a completion can present
        // again without being refused by presentPlatform.
        if (completion) completion();
    });
}

// ---- status bar ----

BOOL UIViewController::prefersStatusBarHidden() {
    UIViewControllerExtension *ext = extension();
    // The platform's answer is passed along so that the extension can return it unchanged.
    return ext ? ext->prefersStatusBarHidden(this, NO) : NO;
}

NSInteger UIViewController::preferredStatusBarStyle() {
    UIViewControllerExtension *ext = extension();
    return ext ? ext->preferredStatusBarStyle(this, UIStatusBarStyleDefault) : UIStatusBarStyleDefault;
}

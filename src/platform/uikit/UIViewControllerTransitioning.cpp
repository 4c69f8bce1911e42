/*
 * Carries the state of one view controller transition between the code that starts it and the
 * animator that runs it. begin stores the container, both controllers and the end callback; the
 * animator reads the views, adds animations and calls completeTransition, which fires that
 * callback. removeAnimations is a separate call and is not part of completing.
 */
#include "platform/uikit/UIViewControllerTransitioning.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

PAVO_OBJC_REGISTER(UIViewControllerTransitionContext)
PAVO_OBJC_REGISTER_PROTOCOL(UIViewControllerAnimatedTransitioning)

void UIViewControllerTransitionContext::registerClass(
    pavo::objc::ClassBuilder<UIViewControllerTransitionContext> &b) {
    b.readonlyProperty("containerView", &UIViewControllerTransitionContext::containerView)
        .method("completeTransition:", &UIViewControllerTransitionContext::completeTransition)
        .method("transitionWasCancelled", &UIViewControllerTransitionContext::transitionWasCancelled)
        .method("finalFrameForViewController:",
                &UIViewControllerTransitionContext::finalFrameForViewController);
}

Ref<UIView> UIViewControllerTransitionContext::fromView() const {
    // Null for a missing controller or an unloaded view, so reading this doesn't make a controller
    // load its view.
    return from_ && from_->isViewLoaded() ? Ref<UIView>(from_->viewIfLoaded()) : nullptr;
}

Ref<UIView> UIViewControllerTransitionContext::toView() const {
    return to_ && to_->isViewLoaded() ? Ref<UIView>(to_->viewIfLoaded()) : nullptr;
}

CGRect UIViewControllerTransitionContext::finalFrameForViewController(UIViewController *) const {
    return container_ ? container_->bounds() : CGRect{};
}

void UIViewControllerTransitionContext::begin(Ref<UIView> container, Ref<UIViewController> from,
                                              Ref<UIViewController> to, BOOL presenting,
                                              std::function<void()> end) {
    container_ = std::move(container);
    from_ = std::move(from);
    to_ = std::move(to);
    presenting_ = presenting;
    end_ = std::move(end);
}

void UIViewControllerTransitionContext::addAnimation(CALayer *layer, CAAnimation *animation, NSString *key) {
    if (!layer || !animation || !key) return;
    // The layer is held weakly, so this record doesn't keep it alive, and the key is rebuilt from
    // its text as the entry's own string.
    added_.emplace_back(Weak<CALayer>(layer), NSString::fromUTF8(key->utf8()));
    layer->addAnimation_forKey(animation, key);
}

void UIViewControllerTransitionContext::completeTransition(BOOL) {
    if (!end_) return;
    // The callback may drop the last other reference to this context. Emptying end_ before the
    // call makes a nested completeTransition return at the check above.
    Ref<UIViewControllerTransitionContext> keep(this);
    std::function<void()> end = std::move(end_);
    end_ = nullptr;
    end();
}

void UIViewControllerTransitionContext::removeAnimations() {
    std::vector<std::pair<Weak<CALayer>, Ref<NSString>>> added = std::move(added_);
    added_.clear();
    for (auto &[weak, key] : added)
        if (Ref<CALayer> layer = weak.lock()) layer->removeAnimationForKey(key);
}

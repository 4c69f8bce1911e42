// Custom presentation animations: a presented controller's transitioning
// delegate may answer `animationControllerForPresentedController:
// presentingController:sourceController:` and
// `animationControllerForDismissedController:` (by selector) with an object
// that animates the transition. The presentation hands it a context with
// the views; it animates them (through the context, so that animations
// still running when the transition is cut short are taken off) and calls
// completeTransition: when done. The transition also ends after the
// animator's duration on the process clock, so one that never completes
// cannot hold the controllers.
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"
#include "platform/objc/Protocol.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/quartz/CALayer.h"

#include <functional>
#include <utility>
#include <vector>

class UIView;
class UIViewController;

class UIViewControllerTransitionContext : public NSObject {
    PAVO_OBJC_CLASS(UIViewControllerTransitionContext, NSObject)
  public:
    UIViewControllerTransitionContext() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIViewControllerTransitionContext> &b);

    // The window the transition runs in.
    Ref<UIView> containerView() const { return container_; }
    Ref<UIViewController> fromViewController() const { return from_; }
    Ref<UIViewController> toViewController() const { return to_; }
    Ref<UIView> fromView() const;
    Ref<UIView> toView() const;
    // Every controller of a full-screen presentation fills the container.
    CGRect finalFrameForViewController(UIViewController *controller) const;
    // YES while presenting, NO while dismissing (our own).
    BOOL isPresenting() const { return presenting_; }

    // Adds the animation to the layer for the transition's time.
    void addAnimation(CALayer *layer, CAAnimation *animation, NSString *key);
    // Ends the transition (once; later calls do nothing).
    void completeTransition(BOOL didComplete);
    BOOL transitionWasCancelled() const { return NO; }

    // For the presentation: what ends it, and taking off what still runs.
    void begin(Ref<UIView> container, Ref<UIViewController> from, Ref<UIViewController> to, BOOL presenting,
               std::function<void()> end);
    void removeAnimations();

  private:
    Ref<UIView> container_;
    Ref<UIViewController> from_, to_;
    BOOL presenting_ = YES;
    std::function<void()> end_;
    std::vector<std::pair<Weak<CALayer>, Ref<NSString>>> added_;
};

class UIViewControllerAnimatedTransitioning : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UIViewControllerAnimatedTransitioning)
  public:
    virtual double transitionDuration(UIViewControllerTransitionContext *) { return 0.3; }
    virtual void animateTransition(UIViewControllerTransitionContext *) {}
};

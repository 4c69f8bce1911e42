// What every view controller of the program gets on top of the platform's
// (the player's own screens included):
//   - the status bar follows the running project's application properties
//     "statusBarVisibility" (1 shown, 2 hidden) and "statusBarStyle" (0 and
//     10 the platform's, else that style) unless a controller decides;
//   - presenting a controller that is already presenting the current one
//     (an ancestor in the presentation chain) goes back to it, and presenting
//     a controller to itself does nothing;
//   - scripts open any window modally with one of fifteen transition styles
//     (openModal:closure:) and close it again (close:).
// Installed once, by the application object.
//
// Transition styles: 0 the platform's default, animated; 1 without
// animation; 2 to 5 the platform's modal transition styles 0 to 3; 6 to 14 a
// reversible transition animation of a kind (portal, cards, fold, explode,
// flip, turn, cross-fade, swing, cube) that plays backwards on dismissal.
#pragma once

#include "bridge/bridge_closure_value.h"
#include "brindle/brindle_value.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewControllerTransitioning.h"

// The animation controller of styles 6 to 14: its kind and whether it plays
// backwards. Each kind is one animation of the presented view (and of the
// presenter's view below it) over the transition's progress; dismissing
// plays the same animation backwards. The views' model values never change.
class PAVOTransitionAnimator : public NSObject, public UIViewControllerAnimatedTransitioning {
    PAVO_OBJC_CLASS(PAVOTransitionAnimator, NSObject)
  public:
    PAVOTransitionAnimator() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTransitionAnimator> &b);
    static Ref<PAVOTransitionAnimator> animatorOfStyle(NSInteger style);

    NSInteger style() const { return style_; }
    BOOL reverse() const { return reverse_; }
    void setReverse(BOOL reverse) { reverse_ = reverse; }
    double transitionDuration(NSObject *context) const;
    double transitionDuration(UIViewControllerTransitionContext *context) override;
    void animateTransition(UIViewControllerTransitionContext *context) override;

  private:
    NSInteger style_ = 6;
    BOOL reverse_ = NO;
};

struct UIViewController_PAVOKit {
    // Installs the extension (once per process).
    static void install();

    static NSInteger transitionStyle(UIViewController *self);
    static void setTransitionStyle(UIViewController *self, NSInteger style);
    static Ref<NSObject> transitionManager(UIViewController *self);
    static void setTransitionManager(UIViewController *self, NSObject *manager);
    // Opens the controller modally where the application says, with that
    // style; the closure becomes its open closure when it takes one.
    static void openModal_closure(UIViewController *self, NSInteger style, brindle_closure_t *closure);
    // Dismisses what the controller presents, or the controller itself.
    static void close(UIViewController *self, BOOL animated);
    // The transitioning delegate's answers: the manager with its direction
    // set for styles 6 and up, none for the others (the platform animates).
    static Ref<NSObject> animationControllerForPresentedController_presentingController_sourceController(
        UIViewController *self, UIViewController *presented, UIViewController *presenting,
        UIViewController *source);
    static Ref<NSObject> animationControllerForDismissedController(UIViewController *self,
                                                                   UIViewController *dismissed);
};

// The view behind an object that is a view or answers `view`; nil otherwise.
Ref<UIView> view_for_object(NSObject *object);

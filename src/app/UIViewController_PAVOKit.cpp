/*
 * Gives view controllers a numbered transition style, modal opening and closing, and status bar
 * answers taken from the running project. install hooks this into UIViewController once, as an
 * extension object and as added methods. setTransitionStyle stores the number with the controller
 * and, for the custom styles, an animator, and makes the controller its own transitioning
 * delegate. Asked for an animation controller, it hands out that animator with the direction set,
 * and animateTransition plays sampled poses on both views. The style must therefore be set before
 * presenting.
 */
#include "app/UIViewController_PAVOKit.h"

#include "app/PAVOApplication.h"
#include "kit/CategoryMethods.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGAffineTransform.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CAKeyframeAnimation.h"
#include "platform/quartz/CAMediaTimingFunction.h"
#include "platform/quartz/CAValueBoxes.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"
#include "project/MKProject.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

PAVO_OBJC_REGISTER(PAVOTransitionAnimator)

void PAVOTransitionAnimator::registerClass(pavo::objc::ClassBuilder<PAVOTransitionAnimator> &b) {
    // The cast picks the overload taking an NSObject for the selector. Both overloads return the
    // platform's duration, so the length reported matches the length played.
    b.readonlyProperty("style", &PAVOTransitionAnimator::style)
        .property("reverse", &PAVOTransitionAnimator::reverse, &PAVOTransitionAnimator::setReverse)
        .method("transitionDuration:", static_cast<double (PAVOTransitionAnimator::*)(NSObject *) const>(
                                           &PAVOTransitionAnimator::transitionDuration));
}

Ref<PAVOTransitionAnimator> PAVOTransitionAnimator::animatorOfStyle(NSInteger style) {
    Ref<PAVOTransitionAnimator> a = PAVOTransitionAnimator::alloc();
    a->style_ = style;
    return a;
}

double PAVOTransitionAnimator::transitionDuration(NSObject *) const {
    return UIViewController::transitionDuration();
}

double PAVOTransitionAnimator::transitionDuration(UIViewControllerTransitionContext *) {
    return UIViewController::transitionDuration();
}

namespace {
// How a view of a transition shows at progress p (0: the presented view not
// yet there, 1: fully there): a transform about its centre and an opacity.
struct TransitionPose {
    CGAffineTransform transform = CGAffineTransformIdentity;
    double opacity = 1;
};

// The view is pinned at the point (x, y) of its bounds, relative to its centre.
CGAffineTransform transition_about(CGFloat x, CGFloat y, CGAffineTransform t) {
    // Moves the pinned point to the origin, applies t and moves it back. With a height of 400 and
    // a vertical scale of 0.5 about y = -200, the bottom edge goes from 200 to 400, 200 and then
    // 0: the top edge stays and the view covers its upper half.
    return CGAffineTransformConcat(CGAffineTransformConcat(CGAffineTransformMakeTranslation(-x, -y), t),
                                   CGAffineTransformMakeTranslation(x, y));
}

// A scale that never becomes singular (a singular layer draws nothing, but
// the values in between must stay finite).
CGFloat transition_thin(double s) {
    // Negative input is caught too: flip passes 2p - 1, which is -0.5 at p = 0.25, and gets 0.001
    // rather than a mirrored view.
    return CGFloat(std::max(s, 0.001));
}

// front: the presented view; back: the presenter's view under it.
TransitionPose transition_pose(NSInteger style, bool front, double p, CGSize size) {
    const CGFloat w = size.width, h = size.height;
    TransitionPose pose;
    // A style without a case, or a side that a case leaves out, keeps the identity pose, so that
    // view stays still at its own opacity.
    switch (style) {
    case 6: // portal: the new view opens out of the middle as the old one passes by
        if (front) {
            const CGFloat s = CGFloat(0.3 + 0.7 * p);
            pose.transform = CGAffineTransformMakeScale(s, s);
            pose.opacity = p;
        } else {
            const CGFloat s = CGFloat(1 + 0.2 * p);
            pose.transform = CGAffineTransformMakeScale(s, s);
        }
        break;
    case 7: // cards: the new card comes up over the old one, which sinks back
        if (front) {
            // The card starts a full height below its place; with h = 480 and p = 0.25 it is still
            // 360 down.
            pose.transform = CGAffineTransformMakeTranslation(0, CGFloat((1 - p) * h));
        } else {
            const CGFloat s = CGFloat(1 - 0.08 * p);
            pose.transform = CGAffineTransformMakeScale(s, s);
        }
        break;
    case 8: // fold: the new view unfolds from the top as the old folds away down
        // The two scales add up to 1 and opposite edges are pinned, so the views meet at a moving
        // seam: at p = 0.25 the new one covers the top quarter and the old one the lower three
        // quarters.
        if (front)
            pose.transform = transition_about(0, -h / 2, CGAffineTransformMakeScale(1, transition_thin(p)));
        else
            pose.transform =
                transition_about(0, h / 2, CGAffineTransformMakeScale(1, transition_thin(1 - p)));
        break;
    case 9: // explode: the old view bursts outwards as the new one fades in
        if (front) {
            const CGFloat s = CGFloat(0.9 + 0.1 * p);
            pose.transform = CGAffineTransformMakeScale(s, s);
            pose.opacity = p;
        } else {
            const CGFloat s = CGFloat(1 + 0.6 * p);
            pose.transform = CGAffineTransformMakeScale(s, s);
        }
        break;
    case 10: // flip: the old view turns edge-on, then the new one turns in
        if (front) {
            pose.transform = CGAffineTransformMakeScale(transition_thin(2 * p - 1), 1);
            // The views change over at p = 0.5, where both are at their thinnest. At p = 0.75 the
            // old view is hidden and the new one has half its width.
            pose.opacity = p < 0.5 ? 0 : 1;
        } else {
            pose.transform = CGAffineTransformMakeScale(transition_thin(1 - 2 * p), 1);
            pose.opacity = p < 0.5 ? 1 : 0;
        }
        break;
    case 11: // turn: the new view turns in about its left edge like a page
        if (front)
            pose.transform = transition_about(-w / 2, 0, CGAffineTransformMakeScale(transition_thin(p), 1));
        break;
    case 12: // cross-fade: the new view fades in over the old one
        if (front) pose.opacity = p;
        break;
    case 13: // swing: the new view swings down into place about its top-left corner
        if (front)
            pose.transform =
                transition_about(-w / 2, -h / 2, CGAffineTransformMakeRotation(CGFloat((1 - p) * M_PI / 2)));
        break;
    case 14: // cube: the old face turns away to the left as the new one comes in from the right
        // The fold's moving seam, sideways: with w = 320 and p = 0.25 the old face takes the left
        // 240 and the new one the right 80.
        if (front)
            pose.transform = transition_about(w / 2, 0, CGAffineTransformMakeScale(transition_thin(p), 1));
        else
            pose.transform =
                transition_about(-w / 2, 0, CGAffineTransformMakeScale(transition_thin(1 - p), 1));
        break;
    default: break;
    }
    return pose;
}

constexpr int kTransitionSteps = 24;

// One view's part of the transition, played forwards (or backwards) over
// `duration`; it stays at its end until the transition takes it off.
Ref<CAKeyframeAnimation> transition_leg(NSString *keyPath, double duration, bool backwards,
                                        std::vector<Ref<NSObject>> values) {
    Ref<CAKeyframeAnimation> a = CAKeyframeAnimation::animationWithKeyPath(keyPath);
    a->setValues(NSArray::arrayWithVector(std::move(values)));
    a->setDuration(duration);
    a->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
    // Filling both ends and staying on the layer holds the last pose until the transition
    // completes. Otherwise the view would fall back to its model values, which the animation
    // doesn't change.
    a->setFillMode(kCAFillModeBoth);
    a->setRemovedOnCompletion(NO);
    // A dismissal plays the presentation's values in reverse, so transition_pose describes one
    // direction only.
    if (backwards) a->setSpeed(-1);
    return a;
}

void transition_animate_view(UIViewControllerTransitionContext *context, UIView *view, NSInteger style,
                             bool front, double duration, bool backwards,
                             std::function<void(CAAnimation *, BOOL)> onStop) {
    CALayer *layer = view->layer();
    // Poses are laid over the transform and opacity the layer already has, so a rotated or
    // half-transparent view keeps them. A layer opacity of 0.8 with a pose opacity of 0.5 gives
    // 0.4.
    const CGAffineTransform model = layer->affineTransform();
    const double opacity = layer->opacity();
    std::vector<Ref<NSObject>> transforms, opacities;
    // The bound is inclusive: 24 steps give 25 values, with i = 12 at p = 0.5 and i = 24 exactly
    // at p = 1. Sampling is needed because a swing doesn't follow a straight line between its end
    // matrices.
    for (int i = 0; i <= kTransitionSteps; ++i) {
        const TransitionPose pose =
            transition_pose(style, front, double(i) / kTransitionSteps, layer->bounds().size);
        transforms.push_back(CATransform3DValue::valueWithCATransform3D(
            CATransform3DMakeAffineTransform(CGAffineTransformConcat(model, pose.transform))));
        opacities.push_back(NSNumber::numberWithDouble(opacity * pose.opacity));
    }
    Ref<CAKeyframeAnimation> move =
        transition_leg("transform"_ns, duration, backwards, std::move(transforms));
    // Only the transform leg reports its end. Both legs last equally long, and a second callback
    // would complete the transition twice.
    move->onStop = std::move(onStop);
    context->addAnimation(layer, move, "pavoTransition.transform"_ns);
    context->addAnimation(layer, transition_leg("opacity"_ns, duration, backwards, std::move(opacities)),
                          "pavoTransition.opacity"_ns);
}
} // namespace

void PAVOTransitionAnimator::animateTransition(UIViewControllerTransitionContext *context) {
    if (!context) return;
    const bool backwards = reverse_;
    // Presenting, the presented view is the one coming; dismissing, the one going.
    Ref<UIView> front = backwards ? context->fromView() : context->toView();
    Ref<UIView> back = backwards ? context->toView() : context->fromView();
    const double duration = transitionDuration(context);
    // Written as a negation so that NaN is caught as well. With nothing to animate no callback
    // would ever come, so the transition is completed right here.
    if (!front || !(duration > 0)) {
        context->completeTransition(YES);
        return;
    }
    // Where the old view leaves room (folding, flipping, turning away),
    // black shows, not what lies under the presenter.
    Ref<UIView> backdrop;
    if (back && back != front && back->superview()) {
        backdrop = UIView::alloc()->initWithFrame(back->frame());
        backdrop->setBackgroundColor(UIColor::blackColor());
        back->superview()->insertSubview_belowSubview(backdrop, back);
    }
    Weak<UIViewControllerTransitionContext> weak(context);
    // The callback owns the backdrop but holds the context weakly: if the context has gone, the
    // backdrop is still removed and nothing is completed.
    transition_animate_view(context, front, style_, true, duration, backwards,
                            [weak, backdrop](CAAnimation *, BOOL done) {
                                if (backdrop) backdrop->removeFromSuperview();
                                if (Ref<UIViewControllerTransitionContext> c = weak.lock())
                                    c->completeTransition(done);
                            });
    if (back && back != front)
        transition_animate_view(context, back, style_, false, duration, backwards, nullptr);
}

namespace {
// Only the addresses of these two are used, as keys for the associated objects. Their equal values
// don't matter, but they must stay two separate variables.
const char kTransitionStyleKey = 0;
const char kTransitionManagerKey = 0;

// The integer value of an application property of the running project; 0 without one.
NSInteger project_setting(const char *key) {
    // A missing application, project or usable value gives 0, which both status bar methods treat
    // as no choice, leaving the platform's answer. Text is converted, so a property stored as text
    // or as a number works alike.
    PAVOApplication *app = PAVOApplication::shared();
    Ref<MKProject> project = app ? app->project() : nullptr;
    if (!project) return 0;
    Ref<NSObject> v = project->property_of(NSString::fromUTF8(key), project->nodeApplicationID());
    if (auto *text = dynamic_cast<NSString *>(v.get())) return text->integerValue();
    if (auto *number = dynamic_cast<NSNumber *>(v.get())) return number->integerValue();
    return 0;
}

class Extension final : public UIViewControllerExtension {
  public:
    BOOL prefersStatusBarHidden(UIViewController *, BOOL platformAnswer) override {
        switch (project_setting("statusBarVisibility")) {
        case 1: return NO;
        case 2: return YES;
        default: return platformAnswer;
        }
    }
    NSInteger preferredStatusBarStyle(UIViewController *, NSInteger platformAnswer) override {
        NSInteger style = project_setting("statusBarStyle");
        return style == 0 || style == 10 ? platformAnswer : style;
    }
    // Returns true when the request is dealt with here, and false, with completion untouched, when
    // it isn't. A controller already further down the chain can't be presented again, so the chain
    // is unwound: if A presents B and B presents C, then C presenting A makes A dismiss what it
    // shows. Presenting a controller from itself does nothing and doesn't run the completion.
    bool presentViewController(UIViewController *presenter, UIViewController *presented, BOOL animated,
                               std::function<void()> &completion) override {
        if (presented == presenter) return true;
        for (Ref<UIViewController> p = presenter ? presenter->presentingViewController() : nullptr; p;
             p = p->presentingViewController())
            if (p.get() == presented) {
                p->dismissViewControllerAnimated_completion(animated, std::move(completion));
                return true;
            }
        return false;
    }
};
} // namespace

void UIViewController_PAVOKit::install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Static because setExtension receives a bare address, which has to stay valid after
        // install returns.
        static Extension extension;
        UIViewController::setExtension(&extension);
        Class cls = UIViewController::class_();
        pavo::kit::addInstanceMethod(cls, "transitionStyle", &UIViewController_PAVOKit::transitionStyle);
        pavo::kit::addInstanceMethod(cls,
                                     "setTransitionStyle:", &UIViewController_PAVOKit::setTransitionStyle);
        pavo::kit::addInstanceMethod(cls, "transitionManager", &UIViewController_PAVOKit::transitionManager);
        pavo::kit::addInstanceMethod(
            cls, "setTransitionManager:", &UIViewController_PAVOKit::setTransitionManager);
        pavo::kit::addInstanceMethod(cls, "openModal:closure:", &UIViewController_PAVOKit::openModal_closure);
        pavo::kit::addInstanceMethod(cls, "close:", &UIViewController_PAVOKit::close);
        // setTransitionStyle makes a controller its own transitioning delegate, so this method and
        // the dismissal one below have to exist on view controllers in general.
        pavo::kit::addInstanceMethod(
            cls, "animationControllerForPresentedController:presentingController:sourceController:",
            &UIViewController_PAVOKit::
                animationControllerForPresentedController_presentingController_sourceController);
        pavo::kit::addInstanceMethod(cls, "animationControllerForDismissedController:",
                                     &UIViewController_PAVOKit::animationControllerForDismissedController);
        // Scripts open any window or container modally and close it.
        pavo::objc::setExposure(
            cls, {"",
                  {"transitionStyle", "openModal:closure:", "close:", "view", "title", "navigationItem",
                   "tabBarItem", "childViewControllers", "parentViewController", "presentedViewController",
                   "presentingViewController", "modalTransitionStyle", "modalPresentationStyle"}});
    });
}

NSInteger UIViewController_PAVOKit::transitionStyle(UIViewController *self) {
    // A controller whose style was never set reads as 0.
    auto *n = dynamic_cast<NSNumber *>(self->associatedObject(&kTransitionStyleKey).get());
    return n ? n->integerValue() : 0;
}

Ref<NSObject> UIViewController_PAVOKit::transitionManager(UIViewController *self) {
    return self->associatedObject(&kTransitionManagerKey);
}

void UIViewController_PAVOKit::setTransitionManager(UIViewController *self, NSObject *manager) {
    self->setAssociatedObject(&kTransitionManagerKey, manager, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

void UIViewController_PAVOKit::setTransitionStyle(UIViewController *self, NSInteger style) {
    self->setAssociatedObject(&kTransitionStyleKey, NSNumber::numberWithLongLong(style),
                              OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    // The delegate is left alone for 0 and 1. If an earlier style made the controller its own
    // delegate, directed_manager still answers null for styles below 6.
    if (style == 0 || style == 1) {
        setTransitionManager(self, nullptr);
    } else if (style >= 2 && style <= 5) {
        // Shifts 2 to 5 onto the platform's modal styles 0 to 3. The platform animates these
        // itself, so no manager is kept.
        self->setModalTransitionStyle(UIModalTransitionStyle(style - 2));
        setTransitionManager(self, nullptr);
        self->setTransitioningDelegate(nullptr);
        self->setTransitioningDelegate(self);
    } else if (style >= 6 && style <= 14) {
        setTransitionManager(self, PAVOTransitionAnimator::animatorOfStyle(style));
        self->setTransitioningDelegate(self);
    } else {
        // Other numbers keep the manager already set. Above 14, directed_manager hands out one
        // given through setTransitionManager; for negative numbers it returns null.
        self->setTransitioningDelegate(self);
    }
}

void UIViewController_PAVOKit::openModal_closure(UIViewController *self, NSInteger style,
                                                 brindle_closure_t *closure) {
    Ref<UIViewController> keep(self);
    closure = bridge_closure_or_null(closure);
    if (self->respondsToSelector(SEL("setOpenClosure:")))
        pavo::objc::send(self, SEL("setOpenClosure:"), closure);
    // Comes before the presentation so that the delegate and animator are in place when the
    // platform asks for them.
    setTransitionStyle(self, style);
    PAVOApplication *app = PAVOApplication::shared();
    Ref<UIViewController> target = app ? app->defaultViewControllerToOpenViewController(self) : nullptr;
    if (!target) return;
    // The target's size is compared only if its view is loaded, so opening doesn't load that view
    // just to measure it.
    if (target->isViewLoaded() && self->view()->bounds().size != target->view()->bounds().size)
        self->view()->setFrame(target->view()->bounds());
    // Style 1 is the one style that opens without animation.
    target->presentViewController_animated_completion(self, style == 1 ? NO : YES, nullptr);
}

void UIViewController_PAVOKit::close(UIViewController *self, BOOL animated) {
    self->dismissViewControllerAnimated_completion(animated, nullptr);
}

namespace {
Ref<NSObject> directed_manager(UIViewController *self, BOOL reverse) {
    if (UIViewController_PAVOKit::transitionStyle(self) < 6) return nullptr;
    Ref<NSObject> manager = UIViewController_PAVOKit::transitionManager(self);
    // One animator serves both opening and closing, so the direction is set on each request;
    // otherwise a dismissal after an opening would play forwards. A manager of another class is
    // returned unchanged.
    if (auto *animator = dynamic_cast<PAVOTransitionAnimator *>(manager.get())) animator->setReverse(reverse);
    return manager;
}
} // namespace

Ref<NSObject>
UIViewController_PAVOKit::animationControllerForPresentedController_presentingController_sourceController(
    UIViewController *self, UIViewController *, UIViewController *, UIViewController *) {
    return directed_manager(self, NO);
}

Ref<NSObject> UIViewController_PAVOKit::animationControllerForDismissedController(UIViewController *self,
                                                                                  UIViewController *) {
    return directed_manager(self, YES);
}

Ref<UIView> view_for_object(NSObject *object) {
    if (!object) return nullptr;
    if (auto *view = dynamic_cast<UIView *>(object)) return Ref<UIView>(view);
    // Going by the selector lets a view controller, or another object with a view method, work
    // without its class being named. The result is checked too, so a view method that returns
    // something other than a UIView gives null.
    if (object->respondsToSelector(SEL("view"))) {
        Ref<NSObject> v = pavo::objc::send<Ref<NSObject>>(object, SEL("view"));
        if (auto *view = dynamic_cast<UIView *>(v.get())) return Ref<UIView>(view);
    }
    return nullptr;
}

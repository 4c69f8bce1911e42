#include "app/UIViewController_PAVOKit.h"

#include "app/PAVOApplication.h"
#include "kit/CategoryMethods.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProject.h"

#include <mutex>

PAVO_OBJC_REGISTER(PAVOTransitionAnimator)

void PAVOTransitionAnimator::registerClass(pavo::objc::ClassBuilder<PAVOTransitionAnimator> &b) {
    b.readonlyProperty("style", &PAVOTransitionAnimator::style)
        .property("reverse", &PAVOTransitionAnimator::reverse, &PAVOTransitionAnimator::setReverse)
        .method("transitionDuration:", &PAVOTransitionAnimator::transitionDuration);
}

Ref<PAVOTransitionAnimator> PAVOTransitionAnimator::animatorOfStyle(NSInteger style) {
    Ref<PAVOTransitionAnimator> a = PAVOTransitionAnimator::alloc();
    a->style_ = style;
    return a;
}

double PAVOTransitionAnimator::transitionDuration(NSObject *) const {
    return UIViewController::transitionDuration();
}

namespace {
const char kTransitionStyleKey = 0;
const char kTransitionManagerKey = 0;

// The integer value of an application property of the running project; 0 without one.
NSInteger project_setting(const char *key) {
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
        pavo::kit::addInstanceMethod(
            cls, "animationControllerForPresentedController:presentingController:sourceController:",
            &UIViewController_PAVOKit::
                animationControllerForPresentedController_presentingController_sourceController);
        pavo::kit::addInstanceMethod(cls, "animationControllerForDismissedController:",
                                     &UIViewController_PAVOKit::animationControllerForDismissedController);
    });
}

NSInteger UIViewController_PAVOKit::transitionStyle(UIViewController *self) {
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
    if (style == 0 || style == 1) {
        setTransitionManager(self, nullptr);
    } else if (style >= 2 && style <= 5) {
        self->setModalTransitionStyle(UIModalTransitionStyle(style - 2));
        setTransitionManager(self, nullptr);
        self->setTransitioningDelegate(nullptr);
        self->setTransitioningDelegate(self);
    } else if (style >= 6 && style <= 14) {
        setTransitionManager(self, PAVOTransitionAnimator::animatorOfStyle(style));
        self->setTransitioningDelegate(self);
    } else {
        self->setTransitioningDelegate(self);
    }
}

void UIViewController_PAVOKit::openModal_closure(UIViewController *self, NSInteger style,
                                                 brindle_closure_t *closure) {
    Ref<UIViewController> keep(self);
    closure = bridge_closure_or_null(closure);
    if (self->respondsToSelector(SEL("setOpenClosure:")))
        pavo::objc::send(self, SEL("setOpenClosure:"), closure);
    setTransitionStyle(self, style);
    PAVOApplication *app = PAVOApplication::shared();
    Ref<UIViewController> target = app ? app->defaultViewControllerToOpenViewController(self) : nullptr;
    if (!target) return;
    if (target->isViewLoaded() && self->view()->bounds().size != target->view()->bounds().size)
        self->view()->setFrame(target->view()->bounds());
    target->presentViewController_animated_completion(self, style == 1 ? NO : YES, nullptr);
}

void UIViewController_PAVOKit::close(UIViewController *self, BOOL animated) {
    self->dismissViewControllerAnimated_completion(animated, nullptr);
}

namespace {
Ref<NSObject> directed_manager(UIViewController *self, BOOL reverse) {
    if (UIViewController_PAVOKit::transitionStyle(self) < 6) return nullptr;
    Ref<NSObject> manager = UIViewController_PAVOKit::transitionManager(self);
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
    if (object->respondsToSelector(SEL("view"))) {
        Ref<NSObject> v = pavo::objc::send<Ref<NSObject>>(object, SEL("view"));
        if (auto *view = dynamic_cast<UIView *>(v.get())) return Ref<UIView>(view);
    }
    return nullptr;
}

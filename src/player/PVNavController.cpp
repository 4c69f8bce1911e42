#include "player/PVNavController.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PVNavController)

void PVNavController::registerClass(pavo::objc::ClassBuilder<PVNavController> &b) {
    b.property("viewControllers", &PVNavController::viewControllers, &PVNavController::setViewControllers)
        .method("pushViewController:animated:", &PVNavController::pushViewController_animated)
        .method("popViewControllerAnimated:", &PVNavController::popViewControllerAnimated)
        .readonlyProperty("topViewController", &PVNavController::topViewController);
}

Ref<NSArray> PVNavController::viewControllers() const {
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(stack_.begin(), stack_.end()));
}

Ref<UIViewController> PVNavController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

// The shown child goes, the next one comes, each with its appearance calls
// while this controller is on screen.
void PVNavController::show(UIViewController *next) {
    Ref<PVNavController> keep(this);
    const bool onScreen = isAppeared() || (isViewLoaded() && viewIfLoaded()->window());
    std::vector<Ref<UIViewController>> children = childList();
    for (const Ref<UIViewController> &old : children) {
        if (old.get() == next) continue;
        old->willMoveToParentViewController(nullptr);
        if (onScreen) old->beginAppearanceTransition_animated(NO, NO);
        if (old->isViewLoaded()) old->viewIfLoaded()->removeFromSuperview();
        if (onScreen) old->endAppearanceTransition();
        old->removeFromParentViewController();
    }
    if (!next || next->parentViewController().get() == this) return;
    Ref<UIViewController> child(next);
    addChildViewController(child);
    UIView *v = child->view();
    v->setFrame(view()->bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (onScreen) child->beginAppearanceTransition_animated(YES, NO);
    view()->addSubview(v);
    if (onScreen) child->endAppearanceTransition();
    child->didMoveToParentViewController(this);
}

void PVNavController::setViewControllers(NSArray *controllers) {
    std::vector<Ref<UIViewController>> next;
    for (NSUInteger i = 0; controllers && i < controllers->count(); ++i)
        if (auto *c = dynamic_cast<UIViewController *>(controllers->objectAtIndex(i))) next.emplace_back(c);
    stack_ = std::move(next);
    show(topViewController());
}

void PVNavController::pushViewController_animated(UIViewController *controller, BOOL) {
    if (!controller || controller->parentViewController()) return;
    stack_.emplace_back(controller);
    show(controller);
}

Ref<UIViewController> PVNavController::popViewControllerAnimated(BOOL) {
    if (stack_.size() < 2) return nullptr;
    Ref<UIViewController> top = stack_.back();
    stack_.pop_back();
    show(topViewController());
    return top;
}

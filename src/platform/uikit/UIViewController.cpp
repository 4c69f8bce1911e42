#include "platform/uikit/UIViewController.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIScreen.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UIViewController)

void UIViewController::registerClass(pavo::objc::ClassBuilder<UIViewController> &b) {
    b.property("view", &UIViewController::view, &UIViewController::setView)
        .readonlyProperty("viewLoaded", &UIViewController::isViewLoaded, "GisViewLoaded")
        .readonlyProperty("viewIfLoaded", &UIViewController::viewIfLoaded)
        .property("title", &UIViewController::title, &UIViewController::setTitle, "C")
        .method("loadView", &UIViewController::loadView)
        .method("loadViewIfNeeded", &UIViewController::loadViewIfNeeded)
        .method("viewDidLoad", &UIViewController::viewDidLoad)
        .method("viewWillAppear:", &UIViewController::viewWillAppear)
        .method("viewDidAppear:", &UIViewController::viewDidAppear)
        .method("viewWillDisappear:", &UIViewController::viewWillDisappear)
        .method("viewDidDisappear:", &UIViewController::viewDidDisappear)
        .method("viewWillLayoutSubviews", &UIViewController::viewWillLayoutSubviews)
        .method("viewDidLayoutSubviews", &UIViewController::viewDidLayoutSubviews)
        .method("beginAppearanceTransition:animated:", &UIViewController::beginAppearanceTransition_animated)
        .method("endAppearanceTransition", &UIViewController::endAppearanceTransition)
        .method("addChildViewController:", &UIViewController::addChildViewController)
        .method("removeFromParentViewController", &UIViewController::removeFromParentViewController)
        .method("willMoveToParentViewController:", &UIViewController::willMoveToParentViewController)
        .method("didMoveToParentViewController:", &UIViewController::didMoveToParentViewController)
        .readonlyProperty("childViewControllers", &UIViewController::childViewControllers)
        .readonlyProperty("parentViewController", &UIViewController::parentViewController);
}

UIViewController::~UIViewController() {
    for (auto &child : children_)
        child->parent_ = nullptr;
}

UIView *UIViewController::view() {
    if (!view_ && !loadingView_) {
        Ref<UIViewController> keep(this);
        loadingView_ = true;
        try {
            loadView();
        } catch (...) {
            loadingView_ = false;
            throw;
        }
        loadingView_ = false;
        // A loadView that set nothing still leaves a view to answer with.
        if (!view_) UIViewController::loadView();
        viewDidLoad();
    }
    return view_.get();
}

void UIViewController::setView(UIView *view) {
    if (view == view_.get()) return;
    willChange("view");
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
        if (appearance_ == Appearance::appearing || appearance_ == Appearance::appeared) return;
        view();
        appearance_ = Appearance::appearing;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::disappearing || appearance_ == Appearance::disappeared) return;
        appearance_ = Appearance::disappearing;
        viewWillDisappear(animated);
    }
    if (!shouldAutomaticallyForwardAppearanceMethods()) return;
    std::vector<Ref<UIViewController>> children = children_;
    for (auto &child : children)
        if (child->isViewLoaded() && child->viewIfLoaded()->superview())
            child->beginAppearanceTransition_animated(appearing, animated);
}

void UIViewController::endAppearanceTransition() {
    Ref<UIViewController> keep(this);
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
    for (auto &child : children)
        child->endAppearanceTransition();
}

void UIViewController::addChildViewController(UIViewController *child) {
    if (!child) return;
    for (Ref<UIViewController> c(this); c; c = c->parentViewController())
        if (c.get() == child)
            throw NSException(NSInvalidArgumentException, "-[UIViewController addChildViewController:]: a "
                                                          "controller cannot contain itself or an ancestor");
    Ref<UIViewController> keep(child);
    if (child->parentViewController().get() == this) return;
    if (child->parentViewController()) child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    willChange("childViewControllers");
    children_.push_back(keep);
    didChange("childViewControllers");
    child->parent_ = this;
}

void UIViewController::removeFromParentViewController() {
    Ref<UIViewController> parent = parentViewController();
    if (!parent) return;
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
    if (view_ && view_->superview()) return Ref<UIResponder>(view_->superview());
    return parentViewController();
}

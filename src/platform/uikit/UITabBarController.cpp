/*
 * Holds a list of child controllers, shows the view of one of them and keeps a bar of their items
 * in step. Selection by index, by controller or by tap ends in show, and a new list of tabs does
 * too unless it is empty. selectedIndex_ records what is chosen, while the weak shown_ records
 * whose view is really in the hierarchy. The two can differ while the controller's view is not
 * loaded; ensureShown, run on appearance and on layout, then puts the chosen view in.
 */
#include "platform/uikit/UITabBarController.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UITabBarController)

void UITabBarController::registerClass(pavo::objc::ClassBuilder<UITabBarController> &b) {
    b.property("viewControllers", &UITabBarController::viewControllers,
               &UITabBarController::setViewControllers)
        .method("setViewControllers:animated:", &UITabBarController::setViewControllers_animated)
        .property("selectedIndex", &UITabBarController::selectedIndex, &UITabBarController::setSelectedIndex)
        .property("selectedViewController", &UITabBarController::selectedViewController,
                  &UITabBarController::setSelectedViewController)
        .readonlyProperty("tabBar", &UITabBarController::tabBar)
        .readonlyProperty("moreNavigationController", &UITabBarController::moreNavigationController)
        .property("delegate", &UITabBarController::delegate, &UITabBarController::setDelegate, "W");
}

// The array is built anew from tabs_ on each call, and without tabs the answer is nil rather than
// an empty array.
Ref<NSArray> UITabBarController::viewControllers() const {
    if (tabs_.empty()) return nullptr;
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(tabs_.begin(), tabs_.end()));
}

Ref<UITabBarController> UITabBarController::of(UIViewController *controller) {
    // The walk starts at the controller itself but does not accept it as the answer, so a tab bar
    // controller nested in another one finds the outer one. A nil controller gives nil.
    for (Ref<UIViewController> c(controller); c; c = c->parentViewController())
        if (auto *tabs = dynamic_cast<UITabBarController *>(c.get()); tabs && tabs != controller)
            return Ref<UITabBarController>(tabs);
    return nullptr;
}

// Made on first use, since syncItems needs the bar even when tabs are set before the view loads.
// The 320 point width is a starting value that viewWillLayoutSubviews replaces.
UITabBar *UITabBarController::tabBar() {
    if (!tabBar_) {
        tabBar_ = UITabBar::alloc();
        tabBar_->initWithFrame(CGRect{{0, 0}, {320, UITabBar::kHeight}});
        tabBar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        tabBar_->setTabBarController(this);
    }
    return tabBar_.get();
}

void UITabBarController::loadView() {
    UIViewController::loadView();
    view()->setClipsToBounds(YES);
    view()->addSubview(tabBar());
}

// With selectedIndex_ at NSNotFound the range test fails and the bar gets no selected item.
// setViewControllers_animated relies on this between replacing the tabs and calling show.
void UITabBarController::syncItems() {
    Ref<NSMutableArray> items = NSMutableArray::array();
    for (const Ref<UIViewController> &c : tabs_)
        items->addObject(c->tabBarItem());
    tabBar()->setItems(items);
    Ref<UIViewController> selected = selectedIndex_ < tabs_.size() ? tabs_[selectedIndex_] : nullptr;
    tabBar()->setSelectedItem(selected ? selected->tabBarItem().get() : nullptr);
}

// The new list is checked in full before the first change, so a raised exception leaves the
// present tabs as they were. The animated flag has no effect.
void UITabBarController::setViewControllers_animated(NSArray *controllers, BOOL) {
    std::vector<Ref<UIViewController>> list;
    for (NSUInteger i = 0; controllers && i < controllers->count(); ++i) {
        auto *c = dynamic_cast<UIViewController *>(controllers->objectAtIndex(i));
        // Entries that are not view controllers and repeats are skipped, so A, B, A becomes A, B.
        if (!c || std::find(list.begin(), list.end(), Ref<UIViewController>(c)) != list.end()) continue;
        if ((c->parentViewController() && c->parentViewController().get() != this) ||
            c->presentingViewController())
            throw NSException(NSInvalidArgumentException,
                              "A view controller of the tabs is already shown in another container");
        list.emplace_back(c);
    }
    Ref<UITabBarController> keep(this);
    // The selection is remembered as a controller, not as an index, because its index may differ
    // in the new list.
    Ref<UIViewController> selected = selectedIndex_ < tabs_.size() ? tabs_[selectedIndex_] : nullptr;
    for (const Ref<UIViewController> &c : tabs_)
        if (std::find(list.begin(), list.end(), c) == list.end()) {
            // A dropped tab hears that it will lose its parent, then its view goes, then the
            // parent link is cut. The appearance calls are made only when this controller is
            // itself on screen. Clearing shown_ keeps show from treating the dropped tab as the
            // one to swap out.
            c->willMoveToParentViewController(nullptr);
            if (c == shown_.lock()) {
                if (isAppeared()) c->beginAppearanceTransition_animated(NO, NO);
                if (c->isViewLoaded()) c->viewIfLoaded()->removeFromSuperview();
                if (isAppeared()) c->endAppearanceTransition();
                shown_ = nullptr;
            }
            c->removeFromParentViewController();
        }
    for (const Ref<UIViewController> &c : list)
        if (c->parentViewController().get() != this) {
            addChildViewController(c);
            c->didMoveToParentViewController(this);
        }
    willChange("viewControllers");
    tabs_ = list;
    didChange("viewControllers");
    auto it = selected ? std::find(tabs_.begin(), tabs_.end(), selected) : tabs_.end();
    // If C was selected in A, B, C and the new list is C, D, the index becomes 0 because C is
    // found there. Had C been dropped, the first tab would be taken, and an empty list gives
    // NSNotFound.
    NSUInteger index = it != tabs_.end() ? NSUInteger(it - tabs_.begin()) : tabs_.empty() ? NSNotFound : 0;
    // Resetting the index makes show see a change and post the selectedIndex notices even when the
    // number comes out the same as before.
    selectedIndex_ = NSNotFound;
    syncItems();
    if (index != NSNotFound) show(index);
}

void UITabBarController::setSelectedIndex(NSUInteger index) {
    if (index >= tabs_.size()) return;
    show(index);
}

Ref<UIViewController> UITabBarController::selectedViewController() {
    return selectedIndex_ < tabs_.size() ? tabs_[selectedIndex_] : nullptr;
}

void UITabBarController::setSelectedViewController(UIViewController *controller) {
    auto it = std::find(tabs_.begin(), tabs_.end(), Ref<UIViewController>(controller));
    if (it != tabs_.end()) show(NSUInteger(it - tabs_.begin()));
}

// The index must be below tabs_.size(), which the callers ensure. The selection and the bar are
// updated first, and the views are swapped only if the view is loaded and another tab is showing.
void UITabBarController::show(NSUInteger index) {
    Ref<UITabBarController> keep(this);
    Ref<UIViewController> to = tabs_[index];
    Ref<UIViewController> from = shown_.lock();
    if (selectedIndex_ != index) {
        willChange("selectedIndex");
        selectedIndex_ = index;
        didChange("selectedIndex");
    }
    tabBar()->setSelectedItem(to->tabBarItem());
    if (from == to || !isViewLoaded()) {
        // Without a loaded view only the choice is kept. An empty shown_ is what lets ensureShown
        // insert the view later.
        if (!isViewLoaded()) shown_ = nullptr;
        return;
    }
    // Read once, so that the begin and end appearance calls stay paired even if a child's callback
    // changes the state in between.
    const bool shown = isAppeared();
    UIView *root = view();
    UIView *v = to->view();
    v->setFrame(root->bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (shown) {
        to->beginAppearanceTransition_animated(YES, NO);
        if (from) from->beginAppearanceTransition_animated(NO, NO);
    }
    // Going in below the bar keeps the bar visible and touchable. The new view is inserted before
    // the old one is removed, with both begin calls made beforehand and both end calls after.
    root->insertSubview_belowSubview(v, tabBar());
    if (from && from->isViewLoaded()) from->viewIfLoaded()->removeFromSuperview();
    shown_ = to;
    if (shown) {
        to->endAppearanceTransition();
        if (from) from->endAppearanceTransition();
    }
}

// The item is matched by identity. A delegate that does not implement the question counts as
// agreeing, and tapping the tab that is already selected still sends the didSelect message.
void UITabBarController::userSelectedItem(UITabBarItem *item) {
    Ref<UITabBarController> keep(this);
    for (size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i]->tabBarItem().get() != item) continue;
        Ref<UIViewController> c = tabs_[i];
        Ref<NSObject> d = delegate();
        const SEL ask("tabBarController:shouldSelectViewController:");
        if (d && d->respondsToSelector(ask) &&
            !pavo::objc::send<BOOL>(d.get(), ask, static_cast<NSObject *>(this),
                                    static_cast<NSObject *>(c.get())))
            return;
        // Selecting by controller looks up the index again, so it stays right even if the delegate
        // rearranged the tabs while being asked.
        setSelectedViewController(c);
        const SEL told("tabBarController:didSelectViewController:");
        if (d && d->respondsToSelector(told))
            pavo::objc::send(d.get(), told, static_cast<NSObject *>(this), static_cast<NSObject *>(c.get()));
        return;
    }
}

void UITabBarController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    ensureShown();
}

// The selected tab chosen before the view existed goes in now.
void UITabBarController::ensureShown() {
    // A view already in place is left alone, so this can run on each layout pass at little cost.
    if (shown_.lock() || selectedIndex_ >= tabs_.size() || !isViewLoaded()) return;
    Ref<UIViewController> to = tabs_[selectedIndex_];
    to->view()->setFrame(view()->bounds());
    to->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view()->insertSubview_belowSubview(to->view(), tabBar());
    shown_ = to;
}

void UITabBarController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    UIView *root = view();
    const CGRect b = root->bounds();
    // The bar grows by the bottom safe area. If kHeight were 50 and the inset 34, h would be 84
    // and the bar in a view 800 points high would start at 716.
    const CGFloat h = UITabBar::kHeight + root->safeAreaInsets().bottom;
    tabBar()->setFrame(CGRect{{b.origin.x, CGRectGetMaxY(b) - h}, {b.size.width, h}});
    ensureShown();
    if (Ref<UIViewController> s = shown_.lock()) {
        // Under an opaque bar the child's view stops at the bar's top edge; under a translucent
        // one it fills the bounds so that its content shows through.
        if (!tabBar()->isTranslucent())
            s->view()->setFrame(CGRect{b.origin, {b.size.width, b.size.height - h}});
        else
            s->view()->setFrame(b);
    }
    root->bringSubviewToFront(tabBar());
}

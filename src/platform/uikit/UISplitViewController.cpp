/*
 * Keeps up to two child controllers in columns_ and works out from the view's width and the
 * display mode which are on screen. shownControllers decides, arrange brings the view hierarchy
 * into line with that, and viewWillLayoutSubviews sets the frames. A new column list or display
 * mode goes through arrange, while the width setters only request layout. Delegate methods are
 * optional, so each is checked with respondsToSelector before it is sent.
 */
#include "platform/uikit/UISplitViewController.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UISplitViewController)

void UISplitViewController::registerClass(pavo::objc::ClassBuilder<UISplitViewController> &b) {
    b.property("viewControllers", &UISplitViewController::viewControllers,
               &UISplitViewController::setViewControllers)
        .method("showDetailViewController:sender:", &UISplitViewController::showDetailViewController_sender)
        .property("preferredDisplayMode", &UISplitViewController::preferredDisplayMode,
                  &UISplitViewController::setPreferredDisplayMode)
        .readonlyProperty("displayMode", &UISplitViewController::displayMode)
        .readonlyProperty("collapsed", &UISplitViewController::isCollapsed, "GisCollapsed")
        .property("preferredPrimaryColumnWidthFraction",
                  &UISplitViewController::preferredPrimaryColumnWidthFraction,
                  &UISplitViewController::setPreferredPrimaryColumnWidthFraction)
        .property("minimumPrimaryColumnWidth", &UISplitViewController::minimumPrimaryColumnWidth,
                  &UISplitViewController::setMinimumPrimaryColumnWidth)
        .property("maximumPrimaryColumnWidth", &UISplitViewController::maximumPrimaryColumnWidth,
                  &UISplitViewController::setMaximumPrimaryColumnWidth)
        .readonlyProperty("primaryColumnWidth", &UISplitViewController::primaryColumnWidth)
        .readonlyProperty("displayModeButtonItem", &UISplitViewController::displayModeButtonItem)
        .method("_displayModeButtonTapped:", &UISplitViewController::displayModeButtonTapped)
        .property("delegate", &UISplitViewController::delegate, &UISplitViewController::setDelegate, "W");
}

Ref<NSArray> UISplitViewController::viewControllers() const {
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(columns_.begin(), columns_.end()));
}

// Compares the new list with columns_: controllers that left are detached, newcomers attached, and
// those in both are not detached. The input is filtered first, so A, A, B becomes A, B.
void UISplitViewController::setViewControllers(NSArray *controllers) {
    std::vector<Ref<UIViewController>> list;
    for (NSUInteger i = 0; controllers && i < controllers->count() && list.size() < 2; ++i)
        if (auto *c = dynamic_cast<UIViewController *>(controllers->objectAtIndex(i))) {
            // Thrown while only the local list has been filled, so a rejected call leaves the
            // present columns as they were.
            if (c == this) throw NSException(NSInvalidArgumentException, "A split view cannot hold itself");
            if (std::find(list.begin(), list.end(), Ref<UIViewController>(c)) == list.end())
                list.emplace_back(c);
        }
    // The calls below run the controllers' own code, which may drop the last outside reference to
    // this object.
    Ref<UISplitViewController> keep(this);
    // Taken before anything is detached, since only a column on screen gets disappearance calls;
    // one hidden by the mode or by collapsing gets none.
    std::vector<Ref<UIViewController>> before = shownControllers();
    const bool shown = isAppeared();
    for (const Ref<UIViewController> &c : columns_)
        if (std::find(list.begin(), list.end(), c) == list.end()) {
            // The child hears of the coming null parent first, its view leaves between the two
            // halves of the transition, and the parent link is cut last.
            c->willMoveToParentViewController(nullptr);
            const bool visible = std::find(before.begin(), before.end(), c) != before.end();
            if (shown && visible) c->beginAppearanceTransition_animated(NO, NO);
            if (c->isViewLoaded()) c->viewIfLoaded()->removeFromSuperview();
            if (shown && visible) c->endAppearanceTransition();
            c->removeFromParentViewController();
        }
    for (const Ref<UIViewController> &c : list)
        if (c->parentViewController().get() != this) {
            if (c->parentViewController()) c->removeFromParentViewController();
            addChildViewController(c);
            c->didMoveToParentViewController(this);
        }
    willChange("viewControllers");
    columns_ = list;
    didChange("viewControllers");
    arrange();
}

// Keeps the primary and replaces the secondary: with A, B, showing C gives A, C. Showing A gives A
// alone, because setViewControllers drops the duplicate.
void UISplitViewController::showDetailViewController_sender(UIViewController *controller, NSObject *sender) {
    if (!controller) return;
    Ref<NSObject> d = delegate();
    const SEL ask("splitViewController:showDetailViewController:sender:");
    if (d && d->respondsToSelector(ask) &&
        pavo::objc::send<BOOL>(d.get(), ask, static_cast<NSObject *>(this),
                               static_cast<NSObject *>(controller), sender))
        return;
    Ref<NSMutableArray> list = NSMutableArray::array();
    if (!columns_.empty()) list->addObject(columns_.front());
    list->addObject(controller);
    setViewControllers(list);
}

BOOL UISplitViewController::isCollapsed() const {
    // Without a loaded view the width counts as 0, which is collapsed. A width of 768 is already
    // regular, 767 is not.
    const UIView *v = viewIfLoaded();
    return (v ? v->bounds().size.width : 0) < kRegularWidth;
}

NSInteger UISplitViewController::displayMode() const {
    // Collapsing leaves shownMode_ alone, so a hidden primary is still hidden when the width grows
    // back.
    if (isCollapsed()) return UISplitViewControllerDisplayModeAllVisible;
    return shownMode_;
}

void UISplitViewController::setPreferredDisplayMode(NSInteger mode) {
    preferredDisplayMode_ = mode;
    // Automatic is resolved here, which keeps it out of shownMode_.
    const NSInteger next =
        mode == UISplitViewControllerDisplayModeAutomatic ? UISplitViewControllerDisplayModeAllVisible : mode;
    if (next == shownMode_) return;
    // The delegate hears of the change while shownMode_ still holds the old mode.
    Ref<NSObject> d = delegate();
    const SEL told("splitViewController:willChangeToDisplayMode:");
    if (d && d->respondsToSelector(told))
        pavo::objc::send(d.get(), told, static_cast<NSObject *>(this), next);
    willChange("displayMode");
    shownMode_ = next;
    didChange("displayMode");
    arrange();
}

void UISplitViewController::setPreferredPrimaryColumnWidthFraction(CGFloat fraction) {
    fraction_ = fraction;
    if (isViewLoaded()) view()->setNeedsLayout();
}

void UISplitViewController::setMinimumPrimaryColumnWidth(CGFloat width) {
    minimum_ = width;
    if (isViewLoaded()) view()->setNeedsLayout();
}

void UISplitViewController::setMaximumPrimaryColumnWidth(CGFloat width) {
    maximum_ = width;
    if (isViewLoaded()) view()->setNeedsLayout();
}

CGFloat UISplitViewController::primaryColumnWidth() const {
    const UIView *v = viewIfLoaded();
    const CGFloat total = v ? v->bounds().size.width : 0;
    // A negative fraction means automatic and gives 320. At a total of 1024, a fraction of 0.5
    // asks for 512, which a maximum of 400 cuts to 400.
    CGFloat w = fraction_ >= 0 ? total * fraction_ : 320;
    // Unset limits become 0 and the full width. The pair is put in order below because std::clamp
    // is undefined when its lower bound exceeds the upper.
    const CGFloat lo = minimum_ >= 0 ? minimum_ : 0, hi = maximum_ >= 0 ? maximum_ : total;
    return std::clamp<CGFloat>(w, std::min(lo, hi), std::max(lo, hi));
}

Ref<UIBarButtonItem> UISplitViewController::displayModeButtonItem() {
    if (!modeButton_) {
        modeButton_ = UIBarButtonItem::alloc();
        modeButton_->initWithTitle_style_target_action("\u2194"_ns, UIBarButtonItemStylePlain, this,
                                                       SEL("_displayModeButtonTapped:"));
    }
    return modeButton_;
}

void UISplitViewController::displayModeButtonTapped(NSObject *) {
    NSInteger target = shownMode_ == UISplitViewControllerDisplayModePrimaryHidden
                           ? UISplitViewControllerDisplayModeAllVisible
                           : UISplitViewControllerDisplayModePrimaryHidden;
    Ref<NSObject> d = delegate();
    const SEL ask("targetDisplayModeForActionInSplitViewController:");
    if (d && d->respondsToSelector(ask)) {
        NSInteger wanted = pavo::objc::send<NSInteger>(d.get(), ask, static_cast<NSObject *>(this));
        // An answer of automatic leaves the toggle's own choice in place.
        if (wanted != UISplitViewControllerDisplayModeAutomatic) target = wanted;
    }
    setPreferredDisplayMode(target);
}

std::vector<Ref<UIViewController>> UISplitViewController::shownControllers() const {
    if (columns_.empty()) return {};
    // back() is the secondary of two columns or the sole controller, so a lone primary stays
    // visible even in the hidden mode.
    if (isCollapsed() || shownMode_ == UISplitViewControllerDisplayModePrimaryHidden || columns_.size() == 1)
        return {columns_.back()};
    return columns_;
}

void UISplitViewController::loadView() {
    UIViewController::loadView();
    view()->setClipsToBounds(YES);
    // Made here but added only by viewWillLayoutSubviews, once two columns are showing.
    separator_ = UIView::alloc()->initWithFrame(CGRectZero);
    separator_->setBackgroundColor(UIColor::colorWithWhite_alpha(0, 0.25));
}

void UISplitViewController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    // Columns set before the view was loaded are not in the hierarchy yet, since arrange returned
    // early then.
    arrange();
}

// Puts the shown columns' views in and takes the others out, with the appearance calls while shown.
void UISplitViewController::arrange() {
    if (!isViewLoaded()) return;
    Ref<UISplitViewController> keep(this);
    UIView *root = view();
    std::vector<Ref<UIViewController>> want = shownControllers();
    const bool shown = isAppeared();
    bool changed = false;
    for (const Ref<UIViewController> &c : columns_) {
        const bool wanted = std::find(want.begin(), want.end(), c) != want.end();
        // The superview is the record of what is in place, so a repeated call with nothing to do
        // changes nothing.
        UIView *v = c->view();
        changed = changed || wanted != (v->superview() == root);
        if (wanted && v->superview() != root) {
            if (shown) c->beginAppearanceTransition_animated(YES, NO);
            root->addSubview(v);
            if (shown) c->endAppearanceTransition();
        } else if (!wanted && v->superview() == root) {
            if (shown) c->beginAppearanceTransition_animated(NO, NO);
            v->removeFromSuperview();
            if (shown) c->endAppearanceTransition();
        }
    }
    // viewWillLayoutSubviews calls this on every pass, so an unconditional request would ask for
    // another pass each time.
    if (changed) root->setNeedsLayout();
}

void UISplitViewController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    // A change of width may collapse or expand the columns.
    arrange();
    UIView *root = view();
    const CGRect b = root->bounds();
    std::vector<Ref<UIViewController>> want = shownControllers();
    if (want.size() == 2) {
        // At a width of 1024 with a primary of 320, the separator takes 320 to 321 and the
        // secondary starts at 321 with 703 left.
        const CGFloat w = primaryColumnWidth();
        want[0]->view()->setFrame(CGRect{b.origin, {w, b.size.height}});
        want[1]->view()->setFrame(
            CGRect{{b.origin.x + w + 1, b.origin.y}, {b.size.width - w - 1, b.size.height}});
        separator_->setFrame(CGRect{{b.origin.x + w, b.origin.y}, {1, b.size.height}});
        if (separator_->superview() != root) root->addSubview(separator_);
    } else {
        // A lone controller fills the bounds, so a separator left from two columns has to go.
        if (!want.empty()) want[0]->view()->setFrame(b);
        separator_->removeFromSuperview();
    }
}

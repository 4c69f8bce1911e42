/*
 * Presents a row of project windows as a split view: the first window is the root of a master
 * navigation controller, and one of the others stands in a detail navigation controller.
 * setWindows lays out the columns, and later opens, selections and row taps come together in
 * openController_closure, which swaps the detail window and shows the column. The container is the
 * delegate of both navigation controllers and of itself as a split view, so the display mode
 * button and the chosen row are put on a window as it appears. The configured windows, the chosen
 * row and the mode button flag are the state these paths share. Settings without accessors of
 * their own go through the two undefined-key methods at the end.
 */
#include "app/PAVOSplitViewController.h"

#include "app/PAVOApplication.h"
#include "bridge/PAVOPropertyHelper.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "kit/UIColor_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIToolbar.h"
#include "project/MKProject.h"

#include <algorithm>

PAVO_OBJC_REGISTER(PAVOSplitViewController)

void PAVOSplitViewController::registerClass(pavo::objc::ClassBuilder<PAVOSplitViewController> &b) {
    using C = PAVOSplitViewController;
    // Members listed with key() have no property here; they are read and written through
    // valueForUndefinedKey and setValue_forUndefinedKey. A name added to the list needs a branch
    // in both, or it falls through to the shared property helper. The second argument is the
    // Objective-C type encoding: d is a double, B a bool, @ an object.
    auto key = [](const char *name, const char *encoding) {
        return pavo::objc::ExposedMember::key(name, encoding);
    };
    b.method("init", &C::init).classMethod("defaultProperties", &C::defaultProperties);
    registerGeometry(b);
    registerOpenMembers(b);
    registerStatusBar(b);
    b.property("windows", &C::windows, &C::setWindows)
        .method("openDetailWindowAtIndex:", &C::openDetailWindowAtIndex)
        .readonlyProperty("defaultMasterNavigationController", &C::defaultMasterNavigationController)
        .readonlyProperty("defaultDetailNavigationController", &C::defaultDetailNavigationController)
        .readonlyProperty("toolbar", &C::toolbar)
        .method("addBarButtonItem:inBar:", &C::addBarButtonItem_inBar)
        .method("removeBarButtonItem:fromBar:", &C::removeBarButtonItem_fromBar)
        .property("dataSet", &C::dataSet, &C::setDataSet)
        .method("navigationController:willShowViewController:animated:",
                &C::navigationController_willShowViewController_animated)
        .method("targetDisplayModeForActionInSplitViewController:",
                &C::targetDisplayModeForActionInSplitViewController)
        .method("splitViewController:separateSecondaryViewControllerFromPrimaryViewController:",
                &C::splitViewController_separateSecondaryViewControllerFromPrimaryViewController)
        .method("splitViewController:willChangeToDisplayMode:",
                &C::splitViewController_willChangeToDisplayMode)
        .method("splitViewController:showDetailViewController:sender:",
                &C::splitViewController_showDetailViewController_sender)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVONavigationProtocol>()
        .exposed("", {"frame",
                      "bounds",
                      "center",
                      "open:",
                      "openIn:closure:",
                      "openController:closure:",
                      "selectedViewController",
                      "windows",
                      "openDetailWindowAtIndex:",
                      "defaultMasterNavigationController",
                      "defaultDetailNavigationController",
                      "toolbar",
                      "addBarButtonItem:inBar:",
                      "removeBarButtonItem:fromBar:",
                      "dataSet",
                      "statusBarVisibility",
                      "statusBarStyle",
                      "statusBarManagedByWindows",
                      "runtimeInstance",
                      key("primaryWidthPercentage", "d"),
                      key("minimumPrimaryWidth", "d"),
                      key("maximumPrimaryWidth", "d"),
                      key("showsDisplayModeButtonItem", "B"),
                      key("titleTextAttributes", "@\"NSDictionary\""),
                      key("fakeTintColorValue", "@"),
                      key("barTintColorValue", "@")});
}

// The container is its own split view delegate, and without that the splitViewController_ methods
// below would not be called. The modal style is set by a qualified call, which runs the
// UIViewController setter itself and bypasses any override of it.
Ref<NSObject> PAVOSplitViewController::init() {
    UIViewController::init();
    setDelegate(this);
    UIViewController::setModalPresentationStyle(UIModalPresentationFullScreen);
    return Ref<NSObject>(this);
}

// The result nests three levels: the title dictionary holds a string and an array of runs, and the
// single run holds the font. The bold 17 font must stay the same as the one
// setValue_forUndefinedKey compares with, or a title left at its defaults would be taken for a
// customised one.
Ref<NSMutableDictionary> PAVOSplitViewController::defaultProperties() {
    Ref<NSMutableDictionary> run = NSMutableDictionary::dictionary();
    run->setObject_forKey(UIFont_PAVOKit::humanReadableFontString(UIFont::boldSystemFontOfSize(17)),
                          "PAVOAttributedStringFont"_ns);
    Ref<NSMutableDictionary> title = NSMutableDictionary::dictionary();
    title->setObject_forKey("Title"_ns, "PAVOAttributedStringString"_ns);
    title->setObject_forKey(NSArray::arrayWithObjects({run.get()}), "PAVOAttributedStringAttributes"_ns);
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(title, "titleTextAttributes"_ns);
    return d;
}

// Made on first request and the same object from then on. Being its delegate brings
// navigationController_willShowViewController_animated here, which tells the two controllers apart
// by pointer.
Ref<UINavigationController> PAVOSplitViewController::defaultMasterNavigationController() {
    if (!master_) {
        master_ = UINavigationController::alloc();
        master_->init();
        master_->setDelegate(this);
    }
    return master_;
}

// Until something asks for it detail_ stays null, which is why methods that only look at the
// detail column test detail_ first instead of calling this and creating it.
Ref<UINavigationController> PAVOSplitViewController::defaultDetailNavigationController() {
    if (!detail_) {
        detail_ = UINavigationController::alloc();
        detail_->init();
        detail_->setDelegate(this);
    }
    return detail_;
}

// A fresh array of the windows as configured, not of what is on screen: a window opened by
// openController_closure without being configured is not in it.
Ref<NSArray> PAVOSplitViewController::windows() const {
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(configured_.begin(), configured_.end()));
}

// Replaces the configured windows and rebuilds the columns. Entries that are not view controllers
// are skipped; the container itself and navigation controllers are refused with an exception,
// since the windows get their navigation controllers here. With windows A, B and C, A becomes the
// master's root, B the detail's root, and C is only remembered until openDetailWindowAtIndex or
// another open asks for it.
void PAVOSplitViewController::setWindows(NSArray *windows) {
    configured_.clear();
    for (NSUInteger i = 0; windows && i < windows->count(); ++i)
        if (auto *c = dynamic_cast<UIViewController *>(windows->objectAtIndex(i))) {
            if (c == this || dynamic_cast<UINavigationController *>(c))
                throw NSException(NSInvalidArgumentException, "A split container's windows are windows");
            configured_.emplace_back(c);
        }
    Ref<UINavigationController> master = defaultMasterNavigationController(),
                                detail = defaultDetailNavigationController();
    master->setViewControllers(configured_.empty() ? NSArray::array().get()
                                                   : NSArray::arrayWithObjects({configured_[0].get()}).get());
    // With fewer than two windows the detail stack is emptied as well as left out of the columns,
    // so a window from an earlier configuration does not stay in it.
    if (configured_.size() < 2) {
        detail->setViewControllers(NSArray::array());
    } else {
        placeModeButton(configured_[1]);
        detail->setViewControllers(NSArray::arrayWithObjects({configured_[1].get()}));
    }
    // The split view is given the navigation controllers, never the bare windows: no column for no
    // windows, the master alone for one, both for two or more.
    if (configured_.empty())
        setViewControllers(NSArray::array());
    else if (configured_.size() == 1)
        setViewControllers(NSArray::arrayWithObjects({master.get()}));
    else
        setViewControllers(NSArray::arrayWithObjects({master.get(), detail.get()}));
}

// Searches depth first for the window below the given controller: through a navigation stack, a
// split view's columns, and whatever the controller presents. The controller itself is not
// compared, only what it holds. A column that is not a view controller becomes a null candidate,
// which the first line of the recursive call turns into false.
bool PAVOSplitViewController::holds(UIViewController *in, UIViewController *window) {
    if (!in) return false;
    std::vector<Ref<UIViewController>> candidates;
    if (auto *nav = dynamic_cast<UINavigationController *>(in))
        candidates = nav->stack();
    else if (auto *split = dynamic_cast<UISplitViewController *>(in)) {
        Ref<NSArray> list = split->viewControllers();
        for (NSUInteger i = 0; list && i < list->count(); ++i)
            candidates.emplace_back(dynamic_cast<UIViewController *>(list->objectAtIndex(i)));
    }
    if (Ref<UIViewController> p = in->presentedViewController()) candidates.push_back(p);
    for (const Ref<UIViewController> &c : candidates)
        if (c.get() == window || holds(c, window)) return true;
    return false;
}

// The one way in for showing a window. The outcome depends on where the window is: the first
// configured window brings the master back to its root, a window already held somewhere is left
// where it is, and any other replaces the whole detail stack.
void PAVOSplitViewController::openController_closure(UIViewController *window, brindle_closure_t *closure) {
    if (window == this) throw NSException(NSInvalidArgumentException, "A split container cannot open itself");
    if (state_.waiting()) {
        // The open is put off while the state is waiting and then runs through this same method
        // again. Weak references keep the pending call from extending the life of the container or
        // the window; if either has gone by then, nothing is opened.
        Weak<PAVOSplitViewController> self(this);
        Weak<UIViewController> other(window);
        state_.defer(closure, [self, other](brindle_closure_t *c) {
            Ref<PAVOSplitViewController> s = self.lock();
            Ref<UIViewController> w = other.lock();
            if (s && w) s->openController_closure(w, c);
        });
        return;
    }
    // Done before the early returns below, so a window that is already showing still receives the
    // closure of this open.
    if (window && window->respondsToSelector(SEL("setOpenClosure:")))
        pavo::objc::send(window, SEL("setOpenClosure:"), bridge_closure_or_null(closure));
    if (!window) return;
    Ref<UINavigationController> master = defaultMasterNavigationController(),
                                detail = defaultDetailNavigationController();
    // This test has to come before holds(): the first window normally sits in the master's stack,
    // so holds() would find it and return without popping to it. Afterwards the master is the only
    // column.
    if (!configured_.empty() && configured_[0].get() == window) {
        master->popToRootViewControllerAnimated(NO);
        setViewControllers(NSArray::arrayWithObjects({master.get()}));
        return;
    }
    if (holds(this, window)) return;
    // When collapsed, the detail controller lies on top of the primary's stack. Popping takes it
    // off, so that it can be shown again below with its new window.
    if (UINavigationController *collapsed = collapsedPrimary())
        collapsed->popToRootViewControllerAnimated(NO);
    detail->setViewControllers(NSArray::arrayWithObjects({window}));
    showDetailViewController_sender(detail, this);
    // The button and the row follow once the window is in the detail column. The row does nothing
    // unless openDetailWindowAtIndex has chosen one.
    placeModeButton(window);
    applyRow(window);
}

// Looks at the last column and returns its last child, which for a navigation controller is the
// top of its stack. A column without children is returned itself, and null comes back when there
// are no columns.
Ref<UIViewController> PAVOSplitViewController::selectedViewController() {
    Ref<NSArray> list = viewControllers();
    if (!list || !list->count()) return nullptr;
    auto *last = dynamic_cast<UIViewController *>(list->lastObject());
    if (last && !last->childList().empty()) return last->childList().back();
    return Ref<UIViewController>(last);
}

// Returns the first column's navigation controller if the detail controller is on top of its
// stack, which is how a collapsed split view is recognised here. In every other case, including a
// detail controller not yet made, it returns null.
UINavigationController *PAVOSplitViewController::collapsedPrimary() {
    Ref<NSArray> list = viewControllers();
    auto *first =
        list && list->count() ? dynamic_cast<UINavigationController *>(list->objectAtIndex(0)) : nullptr;
    return first && detail_ && first->topViewController().get() == detail_.get() ? first : nullptr;
}

// Selecting the first window only uncovers it: the master is popped when the detail controller
// covers it, and otherwise nothing changes, so the detail column stays. This differs from opening
// the same window, which leaves the master as the only column.
void PAVOSplitViewController::setSelectedViewController(UIViewController *controller) {
    if (!configured_.empty() && configured_[0].get() == controller) {
        Ref<UINavigationController> master = defaultMasterNavigationController();
        if (detail_ && master->topViewController().get() == detail_.get())
            master->popToRootViewControllerAnimated(YES);
        return;
    }
    openController_closure(controller, nullptr);
}

// The index counts detail choices, so what it means depends on the number of windows. With three
// windows, index 1 opens the third (1 + 1 = 2), and index 2 opens nothing because 3 is not below
// 3. With two windows the second serves every index and is told the row instead: index 4 shows it
// with row 4. With fewer than two, nothing opens.
void PAVOSplitViewController::openDetailWindowAtIndex(NSUInteger index) {
    // NSUInteger(-1) means no row. Clearing it first keeps a row chosen under a two-window setup
    // from being applied to windows opened by position.
    detailRow_ = NSUInteger(-1);
    if (configured_.size() >= 3) {
        if (index + 1 < configured_.size()) openController_closure(configured_[index + 1], nullptr);
    } else if (configured_.size() == 2) {
        detailRow_ = index;
        // The row is applied before opening because openController_closure returns early when the
        // window is already held, and its own applyRow would then not be reached.
        applyRow(configured_[1]);
        openController_closure(configured_[1], nullptr);
    }
}

// Brings the window's left bar items in line with the flag. With the flag on, items [A] become
// [button, A], and a button already there keeps its place, so repeated calls add no second one.
// With the flag off the button is filtered out and the rest keep their order. A changed flag
// reaches a window the next time this runs for it.
void PAVOSplitViewController::placeModeButton(UIViewController *window) {
    if (!window) return;
    Ref<UINavigationItem> item = window->navigationItem();
    Ref<UIBarButtonItem> button = displayModeButtonItem();
    Ref<NSMutableArray> left = NSMutableArray::array();
    Ref<NSArray> old = item->leftBarButtonItems();
    const bool has = old && old->containsObject(button);
    if (showsModeButton_ && !has) left->addObject(button);
    for (NSUInteger i = 0; old && i < old->count(); ++i)
        if (showsModeButton_ || old->objectAtIndex(i) != button.get()) left->addObject(old->objectAtIndex(i));
    item->setLeftBarButtonItems(left);
}

// Sends the chosen row to the window's direct subviews that are of the PAVOView class and answer
// setRowIndex:; deeper views are not visited. If no class of that name is registered, nothing is
// sent.
void PAVOSplitViewController::applyRow(UIViewController *window) {
    if (detailRow_ == NSUInteger(-1) || !window) return;
    Class containerView = pavo::objc::classNamed("PAVOView");
    // The loop walks a copy of the list, so it stays valid even if a view reacts to its new row by
    // adding or removing subviews.
    for (const Ref<UIView> &sub : std::vector<Ref<UIView>>(window->view()->subviewList()))
        if (containerView && sub->isKindOfClass(containerView) &&
            sub->respondsToSelector(SEL("setRowIndex:")))
            pavo::objc::send(sub.get(), SEL("setRowIndex:"), NSInteger(detailRow_));
}

// Covers windows that reach the detail stack by other ways, such as a push or a pop back. The
// master's windows are left alone, since the row describes the detail.
void PAVOSplitViewController::navigationController_willShowViewController_animated(
    UINavigationController *nav, UIViewController *controller, BOOL) {
    if (nav == detail_.get()) applyRow(controller);
}

// Refreshes the button on the top detail window, then runs the project's WillChangeToDisplayMode
// event with the new mode as its one argument. Without a runtime instance or a closure for that
// event it stops after the button.
void PAVOSplitViewController::splitViewController_willChangeToDisplayMode(UISplitViewController *,
                                                                          NSInteger mode) {
    if (detail_ && detail_->topViewController()) placeModeButton(detail_->topViewController());
    Ref<PAVORuntimeInstance> ri = state_.runtimeInstance();
    brindle_instance_t *self = ri ? ri->instance() : nullptr;
    brindle_closure_t *closure = self ? runtime_lookup_event(self, "WillChangeToDisplayMode") : nullptr;
    if (!closure) return;
    brindle_value_t arg = brindle_value_from_int(mode);
    runtime_run_closure(ri, this, closure, "WillChangeToDisplayMode", &arg, 1);
}

// Used for its moment only: the button is refreshed as the columns separate. Returning null leaves
// the choice of the secondary controller to the platform.
Ref<UIViewController>
PAVOSplitViewController::splitViewController_separateSecondaryViewControllerFromPrimaryViewController(
    UISplitViewController *, UIViewController *) {
    if (detail_ && detail_->topViewController()) placeModeButton(detail_->topViewController());
    return nullptr;
}

// Puts the mode button on the top window of a navigation controller about to be shown as detail.
// NO tells the platform that the showing was not handled here, so it goes on with its own.
BOOL PAVOSplitViewController::splitViewController_showDetailViewController_sender(
    UISplitViewController *, UIViewController *controller, NSObject *) {
    if (auto *nav = dynamic_cast<UINavigationController *>(controller))
        if (Ref<UIViewController> top = nav->topViewController()) placeModeButton(top);
    return NO;
}

// Finds the first UIToolbar among the direct subviews of the selected window, so the answer
// changes with the window on show.
Ref<UIView> PAVOSplitViewController::toolbar() {
    Ref<UIViewController> shown = selectedViewController();
    if (!shown) return nullptr;
    for (const Ref<UIView> &sub : shown->view()->subviewList())
        if (dynamic_cast<UIToolbar *>(sub.get())) return sub;
    return nullptr;
}

// Bar 0 is the container's own left items, 1 its right items, 2 the toolbar of the selected
// window. The first two are set to just this item, while the toolbar keeps its items and gets the
// new one at the end. Other numbers, or a window without a toolbar, change nothing.
void PAVOSplitViewController::addBarButtonItem_inBar(NSObject *item, NSInteger bar) {
    if (!item) return;
    if (bar == 0)
        navigationItem()->setLeftBarButtonItems(NSArray::arrayWithObjects({item}));
    else if (bar == 1)
        navigationItem()->setRightBarButtonItem(item);
    else if (bar == 2)
        if (auto *tb = dynamic_cast<UIToolbar *>(toolbar().get())) {
            Ref<NSMutableArray> items = NSMutableArray::array();
            if (tb->items()) items->addObjectsFromArray(tb->items());
            items->addObject(item);
            tb->setItems(items);
        }
}

void PAVOSplitViewController::removeBarButtonItem_fromBar(NSObject *item, NSInteger bar) {
    if (!item) return;
    // Matches by pointer, so an equal but separate item stays. A null list gives an empty array.
    auto without = [item](NSArray *list) {
        Ref<NSMutableArray> out = NSMutableArray::array();
        for (NSUInteger i = 0; list && i < list->count(); ++i)
            if (list->objectAtIndex(i) != item) out->addObject(list->objectAtIndex(i));
        return out;
    };
    if (bar == 0)
        navigationItem()->setLeftBarButtonItems(without(navigationItem()->leftBarButtonItems()));
    else if (bar == 1)
        navigationItem()->setRightBarButtonItems(without(navigationItem()->rightBarButtonItems()));
    else if (bar == 2)
        if (auto *tb = dynamic_cast<UIToolbar *>(toolbar().get())) tb->setItems(without(tb->items()));
}

// Made on first use from the application's project and this container's object ID. While the class
// or the project is not available it returns null and stores nothing, so a later call tries again.
Ref<NSObject> PAVOSplitViewController::dataSet() {
    if (!dataSet_) {
        Class cls = pavo::objc::classNamed("PAVONavigationDataSet");
        Ref<MKProject> project = PAVOApplication::shared() ? PAVOApplication::shared()->project() : nullptr;
        if (cls && cls->canAlloc() && project)
            if (Ref<NSObject> made = cls->alloc())
                dataSet_ = pavo::objc::send<Ref<NSObject>>(made.get(), SEL("initWithProject:objectID:"),
                                                           static_cast<NSObject *>(project.get()),
                                                           pavo::app::objectIDOf(this));
    }
    return dataSet_;
}

// Reads back what setValue_forUndefinedKey stored, in the project's units: a width fraction of
// 0.25 is reported as 25, and any negative width as -1. The two colours come back as the values
// given, not as the colours made from them.
Ref<NSObject> PAVOSplitViewController::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : "";
    auto width = [](CGFloat w) { return NSNumber::numberWithDouble(w < 0 ? -1 : w); };
    if (k == "primaryWidthPercentage")
        return NSNumber::numberWithDouble(
            preferredPrimaryColumnWidthFraction() < 0 ? -1 : preferredPrimaryColumnWidthFraction() * 100);
    if (k == "minimumPrimaryWidth") return width(minimumPrimaryColumnWidth());
    if (k == "maximumPrimaryWidth") return width(maximumPrimaryColumnWidth());
    if (k == "showsDisplayModeButtonItem") return NSNumber::numberWithBool(showsModeButton_);
    if (k == "fakeTintColorValue") return tint_;
    if (k == "barTintColorValue") return barTint_;
    if (k == "supportedInterfaceOrientations")
        return NSNumber::numberWithUnsignedLongLong(state_.orientations);
    // The master's bar can answer for both, because the setter gives the two bars the same
    // attributes.
    if (k == "titleTextAttributes") {
        Ref<NSDictionary> a = defaultMasterNavigationController()->navigationBar()->titleTextAttributes();
        return NSAttributedString_PAVOKit::PAVOAttributedStringDictionary(
            a ? a.get() : NSDictionary::dictionary().get());
    }
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOSplitViewController::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : "";
    auto *number = dynamic_cast<NSNumber *>(value);
    // A value that is not a number counts as -1, so null takes the same path as a negative width
    // and the setting goes back to -1. For the percentage, 25 is stored as the fraction 0.25.
    const double n = number ? number->doubleValue() : -1;
    // Applies a change to both navigation bars, creating the navigation controllers when needed,
    // so a key set before the windows is already in place when they arrive.
    auto bars = [this](auto apply) {
        apply(defaultMasterNavigationController()->navigationBar());
        apply(defaultDetailNavigationController()->navigationBar());
    };
    if (k == "primaryWidthPercentage")
        setPreferredPrimaryColumnWidthFraction(n < 0 ? -1 : n / 100);
    else if (k == "minimumPrimaryWidth")
        setMinimumPrimaryColumnWidth(n < 0 ? -1 : n);
    else if (k == "maximumPrimaryWidth")
        setMaximumPrimaryColumnWidth(n < 0 ? -1 : n);
    else if (k == "showsDisplayModeButtonItem")
        showsModeButton_ = number && number->boolValue();
    else if (k == "fakeTintColorValue") {
        // The raw value is kept for reading back; only the bars receive the converted colour.
        tint_ = value;
        Ref<UIColor> c = UIColor_PAVOKit::colorWithValue_runtime(value, nullptr);
        bars([&](UINavigationBar *b) { b->setTintColor(c); });
    } else if (k == "barTintColorValue") {
        barTint_ = value;
        Ref<UIColor> c = UIColor_PAVOKit::colorWithValue_runtime(value, nullptr);
        bars([&](UINavigationBar *b) { b->setBarTintColor(c); });
    } else if (k == "titleTextAttributes") {
        auto *d = dynamic_cast<NSDictionary *>(value);
        // A value of another type is ignored, but null goes on and counts as plain, which clears
        // the attributes.
        if (value && !d) return;
        Ref<NSString> font;
        if (d)
            if (auto *runs = dynamic_cast<NSArray *>(d->objectForKey("PAVOAttributedStringAttributes"_ns));
                runs && runs->count())
                if (auto *first = dynamic_cast<NSDictionary *>(runs->objectAtIndex(0)))
                    font = Ref<NSString>(
                        dynamic_cast<NSString *>(first->objectForKey("PAVOAttributedStringFont"_ns)));
        // Only the font decides: the default bold 17 is the platform's own title.
        const bool plain =
            !d || (font &&
                   font->isEqual(UIFont_PAVOKit::humanReadableFontString(UIFont::boldSystemFontOfSize(17))));
        // Null attributes leave the bars with their own title style. A dictionary whose first run
        // names no font does not count as plain, so it is converted like a customised one.
        Ref<NSDictionary> a =
            plain ? nullptr
                  : NSAttributedString_PAVOKit::iOSAttributedStringDictionaryWithRuntime(d, nullptr);
        bars([&](UINavigationBar *b) { b->setTitleTextAttributes(a); });
    } else if (k == "supportedInterfaceOrientations") {
        state_.orientations = number ? NSUInteger(number->unsignedLongLongValue()) : 0;
    } else {
        PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
    }
}

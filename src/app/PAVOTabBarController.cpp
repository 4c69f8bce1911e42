/*
 * Runs a tab bar whose tabs are windows, and keeps selection, titles and script access in step. An
 * open request first waits in state_ until the container's content is ready, then hands its
 * closure to the window, adds the window as a tab if needed and selects it. The selection setters
 * end in selectionChanged(), which tells observers and lets titles_ copy from the selected window.
 * Settings without a registered property come through the two undefined-key methods, which
 * translate project values into calls on the platform's bar and leave unknown keys to the shared
 * property helper.
 */
#include "app/PAVOTabBarController.h"

#include "bridge/PAVOPropertyHelper.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "project/UIImage_MKProject.h"

#include <algorithm>

PAVO_OBJC_REGISTER(PAVOTabBarController)

void PAVOTabBarController::registerClass(pavo::objc::ClassBuilder<PAVOTabBarController> &b) {
    using C = PAVOTabBarController;
    b.method("init", &C::init);
    registerGeometry(b);
    registerOpenMembers(b);
    b.property("windows", &C::windows, &C::setWindows)
        .method("showViewController:sender:", &C::showViewController_sender)
        .method("tabBarController:didSelectViewController:", &C::tabBarController_didSelectViewController)
        .property("tabBarTranslucent", &C::tabBarTranslucent, &C::setTabBarTranslucent)
        .property("fakeTintColor", &C::fakeTintColor, &C::setFakeTintColor)
        .method("imageWithObjectID:", &C::imageWithObjectID);
    registerStatusBar(b);
    // Members made with key() have no method behind them here: their name and type encoding are
    // declared, and reads and writes go through the undefined-key methods below.
    auto key = [](const char *name, const char *encoding) {
        return pavo::objc::ExposedMember::key(name, encoding);
    };
    b.protocol<PAVORuntimeInstanceProtocol>().protocol<PAVONavigationProtocol>().exposed(
        "", {"frame",
             "bounds",
             "center",
             "open:",
             "openIn:closure:",
             "openController:closure:",
             "selectedViewController",
             "selectedIndex",
             "windows",
             "showViewController:sender:",
             "tabBarTranslucent",
             "fakeTintColor",
             "imageWithObjectID:",
             "statusBarVisibility",
             "statusBarStyle",
             "statusBarManagedByWindows",
             "runtimeInstance",
             key("barStyle", "q"),
             key("translucent", "B"),
             key("fakeTintColorValue", "@"),
             key("tintColorValue", "@"),
             key("unselectedItemTintColorValue", "@"),
             key("barTintColorValue", "@"),
             key("backgroundImageObjectID", "@"),
             key("shadowImageObjectID", "@"),
             key("selectionIndicatorImageObjectID", "@"),
             key("tabBarItemPositioning", "q"),
             key("tabBarItemSpacing", "d"),
             key("tabBarItemWidth", "d"),
             key("selectedItemObjectID", "I"),
             key("inheritsTitle", "B"),
             key("customTitle", "@\"NSString\""),
             key("inheritsNavItemPrompt", "B"),
             key("customNavItemPrompt", "@\"NSString\"")});
}

Ref<NSObject> PAVOTabBarController::init() {
    UIViewController::init();
    UIViewController::setModalPresentationStyle(UIModalPresentationFullScreen);
    // The container is its own delegate, so a tab chosen by the user comes back through
    // tabBarController_didSelectViewController.
    setDelegate(this);
    return Ref<NSObject>(this);
}

void PAVOTabBarController::openController_closure(UIViewController *controller, brindle_closure_t *closure) {
    if (!controller) return;
    // A window shown elsewhere is refused now, not when the content is built.
    if (controller == this || dynamic_cast<PAVOTabBarController *>(controller) ||
        (controller->parentViewController() && controller->parentViewController().get() != this))
        throw NSException(NSInvalidArgumentException,
                          "The window to open is already shown in another container");
    // Selecting a window can run script code through its appearance calls, so the container holds
    // itself until the method returns.
    Ref<PAVOTabBarController> keep(this);
    // The queued request holds both windows weakly, so waiting keeps neither alive, and it is
    // dropped if either is gone when the queue runs. The closure itself is handed to state_, which
    // passes it back as c.
    if (state_.waiting()) {
        Weak<PAVOTabBarController> self(this);
        Weak<UIViewController> other(controller);
        state_.defer(closure, [self, other](brindle_closure_t *c) {
            Ref<PAVOTabBarController> s = self.lock();
            Ref<UIViewController> w = other.lock();
            if (s && w) s->openController_closure(w, c);
        });
        return;
    }
    // The closure must be in the window before it is selected, because PAVOWindowController runs
    // its stored closure in viewWillAppear. A null closure is passed on too and clears one left
    // from an earlier open.
    if (controller->respondsToSelector(SEL("setOpenClosure:")))
        pavo::objc::send(controller, SEL("setOpenClosure:"), bridge_closure_or_null(closure));
    Ref<NSArray> tabs = viewControllers();
    // The window has to be in the tab list before the last line, since setSelectedViewController
    // ignores a window that is not a tab. The base setter is called directly because the override
    // would also move the selection to the tab named by selectedItemObjectID_.
    if (!tabs || !tabs->containsObject(controller)) {
        Ref<NSMutableArray> list = NSMutableArray::array();
        if (tabs) list->addObjectsFromArray(tabs);
        list->addObject(controller);
        UITabBarController::setViewControllers_animated(list, NO);
    }
    setSelectedViewController(controller);
}

// Runs after the base class has changed the selection, so an observer that reads the index during
// either notice already gets the new one.
void PAVOTabBarController::selectionChanged() {
    willChange("selectedIndex");
    didChange("selectedIndex");
    titles_.follow(UITabBarController::selectedViewController(), navigationItem());
}

void PAVOTabBarController::setSelectedIndex(NSUInteger index) {
    Ref<NSArray> tabs = viewControllers();
    // An index past the end, or a missing tab list, skips the building step and goes to the base
    // class unchanged.
    if (tabs && index < tabs->count()) {
        Ref<PAVORuntimeInstance> ri = runtime_instance_of(tabs->objectAtIndex(index));
        // Content is built before the base setter shows the tab, so the window does not appear
        // empty; a container already initialized is not built twice.
        if (ri && !ri->containerInited()) ri->initContainer(tabs->objectAtIndex(index));
    }
    UITabBarController::setSelectedIndex(index);
    selectionChanged();
}

void PAVOTabBarController::setSelectedViewController(UIViewController *controller) {
    Ref<NSArray> tabs = viewControllers();
    // No window is passed on; a window is taken only when it is a tab or the "more" list.
    if (controller && !(tabs && tabs->containsObject(controller)) &&
        controller != moreNavigationController().get())
        return;
    UITabBarController::setSelectedViewController(controller);
    selectionChanged();
}

void PAVOTabBarController::setViewControllers_animated(NSArray *controllers, BOOL animated) {
    // Read before the base class replaces the list, as the fallback when no tab carries the wanted
    // ID.
    NSUInteger index = selectedIndex();
    // The loop does not stop at a match, so the last one wins: with tabs of IDs 5, 7 and 7 and a
    // wanted ID of 7, index ends as 2. The value 0xFFFFFFFF means that no tab is wanted, so it
    // matches nothing.
    for (NSUInteger i = 0; controllers && i < controllers->count(); ++i)
        if (pavo::app::objectIDOf(controllers->objectAtIndex(i)) == selectedItemObjectID_ &&
            selectedItemObjectID_ != 0xFFFFFFFF)
            index = i;
    UITabBarController::setViewControllers_animated(controllers, animated);
    // Going through the override builds the chosen window's content and reports the selection,
    // even when the index is the same as before.
    if (index != NSUInteger(NSNotFound)) setSelectedIndex(index);
}

// The platform has already switched tabs when it calls this, so only the notices for
// "selectedIndex" are left to send.
void PAVOTabBarController::tabBarController_didSelectViewController(UITabBarController *,
                                                                    UIViewController *) {
    willChange("selectedIndex");
    didChange("selectedIndex");
}

void PAVOTabBarController::setFakeTintColor(NSObject *value) {
    // The value is kept as it was given, for the getter to return, while the bar receives the
    // colour made from it.
    fakeTintColor_ = value;
    tabBar()->setTintColor(UIColor_PAVOKit::colorWithValue_runtime(value, nullptr));
}

Ref<UIImage> PAVOTabBarController::imageWithObjectID(NSObject *number) {
    return UIImage_MKProject::imageWithNumberID_runtime(number, nullptr);
}

// ---- keys of the project and scripts ----

Ref<NSObject> PAVOTabBarController::valueForUndefinedKey(NSString *key) {
    // A null key becomes an empty string, which matches no name below and so ends at the helper.
    const std::string k = key ? key->utf8() : "";
    UITabBar *bar = tabBar();
    // A colour that is not set reads as null instead of a hex string.
    auto hex = [](UIColor *c) { return c ? Ref<NSObject>(UIColor_PAVOKit::hexString(c, YES)) : nullptr; };
    if (k == "tintColorValue") return hex(bar->tintColor());
    if (k == "barTintColorValue") return hex(bar->barTintColor());
    if (k == "barStyle") return NSNumber::numberWithInteger(bar->barStyle());
    if (k == "inheritsTitle") return NSNumber::numberWithBool(titles_.inheritsTitle);
    if (k == "inheritsNavItemPrompt") return NSNumber::numberWithBool(titles_.inheritsPrompt);
    if (k == "translucent") return NSNumber::numberWithBool(bar->isTranslucent());
    if (k == "supportedInterfaceOrientations")
        return NSNumber::numberWithUnsignedLongLong(state_.orientations);
    if (k == "selectedItemObjectID") return NSNumber::numberWithUnsignedInt(selectedItemObjectID_);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOTabBarController::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : "";
    UITabBar *bar = tabBar();
    // Null for anything but a number, and each numeric branch then has its own fallback: the text
    // "1" sent to "barStyle" sets style 0, and sent to "translucent" sets NO.
    auto *number = dynamic_cast<NSNumber *>(value);
    // The two converters are lambdas so that a colour or image is made only in the branch that
    // uses it.
    auto color = [&] { return UIColor_PAVOKit::colorWithValue_runtime(value, nullptr); };
    auto image = [&] { return UIImage_MKProject::imageWithNumberID_runtime(value, nullptr); };
    if (k == "barStyle")
        bar->setBarStyle(number ? number->integerValue() : 0);
    else if (k == "translucent")
        bar->setTranslucent(number && number->boolValue());
    else if (k == "fakeTintColorValue")
        setFakeTintColor(value);
    else if (k == "unselectedItemTintColorValue")
        bar->setUnselectedItemTintColor(color());
    else if (k == "barTintColorValue")
        bar->setBarTintColor(color());
    else if (k == "backgroundImageObjectID")
        bar->setBackgroundImage(image());
    else if (k == "shadowImageObjectID")
        bar->setShadowImage(image());
    else if (k == "selectionIndicatorImageObjectID")
        bar->setSelectionIndicatorImage(image());
    else if (k == "tabBarItemPositioning")
        bar->setItemPositioning(number ? number->integerValue() : 0);
    else if (k == "tabBarItemSpacing")
        bar->setItemSpacing(number ? number->floatValue() : 0);
    else if (k == "tabBarItemWidth")
        bar->setItemWidth(number ? number->floatValue() : 0);
    else if (k == "selectedItemObjectID")
        selectedItemObjectID_ = number ? number->unsignedIntValue() : 0xFFFFFFFF;
    else if (k == "inheritsTitle" || k == "inheritsNavItemPrompt") {
        (k == "inheritsTitle" ? titles_.inheritsTitle : titles_.inheritsPrompt) =
            number && number->boolValue();
        // applyCustom comes after follow, so what it writes to the navigation item is not
        // overwritten by the selected window's texts.
        titles_.follow(UITabBarController::selectedViewController(), navigationItem());
        titles_.applyCustom(navigationItem());
    } else if (k == "customTitle" || k == "customNavItemPrompt") {
        // Null is not text either, so it cannot clear a custom title or prompt set earlier.
        auto *text = dynamic_cast<NSString *>(value);
        // Anything but text is ignored, and asks for no redraw.
        if (!text) return;
        (k == "customTitle" ? titles_.customTitle : titles_.customPrompt) = text;
        titles_.applyCustom(navigationItem());
    } else if (k == "supportedInterfaceOrientations") {
        NSUInteger mask = number ? NSUInteger(number->unsignedLongLongValue()) : 0;
        // A mask of 0 would permit no orientation, so a zero or a value that is not a number is
        // stored as 2.
        state_.orientations = mask ? mask : 2;
    } else {
        PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
    }
    bar->setNeedsDisplay();
}

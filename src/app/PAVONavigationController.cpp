/*
 * Shows windows on a navigation stack and lets scripts and project data set the look of its bar.
 * An open arrives as a push: it waits in the shared container state until the content is built,
 * then gives its closure to the window and pushes it, or pops back to it if it is already on the
 * stack. Properties without an accessor of their own come through the two undefined-key methods,
 * which translate between project values and bar settings and pass unknown keys to the property
 * helper. The bar itself holds most of these settings, so reads ask it again.
 */
#include "app/PAVONavigationController.h"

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
#include "platform/uikit/UINavigationBar.h"
#include "project/MKProject.h"
#include "project/MKProjectLayout.h"
#include "project/UIImage_MKProject.h"

PAVO_OBJC_REGISTER(PAVONavigationController)

void PAVONavigationController::registerClass(pavo::objc::ClassBuilder<PAVONavigationController> &b) {
    using C = PAVONavigationController;
    using pavo::objc::ExposedMember;
    // These names are keys rather than registered accessors, so reading or writing one ends in
    // valueForUndefinedKey or setValue_forUndefinedKey. A new key needs its branch there, or it
    // falls through to the property helper.
    auto key = [](const char *name, const char *encoding) { return ExposedMember::key(name, encoding); };
    b.method("init", &C::init)
        .classMethod("defaultProperties", &C::defaultProperties)
        .property("objectID", &C::objectID, &C::setObjectID);
    registerGeometry(b);
    registerOpenMembers(b);
    b.method("pushViewController:animated:closure:", &C::pushViewController_animated_closure)
        .method("pop", &C::pop)
        .property("fakeTintColor", &C::fakeTintColor, &C::setFakeTintColor)
        .property("navigationBarHiddenDefault", &C::navigationBarHiddenDefault,
                  &C::setNavigationBarHiddenDefault)
        .property("navigationBarTranslucent", &C::navigationBarTranslucent, &C::setNavigationBarTranslucent)
        .property("navigationBarTintColor", &C::navigationBarTintColor, &C::setNavigationBarTintColor)
        .property("preloadAllWindows", &C::preloadAllWindows, &C::setPreloadAllWindows)
        .method("imageWithObjectNumberID:", &C::imageWithObjectNumberID);
    registerStatusBar(b);
    b.readonlyProperty("childViewControllerForStatusBarHidden", &C::childViewControllerForStatusBarHidden)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVONavigationProtocol>()
        .exposed("", {"objectID",
                      "frame",
                      "bounds",
                      "center",
                      "open:",
                      "openIn:closure:",
                      "openController:closure:",
                      "selectedViewController",
                      "pop",
                      "pushViewController:animated:closure:",
                      "fakeTintColor",
                      "navigationBarHiddenDefault",
                      "navigationBarTranslucent",
                      "navigationBarTintColor",
                      "imageWithObjectNumberID:",
                      "statusBarVisibility",
                      "statusBarStyle",
                      "statusBarManagedByWindows",
                      "preloadAllWindows",
                      "runtimeInstance",
                      key("barStyle", "q"),
                      key("translucent", "B"),
                      key("barTintColorValue", "@"),
                      key("useBarColorForLargeTitle", "B"),
                      key("shadowImageObjectID", "@"),
                      key("fakeTintColorValue", "@"),
                      key("defaultImage", "@"),
                      key("landscapeImage", "@"),
                      key("titleTextAttributes", "@\"NSDictionary\""),
                      key("largeTitleTextAttributes", "@\"NSDictionary\""),
                      key("prefersLargeTitles", "B")});
}

void PAVONavigationController::setNavigationBarTintColor(UIColor *color) {
    Ref<UINavigationBar> bar = navigationBar();
    bar->setBarTintColor(color);
    // The appearance object carries its own colour and title attributes, so the bar's current ones
    // are copied in; without that, the title fonts and colours set earlier would be missing from
    // it. Compact and scroll-edge states share this look only while useBarColorForLargeTitle_ is
    // set, and null leaves them to the platform's fallback.
    Ref<UINavigationBarAppearance> look = UINavigationBarAppearance::alloc();
    look->init();
    look->setBackgroundColor(bar->barTintColor());
    look->setTitleTextAttributes(bar->titleTextAttributes());
    look->setLargeTitleTextAttributes(bar->largeTitleTextAttributes());
    bar->setStandardAppearance(look);
    bar->setCompactAppearance(useBarColorForLargeTitle_ ? look.get() : nullptr);
    bar->setScrollEdgeAppearance(useBarColorForLargeTitle_ ? look.get() : nullptr);
}

Ref<NSObject> PAVONavigationController::init() {
    UIViewController::init();
    // openIn may present this container, and the platform's own default style can be a sheet that
    // leaves the presenter partly visible.
    UIViewController::setModalPresentationStyle(UIModalPresentationFullScreen);
    // Its own delegate; the will-show and did-show calls do nothing.
    setDelegate(nullptr);
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVONavigationController::defaultProperties() {
    // Builds one title value in project form: a sample string plus a list holding a single run
    // with the bold system font. The sizes 17 and 34 must match those in setTitleAttributes, which
    // compares against the same font strings.
    auto attributes = [](CGFloat size) {
        Ref<NSMutableDictionary> run = NSMutableDictionary::dictionary();
        run->setObject_forKey(UIFont_PAVOKit::humanReadableFontString(UIFont::boldSystemFontOfSize(size)),
                              "PAVOAttributedStringFont"_ns);
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey("Title"_ns, "PAVOAttributedStringString"_ns);
        d->setObject_forKey(NSArray::arrayWithObjects({run.get()}), "PAVOAttributedStringAttributes"_ns);
        return d;
    };
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(attributes(17), "titleTextAttributes"_ns);
    d->setObject_forKey(attributes(34), "largeTitleTextAttributes"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "prefersLargeTitles"_ns);
    return d;
}

void PAVONavigationController::setObjectID(uint32_t objectID) {
    // The ID is stored in any case; the title changes only when the application, its project, the
    // layout and a logical name for this ID are all there.
    objectID_ = objectID;
    Ref<MKProject> project = PAVOApplication::shared() ? PAVOApplication::shared()->project() : nullptr;
    if (project && project->layout())
        if (Ref<NSString> name = project->layout()->logicalName(objectID)) setTitle(name);
}

void PAVONavigationController::setTitle(NSString *title) {
    // The platform's setTitle also overwrites the tab item's title, so both old titles are read
    // first. A tab title that differed from the old title is put back: with title "Home" and tab
    // "Start", setting "News" leaves the tab at "Start". With both at "Home", or with an empty tab
    // title, the tab follows to "News".
    Ref<NSString> previous = this->title();
    Ref<UITabBarItem> tab = tabBarItem();
    Ref<NSString> tabTitle = tab->title();
    UIViewController::setTitle(title);
    const bool same = (!tabTitle && !previous) || (tabTitle && previous && tabTitle->isEqual(previous));
    if (tabTitle && tabTitle->length() && !same) tab->setTitle(tabTitle);
}

// ---- opening ----

void PAVONavigationController::openController_closure(UIViewController *controller,
                                                      brindle_closure_t *closure) {
    pushViewController_animated_closure(controller, YES, closure);
}

void PAVONavigationController::pushViewController_animated_closure(UIViewController *controller,
                                                                   BOOL animated,
                                                                   brindle_closure_t *closure) {
    if (!controller) return;
    // What a stack cannot hold is refused now, not when the content is built.
    if (dynamic_cast<UINavigationController *>(controller))
        throw NSException(NSInvalidArgumentException, "Pushing a navigation controller is not supported");
    Ref<PAVONavigationController> keep(this);
    if (state_.waiting()) {
        // The block is stored inside this container's own state, so a strong reference to the
        // container would form a cycle. If either controller is gone when the block runs, the open
        // is skipped, and defer still releases the closure.
        Weak<PAVONavigationController> self(this);
        Weak<UIViewController> other(controller);
        state_.defer(closure, [self, other, animated](brindle_closure_t *c) {
            Ref<PAVONavigationController> s = self.lock();
            Ref<UIViewController> w = other.lock();
            if (s && w) s->pushViewController_animated_closure(w, animated, c);
        });
        return;
    }
    // Set before the push, because the window's appearance steps run the closure and may start
    // during the push. A null closure replaces one left from an earlier open.
    if (controller->respondsToSelector(SEL("setOpenClosure:")))
        pavo::objc::send(controller, SEL("setOpenClosure:"), bridge_closure_or_null(closure));
    // The platform refuses a controller that is already on the stack, so opening it again goes
    // back to it: with A, B, C on the stack, opening A pops C and B.
    const auto &stack = this->stack();
    if (std::find(stack.begin(), stack.end(), Ref<UIViewController>(controller)) == stack.end())
        pushViewController_animated(controller, animated);
    else
        popToViewController_animated(controller, animated);
}

BOOL PAVONavigationController::navigationBar_shouldPopItem(UINavigationBar *, UINavigationItem *item) {
    // A script-aware back button gets its action here, with itself as the argument, before the pop
    // goes ahead. The class check keeps the message from plain platform items, and the answer is
    // YES either way.
    Ref<NSObject> back = item ? item->backBarButtonItem() : nullptr;
    if (back && back->isKindOfClass(pavo::objc::classNamed("PAVOBarButtonItem")) &&
        back->respondsToSelector(SEL("_actionEvent:")))
        pavo::objc::send(back.get(), SEL("_actionEvent:"), back.get());
    return YES;
}

// ---- status bar ----

Ref<UIViewController> PAVONavigationController::childViewControllerForStatusBarHidden() {
    // Null tells the platform to ask this container itself; otherwise the window on top decides.
    return state_.statusBarManagedByWindows ? topViewController() : nullptr;
}

// ---- the bar's look ----

void PAVONavigationController::setFakeTintColor(NSObject *value) {
    fakeTintColor_ = value;
    navigationBar()->setTintColor(UIColor_PAVOKit::colorWithValue_runtime(value, nullptr));
}

Ref<UIImage> PAVONavigationController::imageWithObjectNumberID(NSObject *number) {
    return UIImage_MKProject::imageWithNumberID_runtime(number, nullptr);
}

void PAVONavigationController::setTitleAttributes(NSObject *value, bool large) {
    // A value of the wrong type leaves the bar as it was, while null goes on and clears the
    // attributes.
    if (value && !dynamic_cast<NSDictionary *>(value)) return;
    auto *d = static_cast<NSDictionary *>(value);
    Ref<NSString> font;
    if (d)
        if (auto *runs = dynamic_cast<NSArray *>(d->objectForKey("PAVOAttributedStringAttributes"_ns));
            runs && runs->count())
            if (auto *first = dynamic_cast<NSDictionary *>(runs->objectAtIndex(0)))
                font = Ref<NSString>(
                    dynamic_cast<NSString *>(first->objectForKey("PAVOAttributedStringFont"_ns)));
    Ref<NSString> plain =
        UIFont_PAVOKit::humanReadableFontString(UIFont::boldSystemFontOfSize(large ? 34 : 17));
    // The plain bold title alone is the platform's own look.
    Ref<NSDictionary> attributes;
    // Null attributes give the platform's look, used when the dictionary holds nothing but runs
    // and the first has the plain font. For the small title, runs alone with bold 17 give null;
    // the same runs beside a string entry make a count of 2 and are converted, as is bold 17 given
    // for the large title.
    if (d && !(font && font->isEqual(plain) && d->count() == 1))
        attributes = NSAttributedString_PAVOKit::iOSAttributedStringDictionaryWithRuntime(d, nullptr);
    if (!d) attributes = nullptr;
    if (large)
        navigationBar()->setLargeTitleTextAttributes(attributes);
    else
        navigationBar()->setTitleTextAttributes(attributes);
}

Ref<NSObject> PAVONavigationController::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : "";
    UINavigationBar *bar = navigationBar();
    if (k == "barStyle") return NSNumber::numberWithInteger(bar->barStyle());
    if (k == "translucent") return NSNumber::numberWithBool(bar->isTranslucent());
    if (k == "barTintColorValue")
        return bar->barTintColor() ? Ref<NSObject>(UIColor_PAVOKit::hexString(bar->barTintColor(), YES))
                                   : nullptr;
    if (k == "useBarColorForLargeTitle") return NSNumber::numberWithBool(useBarColorForLargeTitle_);
    if (k == "titleTextAttributes" || k == "largeTitleTextAttributes") {
        Ref<NSDictionary> a =
            k == "titleTextAttributes" ? bar->titleTextAttributes() : bar->largeTitleTextAttributes();
        // An empty dictionary takes the place of missing attributes, so the conversion gets a
        // dictionary in both cases.
        return NSAttributedString_PAVOKit::PAVOAttributedStringDictionary(
            a ? a.get() : NSDictionary::dictionary().get());
    }
    if (k == "supportedInterfaceOrientations")
        return NSNumber::numberWithUnsignedLongLong(state_.orientations);
    if (k == "prefersLargeTitles") return NSNumber::numberWithBool(bar->prefersLargeTitles());
    // Keys that only the setter handles, such as "defaultImage" and "shadowImageObjectID", also
    // come here when read.
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVONavigationController::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : "";
    UINavigationBar *bar = navigationBar();
    // Null for anything but a number, so in the branches below such a value turns a flag off and
    // gives bar style 0.
    auto *number = dynamic_cast<NSNumber *>(value);
    if (k == "barStyle") {
        bar->setBarStyle(number ? number->integerValue() : 0);
    } else if (k == "translucent") {
        setNavigationBarTranslucent(number && number->boolValue());
    } else if (k == "barTintColorValue") {
        setNavigationBarTintColor(UIColor_PAVOKit::colorWithValue_runtime(value, nullptr));
    } else if (k == "useBarColorForLargeTitle") {
        // The flag must be stored first: setting the present colour again rebuilds the
        // appearances, and that is where the flag is read.
        useBarColorForLargeTitle_ = number && number->boolValue();
        setNavigationBarTintColor(bar->barTintColor());
    } else if (k == "shadowImageObjectID") {
        bar->setShadowImage(UIImage_MKProject::imageWithNumberID_runtime(value, nullptr));
    } else if (k == "fakeTintColorValue") {
        setFakeTintColor(value);
    } else if (k == "defaultImage" || k == "landscapeImage") {
        // Null removes the image, but a value that is not a number is ignored and the present
        // image stays.
        if (value && !number) return;
        bar->setBackgroundImage_forBarMetrics(
            value ? UIImage_MKProject::imageWithNumberID_runtime(value, nullptr) : nullptr,
            k == "defaultImage" ? UIBarMetricsDefault : UIBarMetricsCompact);
    } else if (k == "titleTextAttributes" || k == "largeTitleTextAttributes") {
        setTitleAttributes(value, k == "largeTitleTextAttributes");
    } else if (k == "supportedInterfaceOrientations") {
        NSUInteger mask = number ? NSUInteger(number->unsignedLongLongValue()) : 0;
        // A mask of 0 would permit no orientation at all, so 0, null or a value that is not a
        // number becomes 2, while 26 stays 26.
        state_.orientations = mask ? mask : 2;
    } else if (k == "prefersLargeTitles") {
        bar->setPrefersLargeTitles(number && number->boolValue());
    } else {
        PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
    }
}

/*
 * Drives one window through its life: it gets its object ID and title from the project, builds its
 * content the first time it appears, and passes appearance, keyboard, rotation and shake events to
 * its script. viewWillAppear is the centre: it may swap in an orientation variant, sizes the view
 * for building, initializes the runtime container, then runs opens that were waiting and the
 * closure stored by the open protocol. Script calls need a live machine, so most paths check the
 * runtime instance first, and methods that can run scripts hold a reference to the window
 * meanwhile.
 */
#include "app/PAVOWindowController.h"

#include "app/PAVOApplication.h"
#include "app/UIViewController_PAVOKit.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIView.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectCustomView.h"
#include "project/MKProjectLayout.h"
#include "project/MKProjectObjectType.h"
#include "views/PAVOSafeView.h"

#include <atomic>
#include <cstring>

PAVO_OBJC_REGISTER(PAVOWindowController)

void PAVOWindowController::viewSafeAreaInsetsDidChange() {
    // Safe views are refilled both here and after layout, because either the insets or the view's
    // size can change without the other.
    UIViewController::viewSafeAreaInsetsDidChange();
    fillSafeViews();
}

void PAVOWindowController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    fillSafeViews();
}

void PAVOWindowController::fillSafeViews() {
    // Asking for view() would load it, so a window whose view does not exist yet is left alone.
    if (!isViewLoaded()) return;
    // The list is a copy holding references, so a safe view that changes the hierarchy while
    // filling does not disturb the loop. Deeper descendants are not searched.
    std::vector<Ref<UIView>> subs = view()->subviewList();
    for (const Ref<UIView> &sub : subs)
        if (auto *safe = dynamic_cast<PAVOSafeView *>(sub.get())) safe->fillSafeArea();
}

void PAVOWindowController::registerClass(pavo::objc::ClassBuilder<PAVOWindowController> &b) {
    // Selectors here must match the strings used with SEL() in the open protocol. Some, such as
    // setOpenClosure:, are registered but not in the exposed list: they are there for containers
    // that send to them by selector.
    b.method("init", &PAVOWindowController::init)
        .classMethod("defaultProperties", &PAVOWindowController::defaultProperties)
        .property("objectID", &PAVOWindowController::objectID, &PAVOWindowController::setObjectID)
        .property("frame", &PAVOWindowController::frame, &PAVOWindowController::setFrame)
        .property("bounds", &PAVOWindowController::bounds, &PAVOWindowController::setBounds)
        .property("center", &PAVOWindowController::center, &PAVOWindowController::setCenter)
        .method("convertRect:fromView:", &PAVOWindowController::convertRect_fromView)
        .method("convertRect:toView:", &PAVOWindowController::convertRect_toView)
        .property("automaticallyAdjustsScrollViewInsets",
                  &PAVOWindowController::automaticallyAdjustsScrollViewInsets,
                  &PAVOWindowController::setAutomaticallyAdjustsScrollViewInsets)
        .property("runtimeInstance", &PAVOWindowController::runtimeInstance,
                  &PAVOWindowController::setRuntimeInstance, "&,N")
        .method("open:", &PAVOWindowController::open)
        .method("openIn:closure:", &PAVOWindowController::openIn_closure)
        .method("openController:closure:", &PAVOWindowController::openController_closure)
        .method("selectedViewController", &PAVOWindowController::selectedViewController)
        .method("openClosure", &PAVOWindowController::openClosure)
        .method("setOpenClosure:", &PAVOWindowController::setOpenClosure)
        .property("statusBarVisibility", &PAVOWindowController::statusBarVisibility,
                  &PAVOWindowController::setStatusBarVisibility)
        .property("statusBarStyle", &PAVOWindowController::statusBarStyle,
                  &PAVOWindowController::setStatusBarStyle)
        .property("dismissKeyboardOnTouch", &PAVOWindowController::dismissKeyboardOnTouch,
                  &PAVOWindowController::setDismissKeyboardOnTouch)
        .method("reset:", &PAVOWindowController::reset)
        .method("String", &PAVOWindowController::String)
        .method("brindleBlacken", &PAVOWindowController::brindleBlacken)
        .method("dispatchKeyboardNotifications:obj:",
                &PAVOWindowController::dispatchKeyboardNotifications_obj)
        .readonlyProperty("firstResponder", &PAVOWindowController::firstResponder)
        .method("moveToNextField", &PAVOWindowController::moveToNextField)
        .method("setNavigationItem:", &PAVOWindowController::setNavigationItem)
        .method("setNavigationLeftItems:", &PAVOWindowController::setNavigationLeftItems)
        .method("setNavigationRightItems:", &PAVOWindowController::setNavigationRightItems)
        .method("setNavigationBackItem:", &PAVOWindowController::setNavigationBackItem)
        .property("titleViewTemplateID", &PAVOWindowController::titleViewTemplateID,
                  &PAVOWindowController::setTitleViewTemplateID)
        .method("_resetNavigationItemTitleView", &PAVOWindowController::resetNavigationItemTitleView)
        .property("portrait", &PAVOWindowController::portrait, &PAVOWindowController::setPortrait, "W")
        .property("landscape", &PAVOWindowController::landscape, &PAVOWindowController::setLandscape, "W")
        .method("switchToOrientation:duration:", &PAVOWindowController::switchToOrientation_duration)
        .method("willRotateToInterfaceOrientation:duration:",
                &PAVOWindowController::willRotateToInterfaceOrientation_duration)
        .method("didRotateFromInterfaceOrientation:",
                &PAVOWindowController::didRotateFromInterfaceOrientation)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVONavigationProtocol>()
        .exposed("", {"objectID",
                      "frame",
                      "bounds",
                      "center",
                      // The two conversions share a first part: each takes a name of its own.
                      {"convertRect:fromView:", "convertRectFromView"},
                      {"convertRect:toView:", "convertRectToView"},
                      "automaticallyAdjustsScrollViewInsets",
                      "runtimeInstance",
                      "open:",
                      "openIn:closure:",
                      "openController:closure:",
                      "selectedViewController",
                      "statusBarVisibility",
                      "statusBarStyle",
                      "dismissKeyboardOnTouch",
                      "reset:",
                      "String",
                      "firstResponder",
                      "moveToNextField",
                      "setNavigationItem:",
                      "setNavigationLeftItems:",
                      "setNavigationRightItems:",
                      "setNavigationBackItem:",
                      "titleViewTemplateID",
                      "portrait",
                      "landscape",
                      "switchToOrientation:duration:"});
}

PAVOWindowController::~PAVOWindowController() {
    // Block observers are removed by the token they were registered with. Their blocks hold the
    // window weakly, otherwise the notification center would keep it alive and this destructor
    // would not run.
    for (const Ref<NSObject> &token : keyboardObservers_)
        NSNotificationCenter::defaultCenter()->removeObserver(token);
    // The machine may be gone: a release then only frees the unlinked closure.
    if (openClosure_) brindle_closure_release(machine(), openClosure_);
}

Ref<NSObject> PAVOWindowController::init() {
    // Successive windows alternate their tab-bar images.
    static std::atomic<unsigned> made{0};
    // The counter is raised before use, so the first window gets 1, which is odd, and takes the
    // first image; the second gets 2 and takes the other. It is atomic because it is shared by all
    // windows.
    unsigned n = ++made;
    Ref<UITabBarItem> item = UIViewController::tabBarItem();
    item->setImageName(n % 2 ? "695-ipod-classic"_ns : "694-ipad-mini"_ns);
    // Read back by scripts and the project under the key "backButton".
    navItemBackButton_ = NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects(
            {NSNumber::numberWithInt(-1), NSNumber::numberWithInt(0), NSNumber::numberWithInt(0)}),
        NSArray::arrayWithObjects({"buttonSystemItem"_ns, "buttonStyle"_ns, "buttonWidth"_ns}));
    // Asking for the view loads it, so viewDidLoad has run and the default background is set
    // before init returns.
    view();
    return Ref<NSObject>(this);
}

// ---- title, navigation and tab-bar items ----

void PAVOWindowController::setTitle(NSString *title) {
    // The three old texts are read before the base setter runs, since the platform also writes a
    // new title into the navigation and tab-bar items. A text that differed from the old title was
    // set on its own and is put back. With the title "Home", a tab called "Main" stays "Main"
    // after setTitle("Start"), while a tab called "Home" becomes "Start".
    Ref<NSString> previous = this->title();
    Ref<UINavigationItem> item = navigationItem();
    Ref<NSString> itemTitle = item->title();
    Ref<NSString> backTitle = item->backButtonTitle();
    Ref<UITabBarItem> tab = UIViewController::tabBarItem();
    Ref<NSString> tabTitle = tab->title();
    // Two missing texts count as equal, and a missing one never equals a present one.
    auto same = [](NSString *a, NSString *b) { return (!a && !b) || (a && b && a->isEqual(b)); };
    UIViewController::setTitle(title);
    // An item given from outside keeps its own title; the window's own item follows the window.
    item->setTitle(customNavigationItem_ ? itemTitle.get() : title);
    if (backTitle && backTitle->length() && !same(backTitle, previous)) item->setBackButtonTitle(backTitle);
    if (tabTitle && tabTitle->length() && !same(tabTitle, previous)) tab->setTitle(tabTitle);
}

// Made on first use with the title of that moment; later changes reach it through setTitle.
Ref<UINavigationItem> PAVOWindowController::navigationItem() {
    if (!navigationItem_) {
        Ref<PAVONavigationItem> item = PAVONavigationItem::alloc();
        item->initWithTitle(title());
        navigationItem_ = item;
    }
    return navigationItem_;
}

void PAVOWindowController::setNavigationItem(NSObject *value) {
    // The flag set here is what makes setTitle leave this item's title alone. Any other value,
    // null included, clears the flag and resets the item's fields to plain defaults.
    if (auto *given = dynamic_cast<UINavigationItem *>(value)) {
        navigationItem_ = given;
        customNavigationItem_ = true;
        return;
    }
    customNavigationItem_ = false;
    Ref<UINavigationItem> own = navigationItem();
    own->setTitle(title());
    own->setTitleView(nullptr);
    own->setHidesBackButton(NO);
    own->setPrompt(nullptr);
    own->setLargeTitleDisplayMode(UINavigationItemLargeTitleDisplayModeAutomatic);
}

void PAVOWindowController::setNavigationLeftItems(NSArray *items) {
    navigationItem()->setLeftBarButtonItems(items);
}

void PAVOWindowController::setNavigationRightItems(NSArray *items) {
    navigationItem()->setRightBarButtonItems(items);
}

void PAVOWindowController::setNavigationBackItem(NSObject *item) {
    navigationItem()->setBackBarButtonItem(item);
}

// While an orientation variant is shown, the tab belongs to that variant. init and setTitle call
// the base version instead, to reach the window's own item.
Ref<UITabBarItem> PAVOWindowController::tabBarItem() {
    if (shownVariant_) return shownVariant_->tabBarItem();
    return UIViewController::tabBarItem();
}

void PAVOWindowController::resetNavigationItemTitleView() {
    Ref<UINavigationItem> item = navigationItem();
    // The old view is cut off from its runtime before it is dropped, as something else may still
    // hold it after the item lets go.
    if (Ref<UIView> old = item->titleView(); old && old->respondsToSelector(SEL("setRuntime:")))
        pavo::objc::send(old.get(), SEL("setRuntime:"), static_cast<NSObject *>(nullptr));
    item->setTitleView(nullptr);
    if (titleViewTemplateID_ == 0) return;
    Ref<MKProject> project = PAVOApplication::shared() ? PAVOApplication::shared()->project() : nullptr;
    // The ID must name a custom view in the running project. Without a project, or with an ID of
    // another type, the window is left with no title view and shows its plain title.
    if (!project || project->objectTypeOf(titleViewTemplateID_) != CUSTOM_VIEW) return;
    Ref<UIView> view;
    // A factory that throws, or one that returns something other than a view, leaves view null,
    // and the window simply goes without a title view.
    try {
        Ref<NSObject> made = project->controls()->newInstanceOf_runtime(titleViewTemplateID_, nullptr);
        view = Ref<UIView>(dynamic_cast<UIView *>(made.get()));
    } catch (const NSException &) {
    }
    if (!view) return;
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // The view joins the window's runtime instance before the exposed properties are set below, so
    // its setters can already rely on the connection.
    if (view->respondsToSelector(SEL("connectRuntimeInstance:")))
        pavo::objc::send(view.get(), SEL("connectRuntimeInstance:"), runtimeInstance_.get());
    item->setTitleView(view);
    Ref<NSMutableArray> rows =
        project->customViews()
            ? project->customViews()->exposedPropertiesIn_type_onlyID(titleViewTemplateID_, 1, NO)
            : nullptr;
    for (NSUInteger i = 0; rows && i < rows->count(); ++i) {
        auto *row = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
        auto *name = row ? dynamic_cast<NSString *>(row->objectForKey("PROPERTY_NAME"_ns)) : nullptr;
        if (!name) continue;
        // Values are stored under the window's object ID, not the template's, so windows sharing
        // one template can each have their own. An exposed property named "subtitle" is looked up
        // as "customViewProperty_subtitle".
        Ref<NSObject> value = project->property_of(
            NSString::stringWithFormat("customViewProperty_%s", name->UTF8String()), objectID_);
        // A stored value the view refuses is skipped, as the factory skips one.
        try {
            view->setValue_forKey(value, name);
        } catch (const NSException &) {
        }
    }
}

// ---- orientation variants ----

void PAVOWindowController::setPortrait(PAVOWindowController *variant) {
    // Setting the first of the two variants changes nothing on screen, because the switch needs
    // both; setting the second one brings up the variant for the current orientation at once.
    portrait_ = variant;
    UIApplication *app = UIApplication::sharedApplication();
    switchToOrientation_duration(app ? app->statusBarOrientation() : UIInterfaceOrientationPortrait, 0);
}

void PAVOWindowController::setLandscape(PAVOWindowController *variant) {
    landscape_ = variant;
    UIApplication *app = UIApplication::sharedApplication();
    switchToOrientation_duration(app ? app->statusBarOrientation() : UIInterfaceOrientationPortrait, 0);
}

// Shows the variant for the orientation inside this window's view and returns YES only if it
// changed what is shown. Both variants are held weakly, so if either is gone the window keeps its
// present content.
BOOL PAVOWindowController::switchToOrientation_duration(NSInteger orientation, double) {
    Ref<PAVOWindowController> portrait = portrait_.lock(), landscape = landscape_.lock();
    if (!portrait || !landscape) return NO;
    // Both upright orientations use the portrait variant; every other value, an unknown one
    // included, uses the landscape one.
    const bool upright = orientation == UIInterfaceOrientationPortrait ||
                         orientation == UIInterfaceOrientationPortraitUpsideDown;
    Ref<PAVOWindowController> target = upright ? portrait : landscape;
    Ref<PAVOWindowController> other = upright ? landscape : portrait;
    // The runtime instances are compared only when the target has one, since two missing instances
    // would otherwise look like a variant already shown.
    if (shownVariant_ == target || (target->runtimeInstance_ && runtimeInstance_ == target->runtimeInstance_))
        return NO;
    Ref<PAVOWindowController> keep(this);
    // From here on this window answers with the variant's runtime instance, so keyboard, rotation
    // and shake events reach the variant's script.
    runtimeInstance_ = target->runtimeInstance_;
    // The order copies a normal window change: the old variant is told before and after its views
    // leave, the new one before and after its view arrives. The new variant's viewWillAppear
    // builds its content, so it must come before the view is added.
    other->viewWillDisappear(YES);
    std::vector<Ref<UIView>> subviews = view()->subviewList();
    for (const Ref<UIView> &v : subviews)
        v->removeFromSuperview();
    other->viewDidDisappear(YES);
    target->viewWillAppear(YES);
    UIView *shown = target->view();
    // The variant's view fills this window's bounds, and the mask below keeps it filling them when
    // the window is resized.
    shown->setFrame(view()->bounds());
    shown->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view()->addSubview(shown);
    target->viewDidAppear(YES);
    shownVariant_ = target;
    return YES;
}

Ref<NSMutableDictionary> PAVOWindowController::defaultProperties() {
    // A new dictionary is made for each call, so a caller may change the one it gets.
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithInt(0), "statusBarStyle"_ns);
    d->setObject_forKey(NSNumber::numberWithInt(0), "automaticallyAdjustsScrollViewInsets"_ns);
    d->setObject_forKey("FFFFFFFF"_ns, "backgroundColorValue"_ns);
    d->setObject_forKey(NSNumber::numberWithInt(0), "modalPresentationStyle"_ns);
    return d;
}

void PAVOWindowController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // A colour that is already set is kept; white is only the fallback.
    if (!view()->backgroundColor()) view()->setBackgroundColor(UIColor::whiteColor());
}

void PAVOWindowController::setObjectID(uint32_t objectID) {
    // The first change of ID also takes the window's title from the project's logical name; later
    // ones leave the title alone. Going to ID 12 and then to 15 keeps the name of 12.
    if (objectID == objectID_) return;
    objectID_ = objectID;
    if (!setNameForFirstTime_) return;
    // Cleared before the project is looked up, so an ID set while no project is running also uses
    // up the one chance to take a name.
    setNameForFirstTime_ = false;
    Ref<MKProject> project = PAVOApplication::shared() ? PAVOApplication::shared()->project() : nullptr;
    if (project && project->layout())
        if (Ref<NSString> name = project->layout()->logicalName(objectID)) setTitle(name);
}

CGRect PAVOWindowController::frame() {
    return view()->frame();
}

void PAVOWindowController::setFrame(CGRect frame) {
    view()->setFrame(frame);
}

CGRect PAVOWindowController::bounds() {
    return view()->bounds();
}

void PAVOWindowController::setBounds(CGRect bounds) {
    view()->setBounds(bounds);
}

CGRect PAVOWindowController::convertRect_fromView(CGRect rect, NSObject *other) {
    // The reference returned by view_for_object lives to the end of this expression, which keeps
    // the other view alive during the conversion.
    return view()->convertRect_fromView(rect, view_for_object(other).get());
}

CGRect PAVOWindowController::convertRect_toView(CGRect rect, NSObject *other) {
    return view()->convertRect_toView(rect, view_for_object(other).get());
}

void PAVOWindowController::setAutomaticallyAdjustsScrollViewInsets(BOOL adjusts) {
    if (adjusts == adjustsScrollViewInsets_) return;
    adjustsScrollViewInsets_ = adjusts;
}

// ---- appearance ----

void PAVOWindowController::viewWillAppear(BOOL animated) {
    // Event handlers and the open closure run below and may drop the last outside reference to
    // this window.
    Ref<PAVOWindowController> keep(this);
    UIApplication *app = UIApplication::sharedApplication();
    // After a switch, the variant has already had its own viewWillAppear and viewDidAppear, so
    // this window's content is not built or announced as well.
    if (switchToOrientation_duration(app ? app->statusBarOrientation() : UIInterfaceOrientationPortrait, 0))
        return;
    // The frame on screen is saved here and put back once the content is built and WillShow has
    // run, so the designed size does not remain on the view.
    CGRect shown = view()->frame();
    // The content is built against the designed size.
    Ref<MKProject> project = PAVOApplication::shared() ? PAVOApplication::shared()->project() : nullptr;
    if (project) {
        Ref<NSObject> stored = project->property_of(MKGeometryFrameKey(), objectID_);
        view()->setFrame(controls_frame_for_geometry_key(MKGeometryFrameKey(), stored, CGRect{}));
    }
    // Done ahead of initContainer so the title view is in place when the content is built. Later
    // appearances skip it and keep the same title view.
    if (!contentBuilt()) resetNavigationItemTitleView();
    if (runtimeInstance_ && !runtimeInstance_->containerInited()) runtimeInstance_->initContainer(this);
    // Asked again on purpose: the line above may just have built the content, and the first
    // appearance must send WillShow as well.
    if (contentBuilt()) runtime_fire_event(runtimeInstance_, this, "WillShow", nullptr, 0);
    view()->setFrame(shown);
    UIViewController::viewWillAppear(animated);
    // Comes after initContainer, because openController_closure would put a request back in the
    // queue while the container is not initialized.
    runDeferredOpens();
    if (brindle_closure_t *closure = openClosure_) {
        brindle_vm *vm = machine();
        brindle_instance_t *self = runtimeInstance_ ? runtimeInstance_->instance() : nullptr;
        // Cleared before it runs, so an open from inside it stores its own closure.
        openClosure_ = nullptr;
        // With an aborted machine or no instance the closure is not run, but it is still released
        // below, since this method took over the window's hold on it.
        if (vm && self && !brindle_vm_isaborted(vm)) {
            brindle_value_t arg = brindle_value_from_object(self);
            brindle_vm_runclosure(vm, closure, arg, &arg, 1);
        }
        // The machine is asked for again because the closure may have changed the window's runtime
        // instance; the one it ran on is the fallback.
        brindle_closure_release(machine() ? machine() : vm, closure);
    }
}

void PAVOWindowController::viewDidAppear(BOOL animated) {
    if (contentBuilt()) runtime_fire_event(runtimeInstance_, this, RUNTIME_EVENT_DID_SHOW, nullptr, 0);
    // Registered at the first appearance and not again, so showing the window repeatedly does not
    // multiply the events. The observers stay until the destructor, not until the window is
    // hidden.
    if (keyboardObservers_.empty()) {
        Weak<PAVOWindowController> weak(this);
        for (const char *name : {UIKeyboardWillShowNotification, UIKeyboardDidShowNotification,
                                 UIKeyboardWillHideNotification, UIKeyboardDidHideNotification})
            keyboardObservers_.push_back(
                NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
                    NSString::fromUTF8(name), nullptr, dispatch_get_main_queue(), [weak](NSNotification *n) {
                        // The window may be gone when a notification arrives, and is then skipped;
                        // otherwise this reference keeps it alive while its script runs.
                        if (Ref<PAVOWindowController> w = weak.lock())
                            w->dispatchKeyboardNotifications_obj(n->name(), n);
                    }));
    }
    UIViewController::viewDidAppear(animated);
}

namespace {
// A missing entry, or one of another type, gives 0, so the script finds a number in its map in
// every case.
double number_in(NSDictionary *info, const char *key) {
    auto *n = info ? dynamic_cast<NSNumber *>(info->objectForKey(NSString::fromUTF8(key))) : nullptr;
    return n ? n->doubleValue() : 0;
}

// Falls back to the zero rectangle in the same way, so the script does not have to test for a
// missing frame.
Ref<NSObject> rect_in(NSDictionary *info, const char *key) {
    auto *v = info ? dynamic_cast<NSValue *>(info->objectForKey(NSString::fromUTF8(key))) : nullptr;
    return NSValue::valueWithCGRect(v ? v->CGRectValue() : CGRect{});
}
} // namespace

// Turns one of four platform keyboard notifications into the script event of the same meaning,
// with a map holding the animation's duration and the keyboard's first and last frames.
void PAVOWindowController::dispatchKeyboardNotifications_obj(NSString *name, NSNotification *notification) {
    static const std::pair<const char *, const char *> kEvents[] = {
        {UIKeyboardWillShowNotification, "KeyboardWillShow"},
        {UIKeyboardDidShowNotification, "KeyboardDidShow"},
        {UIKeyboardWillHideNotification, "KeyboardWillHide"},
        {UIKeyboardDidHideNotification, "KeyboardDidHide"}};
    const char *event = nullptr;
    for (const auto &[n, e] : kEvents)
        if (name && name->utf8() == n) event = e;
    brindle_vm *vm = machine();
    brindle_instance_t *self = runtimeInstance_ ? runtimeInstance_->instance() : nullptr;
    // A notification outside the table leaves event null and stops here, as does a window whose
    // content is not built or whose machine has been aborted.
    if (!event || !contentBuilt() || !vm || !self || brindle_vm_isaborted(vm)) return;
    brindle_closure_t *closure = runtime_lookup_event(self, event);
    if (!closure) return;
    Ref<PAVOWindowController> keep(this);
    Ref<NSDictionary> info = notification ? notification->userInfo() : nullptr;
    // The map and the values put in it are known only to this function until the closure gets
    // them, so a collection during the inserts could free them. The collector is therefore off
    // before the first allocation and comes back on after the closure returns.
    brindle_gc_setenabled(vm, false);
    brindle_map_t *map = brindle_map_new(vm, 4);
    auto put = [&](const char *key, brindle_value_t value) {
        brindle_map_insert(map, brindle_string_to_value(vm, key, uint32_t(strlen(key))), value);
    };
    put("animationDuration",
        brindle_value_from_float(number_in(info, "UIKeyboardAnimationDurationUserInfoKey")));
    put("beginRect", bridge_objc2brindle_gcsafe(vm, rect_in(info, "UIKeyboardFrameBeginUserInfoKey"), 29));
    put("endRect", bridge_objc2brindle_gcsafe(vm, rect_in(info, "UIKeyboardFrameEndUserInfoKey"), 29));
    brindle_value_t arg = brindle_value_from_object(map);
    runtime_run_closure(runtimeInstance_, this, closure, event, &arg, 1);
    brindle_gc_setenabled(vm, true);
}

namespace {
// Runs the window's closure `name` with script values made with the collector paused.
template <class Make>
void run_with_args(PAVOWindowController *w, PAVORuntimeInstance *ri, const char *name, Make make) {
    // The arguments come from a callback, so they are made only if the script really has the
    // closure, and only after the collector is paused. Every early return comes before the pause
    // and so leaves the collector as it was.
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    brindle_instance_t *self = ri ? ri->instance() : nullptr;
    if (!vm || !self || brindle_vm_isaborted(vm)) return;
    brindle_closure_t *closure = runtime_lookup_event(self, name);
    if (!closure) return;
    brindle_gc_setenabled(vm, false);
    std::vector<brindle_value_t> args = make();
    // The argument vector is a local that outlives the call, so the pointer stays valid while the
    // closure runs.
    runtime_run_closure(ri, w, closure, name, args.data(), uint16_t(args.size()));
    brindle_gc_setenabled(vm, true);
}
} // namespace

void PAVOWindowController::willRotateToInterfaceOrientation_duration(NSInteger orientation, double duration) {
    Ref<PAVOWindowController> keep(this);
    // Sent before the switch, while runtimeInstance_ still belongs to the variant being left, so
    // that variant's script hears of the rotation.
    run_with_args(this, runtimeInstance_, "WillRotate", [&] {
        return std::vector<brindle_value_t>{brindle_value_from_int(orientation),
                                            brindle_value_from_float(duration)};
    });
    switchToOrientation_duration(orientation, duration);
}

void PAVOWindowController::didRotateFromInterfaceOrientation(NSInteger previous) {
    // The script gets the orientation that was left, not the new one. If the rotation switched
    // variants, runtimeInstance_ is by now the new variant's, and its script answers.
    run_with_args(this, runtimeInstance_, "DidRotate",
                  [&] { return std::vector<brindle_value_t>{brindle_value_from_int(previous)}; });
}

void PAVOWindowController::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    // The touch is passed on afterwards in either case, so dismissing the keyboard does not
    // swallow it.
    if (dismissKeyboardOnTouch_)
        if (Ref<UIView> focused = firstResponder()) focused->resignFirstResponder();
    UIViewController::touchesBegan_withEvent(touches, event);
}

namespace {
// Searches depth first and tests a view before its children. The result is a plain pointer, which
// firstResponder wraps in a reference at once.
UIView *first_responder_in(UIView *view) {
    if (!view) return nullptr;
    if (view->isFirstResponder()) return view;
    for (const Ref<UIView> &sub : view->subviewList())
        if (UIView *found = first_responder_in(sub)) return found;
    return nullptr;
}
} // namespace

Ref<UIView> PAVOWindowController::firstResponder() {
    // A view that is not loaded has no focused field, and asking this way does not load it.
    return Ref<UIView>(first_responder_in(viewIfLoaded()));
}

void PAVOWindowController::moveToNextField() {
    // The class is looked up by name at run time; if it is not registered, isField is false for
    // every view and no field takes the focus.
    Class fieldClass = pavo::objc::classNamed("PAVOTextField");
    auto isField = [&](UIView *v) { return fieldClass && v && v->isKindOfClass(fieldClass); };
    std::vector<Ref<UIView>> subviews = view()->subviewList();
    UIView *found = nullptr;
    for (const Ref<UIView> &v : subviews)
        if (v->isFirstResponder()) found = v.get();
    for (size_t i = 0; !found && i < subviews.size(); ++i)
        if (isField(subviews[i])) found = subviews[i].get();
    if (isField(found)) {
        // The focused field decides what follows it. If it names nothing, or something that cannot
        // take focus, the focus stays where it is.
        if (!found->respondsToSelector(SEL("nextField"))) return;
        Ref<NSObject> next = pavo::objc::send<Ref<NSObject>>(found, SEL("nextField"));
        if (auto *r = dynamic_cast<UIResponder *>(next.get())) r->becomeFirstResponder();
        return;
    }
    // Reached when the focused subview is not a text field: the first field in subview order then
    // takes the focus. Fields nested deeper are not considered.
    for (const Ref<UIView> &v : subviews)
        if (isField(v)) {
            v->becomeFirstResponder();
            return;
        }
}

void PAVOWindowController::viewWillDisappear(BOOL animated) {
    UIViewController::viewWillDisappear(animated);
    // A window hidden before its content was built sends no event, which matches viewWillAppear,
    // where WillShow depends on the same test.
    if (contentBuilt()) runtime_fire_event(runtimeInstance_, this, "WillHide", nullptr, 0);
}

void PAVOWindowController::viewDidDisappear(BOOL animated) {
    UIViewController::viewDidDisappear(animated);
    if (contentBuilt()) runtime_fire_event(runtimeInstance_, this, "DidHide", nullptr, 0);
}

void PAVOWindowController::motionEnded_withEvent(UIEventSubtype motion, UIEvent *) {
    if (motion != UIEventSubtypeMotionShake) return;
    // Observers of the notification run before the script's own DidShake and could let go of the
    // window, so it is held through both.
    Ref<PAVOWindowController> keep(this);
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        NSString::fromUTF8(NOTIFICATION_SHAKEMOTIONENDED), this);
    if (runtimeInstance_) runtime_fire_event(runtimeInstance_, this, "DidShake", nullptr, 0);
}

// ---- the open protocol ----

void PAVOWindowController::setOpenClosure(brindle_closure_t *closure) {
    // The window owns one reference to the closure it stores. Passing the same closure again
    // returns early and leaves its count unchanged; passing null gives up the stored one.
    closure = bridge_closure_or_null(closure);
    if (closure == openClosure_) return;
    brindle_vm *vm = machine();
    // The new closure is retained before the old one is released, so a release that frees other
    // objects cannot take the new closure with it.
    if (closure) brindle_closure_retain(vm, closure);
    if (openClosure_) brindle_closure_release(vm, openClosure_);
    openClosure_ = closure;
}

void PAVOWindowController::open(brindle_closure_t *closure) {
    openIn_closure(nullptr, closure);
}

void PAVOWindowController::openIn_closure(NSObject *container, brindle_closure_t *closure) {
    Ref<PAVOWindowController> keep(this);
    closure = bridge_closure_or_null(closure);
    // Stored before a container is chosen, because viewWillAppear is what runs it, however the
    // window comes to be shown. If no container is found below, it stays stored for the next
    // appearance.
    setOpenClosure(closure);
    // A container that is not a view controller counts as none, and the application then picks the
    // default one for this window.
    Ref<UIViewController> target(dynamic_cast<UIViewController *>(container));
    if (!target)
        if (PAVOApplication *app = PAVOApplication::shared())
            target = app->defaultViewControllerToOpenViewController(this);
    if (!target) return;
    // A container that knows the open protocol decides for itself how to show the window, for
    // example as a tab; any other controller presents it modally.
    if (target->respondsToSelector(SEL("openController:closure:"))) {
        pavo::objc::send(target.get(), SEL("openController:closure:"), static_cast<NSObject *>(this),
                         closure);
        return;
    }
    target->presentViewController_animated_completion(this, YES, nullptr);
}

void PAVOWindowController::openController_closure(UIViewController *controller, brindle_closure_t *closure) {
    if (!controller) return;
    closure = bridge_closure_or_null(closure);
    // Opens made before the content exists wait for viewWillAppear. A window without a runtime
    // instance has nothing to wait for and opens at once.
    if (runtimeInstance_ && !runtimeInstance_->containerInited()) {
        Weak<PAVOWindowController> self(this);
        Weak<UIViewController> other(controller);
        // The closure is held in the machine until the request runs.
        brindle_vm *vm = machine();
        if (closure) brindle_closure_retain(vm, closure);
        // Neither window is kept alive by the queue, and a request with either one gone opens
        // nothing. The closure's extra reference is given back in both cases, so it does not leak.
        deferred_.push_back([self, other, closure, vm] {
            Ref<PAVOWindowController> s = self.lock();
            Ref<UIViewController> c = other.lock();
            if (s && c) s->openController_closure(c, closure);
            if (closure) brindle_closure_release(s ? s->machine() : nullptr, closure);
            (void)vm;
        });
        return;
    }
    if (controller->respondsToSelector(SEL("setOpenClosure:")))
        pavo::objc::send(controller, SEL("setOpenClosure:"), closure);
    presentViewController_animated_completion(controller, YES, nullptr);
}

void PAVOWindowController::runDeferredOpens() {
    // The queue is moved out before any request runs, so an open made from inside one goes into
    // the emptied list and does not change the vector being walked.
    std::vector<std::function<void()>> blocks = std::move(deferred_);
    deferred_.clear();
    for (auto &block : blocks)
        block();
}

// ---- status bar ----

BOOL PAVOWindowController::prefersStatusBarHidden() {
    // A setting of 1 shows the bar and 2 hides it; other values leave the choice to the platform's
    // default.
    if (statusBarVisibility_ == 1) return NO;
    if (statusBarVisibility_ == 2) return YES;
    return UIViewController::prefersStatusBarHidden();
}

NSInteger PAVOWindowController::preferredStatusBarStyle() {
    // Because 0 means that nothing is set, it cannot also ask for the default style; 10 does that.
    // Other values are returned as they are, so a setting of 1 gives style 1.
    if (statusBarStyle_ == 10) return UIStatusBarStyleDefault;
    if (statusBarStyle_ != 0) return statusBarStyle_;
    return UIViewController::preferredStatusBarStyle();
}

void PAVOWindowController::setStatusBarVisibility(NSInteger visibility) {
    if (visibility == statusBarVisibility_) return;
    statusBarVisibility_ = visibility;
    // The platform keeps the last answer it got, so it must be told to ask again; an unchanged
    // value returned above saves that work.
    setNeedsStatusBarAppearanceUpdate();
}

void PAVOWindowController::setStatusBarStyle(NSInteger style) {
    if (style == statusBarStyle_) return;
    statusBarStyle_ = style;
    setNeedsStatusBarAppearanceUpdate();
}

void PAVOWindowController::setModalPresentationStyle(UIModalPresentationStyle style) {
    UIViewController::setModalPresentationStyle(style);
}

// ---- script side ----

void PAVOWindowController::reset(BOOL collect) {
    // The event goes out before the collection, so whatever the script lets go of in its handler
    // can be reclaimed in the same pass.
    runtime_fire_event(runtimeInstance_, this, RUNTIME_EVENT_FREE_CONTAINER, nullptr, 0);
    if (collect)
        if (brindle_vm *vm = machine()) brindle_gc_collect(vm);
}

Ref<NSString> PAVOWindowController::String() {
    Ref<NSString> t = title();
    // Scripts get an empty string for a window without a title, not null.
    return t ? t : NSString::string();
}

void PAVOWindowController::brindleBlacken() {
    // Called while the collector is marking, so it looks at the view only if it is loaded. Graying
    // the instance held by the view keeps it from being collected while the window is in use.
    UIView *v = viewIfLoaded();
    if (!v || !v->respondsToSelector(SEL("runtimeInstance"))) return;
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(v);
    if (ri && ri->instance() && ri->vm()) brindle_gray_object(ri->vm(), ri->instance());
}

void PAVOWindowController::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    if (runtimeInstance == runtimeInstance_.get()) return;
    // Released before the runtime instance is replaced, so machine() is asked while the old
    // instance is still in place. Changing to another instance that is not null keeps the stored
    // closure.
    if (!runtimeInstance && openClosure_) {
        brindle_closure_release(machine(), openClosure_);
        openClosure_ = nullptr;
    }
    runtimeInstance_ = runtimeInstance;
}

Ref<NSObject> PAVOWindowController::valueForUndefinedKey(NSString *key) {
    std::string k = key ? key->utf8() : "";
    if (k == "backgroundColorValue") {
        Ref<UIColor> c = view()->backgroundColor();
        // A view without a background colour reads as null.
        return c ? Ref<NSObject>(UIColor_PAVOKit::hexString(c, YES)) : nullptr;
    }
    if (k == "supportedInterfaceOrientations")
        return NSNumber::numberWithUnsignedLongLong(supportedOrientations_);
    if (k == "titleViewTemplateId") return NSNumber::numberWithInt(0);
    if (k == "backButton") return navItemBackButton_;
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOWindowController::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    std::string k = key ? key->utf8() : "";
    if (k == "backgroundColorValue") {
        view()->setBackgroundColor(UIColor_PAVOKit::colorWithValue_runtime(value, nullptr));
        return;
    }
    if (k == "supportedInterfaceOrientations") {
        auto *n = dynamic_cast<NSNumber *>(value);
        // A missing or wrong value becomes 0, and 0 is stored as 2, because an empty mask would
        // permit no orientation. A mask of 6 is stored as 6.
        NSUInteger mask = n ? NSUInteger(n->unsignedLongLongValue()) : 0;
        supportedOrientations_ = mask ? mask : 2;
        return;
    }
    // Names not handled above are left to the shared helper, which is given this window as the
    // object to work on.
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

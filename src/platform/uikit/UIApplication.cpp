/*
 * Keeps the process's application object in a mutex-guarded reference and passes system events on
 * to its delegate. The free functions at the end look the application up through
 * sharedApplication, ask delegate_answering whether the delegate implements the selector, and only
 * then send it. A memory warning also walks the controller tree of each window and ends with a
 * notification. Window queries are forwarded to UIWindow, and the status bar orientation is worked
 * out from the device profile on each call.
 */
#include "platform/uikit/UIApplication.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

#include <mutex>

PAVO_OBJC_REGISTER(UIApplication)

namespace {
std::mutex shared_mutex;
// A function-local static is built on first use, so the reference is ready even when another
// file's static initializer asks for it. Callers take shared_mutex first.
Ref<UIApplication> &shared() {
    static Ref<UIApplication> application;
    return application;
}
} // namespace

void UIApplication::registerClass(pavo::objc::ClassBuilder<UIApplication> &b) {
    b.classMethod("sharedApplication", &UIApplication::sharedApplication)
        .readonlyProperty("windows", &UIApplication::windows)
        .readonlyProperty("keyWindow", &UIApplication::keyWindow)
        .readonlyProperty("statusBarOrientation", &UIApplication::statusBarOrientation)
        .property("delegate", &UIApplication::delegate, &UIApplication::setDelegate, "W")
        .property("applicationIconBadgeNumber", &UIApplication::applicationIconBadgeNumber,
                  &UIApplication::setApplicationIconBadgeNumber)
        .method("openURL:", &UIApplication::openURL)
        .method("canOpenURL:", &UIApplication::canOpenURL)
        .method("supportedInterfaceOrientationsForWindow:",
                &UIApplication::supportedInterfaceOrientationsForWindow);
}

NSUInteger UIApplication::supportedInterfaceOrientationsForWindow(UIWindow *) {
    // Each orientation is the bit at its enum number: 1 << 1 is 2, 1 << 3 is 8 and 1 << 4 is 16,
    // which add up to 26. Upside down would be 1 << 2 and is left out.
    return 26; // portrait and both landscapes
}

UIApplication *UIApplication::sharedApplication() {
    // The lock covers only the read. The caller gets a plain pointer with no reference of its own,
    // so it relies on the application staying installed while it is used.
    std::lock_guard lock(shared_mutex);
    return shared().get();
}

void UIApplication::setSharedApplication(UIApplication *application) {
    Ref<UIApplication> old;
    {
        std::lock_guard lock(shared_mutex);
        // Moving the old reference out keeps the assignment below from releasing it under the
        // lock; std::mutex is not recursive, so a dealloc calling sharedApplication there would
        // deadlock.
        old = std::move(shared());
        shared() = application;
    }
    // `old` is released outside the lock: its dealloc may ask for the application.
}

Ref<NSArray> UIApplication::windows() const {
    auto list = UIWindow::allWindows();
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(list.begin(), list.end()));
}

Ref<UIWindow> UIApplication::keyWindow() const {
    return UIWindow::keyWindow();
}

UIInterfaceOrientation UIApplication::statusBarOrientation() const {
    // The device and interface orientations share their numbers from 1 to 4
    // (a device turned left shows the interface turned right).
    switch (pavo::uikit::deviceProfile().orientation) {
    case UIDeviceOrientationPortraitUpsideDown: return UIInterfaceOrientationPortraitUpsideDown;
    case UIDeviceOrientationLandscapeLeft: return UIInterfaceOrientationLandscapeRight;
    case UIDeviceOrientationLandscapeRight: return UIInterfaceOrientationLandscapeLeft;
    default: return UIInterfaceOrientationPortrait;
    }
}

namespace pavo::uikit {

namespace {
// Null when there is no application, no live delegate or no such method. The strong reference
// returned keeps the weakly held delegate alive during the send.
Ref<NSObject> delegate_answering(SEL selector) {
    UIApplication *app = UIApplication::sharedApplication();
    Ref<NSObject> delegate = app ? app->delegate() : nullptr;
    return delegate && delegate->respondsToSelector(selector) ? delegate : nullptr;
}

void warn_controllers(UIViewController *controller) {
    if (!controller) return;
    Ref<UIViewController> keep(controller);
    controller->didReceiveMemoryWarning();
    // Walks a copy of the child list, since a handler may add or remove children while the loop
    // runs.
    for (const Ref<UIViewController> &child : std::vector<Ref<UIViewController>>(controller->childList()))
        warn_controllers(child);
    warn_controllers(controller->presentedViewController());
}
} // namespace

void sendApplicationEvent(const char *selector) {
    SEL sel(selector);
    if (Ref<NSObject> delegate = delegate_answering(sel))
        pavo::objc::send(delegate.get(), sel, static_cast<NSObject *>(UIApplication::sharedApplication()));
}

void sendMemoryWarning() {
    UIApplication *app = UIApplication::sharedApplication();
    SEL sel("applicationDidReceiveMemoryWarning:");
    if (Ref<NSObject> delegate = delegate_answering(sel))
        pavo::objc::send(delegate.get(), sel, static_cast<NSObject *>(app));
    for (const Ref<UIWindow> &window : UIWindow::allWindows())
        warn_controllers(window->rootViewController());
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        NSString::fromUTF8(UIApplicationDidReceiveMemoryWarningNotification), app);
}

// NO can mean that no delegate answers or that the delegate declined; the caller cannot tell
// which.
BOOL sendOpenURL(NSURL *url, NSDictionary *options) {
    SEL sel("application:openURL:options:");
    Ref<NSObject> delegate = delegate_answering(sel);
    if (!delegate) return NO;
    return pavo::objc::send<BOOL>(delegate.get(), sel,
                                  static_cast<NSObject *>(UIApplication::sharedApplication()), url, options);
}

} // namespace pavo::uikit

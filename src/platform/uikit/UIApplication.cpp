#include "platform/uikit/UIApplication.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

#include <mutex>

PAVO_OBJC_REGISTER(UIApplication)

namespace {
std::mutex shared_mutex;
Ref<UIApplication> &shared() {
    static Ref<UIApplication> application;
    return application;
}
} // namespace

void UIApplication::registerClass(pavo::objc::ClassBuilder<UIApplication> &b) {
    b.classMethod("sharedApplication", &UIApplication::sharedApplication)
        .readonlyProperty("windows", &UIApplication::windows)
        .readonlyProperty("keyWindow", &UIApplication::keyWindow)
        .readonlyProperty("statusBarOrientation", &UIApplication::statusBarOrientation);
}

UIApplication *UIApplication::sharedApplication() {
    std::lock_guard lock(shared_mutex);
    return shared().get();
}

void UIApplication::setSharedApplication(UIApplication *application) {
    Ref<UIApplication> old;
    {
        std::lock_guard lock(shared_mutex);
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

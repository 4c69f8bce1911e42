#include "platform/uikit/UIApplication.h"

#include "platform/objc/ClassBuilder.h"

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
    b.classMethod("sharedApplication", &UIApplication::sharedApplication);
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

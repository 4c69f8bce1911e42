/*
 * Lets the device object carry a runtime instance without a field of its own, by storing it as an
 * associated object. Installation adds the accessors to the class record, then the property and
 * protocol records that describe them.
 */
#include "bridge/UIDevice_PAVORuntime.h"

#include "bridge/PAVORuntimeProtocols.h"
#include "kit/CategoryMethods.h"
#include "kit/UIDevice_PAVOKit.h"
#include "platform/objc/ClassRecord.h"

#include <mutex>

namespace {
// Only the address matters, as the association's key; both accessors must use this same variable.
const char kRuntimeInstanceKey = 0;
} // namespace

NSObject *UIDevice_PAVORuntime::runtimeInstance(const UIDevice *self) {
    // The pointer outlives the temporary reference only while the association still holds the
    // object.
    return self->associatedObject(&kRuntimeInstanceKey).get();
}

void UIDevice_PAVORuntime::setRuntimeInstance(UIDevice *self, NSObject *instance) {
    self->setAssociatedObject(&kRuntimeInstanceKey, instance, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

void pavo::bridge::installDeviceRuntimeExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        pavo::kit::installDeviceExtensions();
        Class c = UIDevice::class_();
        pavo::kit::addInstanceMethod(c, "runtimeInstance", &UIDevice_PAVORuntime::runtimeInstance);
        pavo::kit::addInstanceMethod(c, "setRuntimeInstance:", &UIDevice_PAVORuntime::setRuntimeInstance);
        const std::string encoding = "@";
        // Names the two accessors added just above as getter and setter, with the retained
        // attribute matching the association policy.
        pavo::objc::addPropertyRecord(c, {"runtimeInstance",
                                          pavo::objc::buildAttributes(encoding, "&,N", false, ""), encoding,
                                          SEL("runtimeInstance"), SEL("setRuntimeInstance:"), "", false});
        pavo::objc::addProtocolRecord(c, PAVOIntrospection::protocol_());
        pavo::objc::addProtocolRecord(c, PAVORuntimeInstanceProtocol::protocol_());
    });
}

/*
 * Publishes one shared device object to the Objective-C runtime and answers its queries by reading
 * `pavo::uikit::deviceProfile()` at the time of each call, so no profile value is cached here.
 * Strings are built anew from the profile's text fields. The state the object itself keeps is a
 * count of orientation clients, raised and lowered by the begin and end methods.
 */
#include "platform/uikit/UIDevice.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(UIDevice)

void UIDevice::registerClass(pavo::objc::ClassBuilder<UIDevice> &b) {
    // The last entry's "G" text gives the property a getter of another name. It reports a count,
    // so after two begins and one end it still answers yes.
    b.classMethod("currentDevice", &UIDevice::currentDevice)
        .readonlyProperty("systemName", &UIDevice::systemName)
        .readonlyProperty("systemVersion", &UIDevice::systemVersion)
        .readonlyProperty("model", &UIDevice::model)
        .readonlyProperty("localizedModel", &UIDevice::localizedModel)
        .readonlyProperty("name", &UIDevice::name)
        .readonlyProperty("userInterfaceIdiom", &UIDevice::userInterfaceIdiom)
        .readonlyProperty("orientation", &UIDevice::orientation)
        .method("beginGeneratingDeviceOrientationNotifications",
                &UIDevice::beginGeneratingDeviceOrientationNotifications)
        .method("endGeneratingDeviceOrientationNotifications",
                &UIDevice::endGeneratingDeviceOrientationNotifications)
        .readonlyProperty("generatesDeviceOrientationNotifications",
                          &UIDevice::isGeneratingDeviceOrientationNotifications,
                          "GisGeneratingDeviceOrientationNotifications");
}

UIDevice *UIDevice::currentDevice() {
    // The static reference keeps the object alive for the process, so the raw pointer handed out
    // stays valid.
    static Ref<UIDevice> device = alloc();
    return device.get();
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const {
    return pavo::uikit::deviceProfile().idiom;
}

Ref<NSString> UIDevice::systemName() const {
    return NSString::stringWithUTF8String(pavo::uikit::deviceProfile().systemName.c_str());
}

Ref<NSString> UIDevice::systemVersion() const {
    return NSString::stringWithUTF8String(pavo::uikit::deviceProfile().systemVersion.c_str());
}

Ref<NSString> UIDevice::model() const {
    return NSString::stringWithUTF8String(pavo::uikit::deviceProfile().model.c_str());
}

// No translation takes place: the answer equals `model`.
Ref<NSString> UIDevice::localizedModel() const {
    return model();
}

Ref<NSString> UIDevice::name() const {
    return NSString::stringWithUTF8String(pavo::uikit::deviceProfile().name.c_str());
}

UIDeviceOrientation UIDevice::orientation() const {
    return pavo::uikit::deviceProfile().orientation;
}

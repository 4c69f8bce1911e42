// The device the process stands for, answering from the device profile
// (UIScreen.h).
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"
#include "platform/uikit/UIScreen.h"

class UIDevice : public NSObject {
    PAVO_OBJC_CLASS(UIDevice, NSObject)
  public:
    UIDevice() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIDevice> &b);

    static UIDevice *currentDevice();

    UIUserInterfaceIdiom userInterfaceIdiom() const;
    Ref<NSString> systemName() const;    // "iOS"
    Ref<NSString> systemVersion() const; // "14.0"
    Ref<NSString> model() const;         // "iPhone"
    Ref<NSString> localizedModel() const;
    Ref<NSString> name() const;
    UIDeviceOrientation orientation() const;

    // Orientation changes are told ("UIDeviceOrientationDidChangeNotification")
    // while at least one begin is not yet ended.
    void beginGeneratingDeviceOrientationNotifications() { ++orientationClients_; }
    void endGeneratingDeviceOrientationNotifications() {
        if (orientationClients_ > 0) --orientationClients_;
    }
    BOOL isGeneratingDeviceOrientationNotifications() const { return orientationClients_ > 0; }

  private:
    int orientationClients_ = 0;
};

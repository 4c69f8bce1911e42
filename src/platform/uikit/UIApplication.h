// The process's application object.
//
// There is one per process, made by the host (the player's main, or a test)
// before anything asks for it; a subclass such as the player's own
// application class is installed the same way. Lower layers reach it through
// sharedApplication and send it messages by selector, so they never include
// the subclass's header.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/uikit/UIResponder.h"

class UIWindow;

enum UIInterfaceOrientation : NSInteger {
    UIInterfaceOrientationUnknown = 0,
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeLeft = 4,
    UIInterfaceOrientationLandscapeRight = 3,
};

class UIApplication : public UIResponder {
    PAVO_OBJC_CLASS(UIApplication, UIResponder)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UIApplication> &b);

    // The installed application object, or nil before one is installed.
    static UIApplication *sharedApplication();
    // Installs (retains) the application object; nil uninstalls it (tests).
    static void setSharedApplication(UIApplication *application);

    // Every live window, by level and then in the order made.
    Ref<NSArray> windows() const;
    Ref<UIWindow> keyWindow() const;
    // From the device profile's orientation; portrait for an orientation that
    // names no interface orientation (face up or down, unknown).
    UIInterfaceOrientation statusBarOrientation() const;
};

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

class NSDictionary;
class NSURL;
class UIWindow;

// Posted by sendMemoryWarning, after the delegate has heard of it.
inline constexpr const char *UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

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

    // Not retained, as on the platform. The application delegate's
    // operations are sent by selector ("applicationDidBecomeActive:", ...).
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    NSInteger applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(NSInteger badge) { badge_ = badge; }

    // Nothing on this device opens URLs for the program: both answer NO.
    virtual BOOL openURL(NSURL *) { return NO; }
    virtual BOOL canOpenURL(NSURL *) { return NO; }

    // The orientations the program's windows may take.
    virtual NSUInteger supportedInterfaceOrientationsForWindow(UIWindow *window);

  private:
    Weak<NSObject> delegate_;
    NSInteger badge_ = 0;
};

namespace pavo::uikit {

// What the system tells the program, delivered on the main thread by a front
// end or a test. Each sends the delegate's operation when it answers it.
//   applicationDidBecomeActive:, applicationWillResignActive:,
//   applicationDidEnterBackground:, applicationWillEnterForeground:,
//   applicationWillTerminate:
void sendApplicationEvent(const char *selector);
// The delegate's applicationDidReceiveMemoryWarning:, then every controller
// of every window (roots, their children and presentations) gets
// didReceiveMemoryWarning, then the notification is posted.
void sendMemoryWarning();
// Another program asks this one to open a URL: the delegate's
// application:openURL:options: answers; NO without one.
BOOL sendOpenURL(NSURL *url, NSDictionary *options);

} // namespace pavo::uikit

/*
 * Checks that the screen, the device and the application's status bar all answer from one shared
 * device profile. A test builds a DeviceProfile, installs it through ScopedDeviceProfile or
 * setDeviceProfile, and reads it back through UIScreen, UIDevice or UIApplication. The profile is
 * global state, so a scope object has to outlive the checks that depend on it; when it ends, the
 * earlier profile returns.
 */
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using pavo::uikit::DeviceProfile;
using pavo::uikit::ScopedDeviceProfile;

TEST(ScreenAndDevice, TheDefaultProfileIsAPortraitPhoneAtScaleTwo) {
    ScopedDeviceProfile scope({});
    UIScreen *screen = UIScreen::mainScreen();
    EXPECT_EQ(screen, UIScreen::mainScreen()) << "one screen";
    EXPECT_EQ(screen->bounds(), CGRectMake(0, 0, 375, 667));
    // Native bounds are the point size times the scale: 375 x 2 = 750 and 667 x 2 = 1334.
    EXPECT_EQ(screen->nativeBounds(), CGRectMake(0, 0, 750, 1334));
    EXPECT_EQ(screen->scale(), 2);
    EXPECT_EQ(screen->nativeScale(), 2);

    UIDevice *device = UIDevice::currentDevice();
    EXPECT_EQ(device->userInterfaceIdiom(), UIUserInterfaceIdiomPhone);
    // The std::string on the right makes this compare characters rather than pointers.
    EXPECT_EQ(device->systemName()->UTF8String(), std::string("iOS"));
    EXPECT_EQ(device->systemVersion()->UTF8String(), std::string("14.0"));
    EXPECT_EQ(device->model()->UTF8String(), std::string("iPhone"));
    EXPECT_EQ(device->orientation(), UIDeviceOrientationPortrait);

    // The same answers through the runtime, as scripts and kit code ask.
    EXPECT_EQ(pavo::objc::send<CGFloat>(screen, "scale"), 2);
    EXPECT_EQ(pavo::objc::send<NSInteger>(device, "userInterfaceIdiom"), 0);
}

TEST(ScreenAndDevice, ASetProfileIsWhatEveryoneAnswersFrom) {
    DeviceProfile pad;
    pad.idiom = UIUserInterfaceIdiomPad;
    pad.screenSize = {1024, 1366};
    pad.scale = 2;
    pad.systemVersion = "13.2.3";
    pad.model = "iPad";
    pad.name = "Test iPad";
    // Landscape does not swap the screen's sides: the bounds checked below stay 1024 by 1366.
    pad.orientation = UIDeviceOrientationLandscapeLeft;
    {
        ScopedDeviceProfile scope(pad);
        EXPECT_EQ(UIScreen::mainScreen()->bounds().size, CGSizeMake(1024, 1366));
        EXPECT_EQ(UIScreen::mainScreen()->nativeBounds().size, CGSizeMake(2048, 2732));
        UIDevice *device = UIDevice::currentDevice();
        EXPECT_EQ(device->userInterfaceIdiom(), UIUserInterfaceIdiomPad);
        EXPECT_EQ(device->systemVersion()->UTF8String(), std::string("13.2.3"));
        EXPECT_EQ(device->model()->UTF8String(), std::string("iPad"));
        EXPECT_EQ(device->name()->UTF8String(), std::string("Test iPad"));
        EXPECT_EQ(device->orientation(), UIDeviceOrientationLandscapeLeft);
    }
    // Runs after the inner block has destroyed its scope, so it sees the restored profile.
    EXPECT_EQ(UIDevice::currentDevice()->userInterfaceIdiom(), UIUserInterfaceIdiomPhone) << "put back";
    EXPECT_EQ(UIScreen::mainScreen()->bounds().size, CGSizeMake(375, 667));
}

TEST(ScreenAndDevice, UnusableProfilesAreRefused) {
    // Also undoes the accepted profile at the end of this test, which would otherwise leak into
    // later ones.
    ScopedDeviceProfile scope({});
    // Each entry spoils a single value, so a refusal can be traced to it; fields left out keep
    // their defaults.
    const DeviceProfile bad[] = {
        {UIUserInterfaceIdiomPhone, {-1, 100}, 2},
        {UIUserInterfaceIdiomPhone, {100, NAN}, 2},
        {UIUserInterfaceIdiomPhone, {100, 100}, 0},
        {UIUserInterfaceIdiomPhone, {100, 100}, INFINITY},
    };
    for (const auto &p : bad)
        EXPECT_FALSE(pavo::uikit::setDeviceProfile(p));
    // The last two fail only as sums on the default 375 by 667 screen: 400 + 300 exceeds the
    // height, 200 + 200 the width.
    for (UIEdgeInsets insets : {UIEdgeInsets{-1, 0, 0, 0}, UIEdgeInsets{0, NAN, 0, 0},
                                UIEdgeInsets{400, 0, 300, 0}, UIEdgeInsets{0, 200, 0, 200}}) {
        DeviceProfile covered;
        covered.safeAreaInsets = insets;
        EXPECT_FALSE(pavo::uikit::setDeviceProfile(covered))
            << "insets that are no length or leave no screen";
    }
    // A refused profile leaves the current one in force.
    EXPECT_EQ(UIScreen::mainScreen()->bounds().size, CGSizeMake(375, 667));
    DeviceProfile unspecified;
    unspecified.idiom = UIUserInterfaceIdiomUnspecified;
    EXPECT_TRUE(pavo::uikit::setDeviceProfile(unspecified));
    EXPECT_EQ(UIDevice::currentDevice()->userInterfaceIdiom(), -1);
}

TEST(ScreenAndDevice, TheStatusBarFollowsTheDevicesOrientation) {
    struct Case {
        UIDeviceOrientation device;
        UIInterfaceOrientation bar;
    };
    const Case cases[] = {
        {UIDeviceOrientationPortrait, UIInterfaceOrientationPortrait},
        {UIDeviceOrientationPortraitUpsideDown, UIInterfaceOrientationPortraitUpsideDown},
        {UIDeviceOrientationLandscapeLeft, UIInterfaceOrientationLandscapeRight},
        {UIDeviceOrientationLandscapeRight, UIInterfaceOrientationLandscapeLeft},
        {UIDeviceOrientationFaceUp, UIInterfaceOrientationPortrait},
        {UIDeviceOrientationUnknown, UIInterfaceOrientationPortrait},
    };
    // One object serves all cases, so its answer has to follow each profile change.
    Ref<UIApplication> app = UIApplication::alloc();
    for (const auto &c : cases) {
        DeviceProfile p;
        p.orientation = c.device;
        // Ends with each pass, so the check after the loop sees the default again.
        ScopedDeviceProfile scope(p);
        EXPECT_EQ(app->statusBarOrientation(), c.bar) << c.device;
    }
    EXPECT_EQ(app->statusBarOrientation(), 1) << "portrait by default";
}

} // namespace

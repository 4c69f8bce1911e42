// The screen and the device profile it answers from.
//
// The "device" is the process: one process-wide profile (a documented
// singleton) says what kind of device the player stands for: interface
// idiom, screen size in points, scale, system version and model. UIScreen
// and UIDevice read it on every call, so a test or the player's options can
// set it at any time.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

#include <string>

enum UIUserInterfaceIdiom : NSInteger {
    UIUserInterfaceIdiomUnspecified = -1,
    UIUserInterfaceIdiomPhone = 0,
    UIUserInterfaceIdiomPad = 1,
};

enum UIDeviceOrientation : NSInteger {
    UIDeviceOrientationUnknown = 0,
    UIDeviceOrientationPortrait = 1,
    UIDeviceOrientationPortraitUpsideDown = 2,
    UIDeviceOrientationLandscapeLeft = 3,
    UIDeviceOrientationLandscapeRight = 4,
    UIDeviceOrientationFaceUp = 5,
    UIDeviceOrientationFaceDown = 6,
};

namespace pavo::uikit {

struct DeviceProfile {
    UIUserInterfaceIdiom idiom = UIUserInterfaceIdiomPhone;
    CGSize screenSize{375, 667}; // points, portrait
    CGFloat scale = 2;           // pixels per point
    std::string systemName = "iOS";
    std::string systemVersion = "14.0";
    std::string model = "iPhone";
    std::string name = "iPhone";
    UIDeviceOrientation orientation = UIDeviceOrientationPortrait;
    // What of the screen the device covers (rounded corners, a sensor housing), in points.
    UIEdgeInsets safeAreaInsets{};
};

DeviceProfile deviceProfile();
// NO (keeping the current profile) for a size that is negative or not
// finite, a scale that is not above 0 or not finite, or safe-area insets
// that are negative, not finite or leave no screen.
bool setDeviceProfile(const DeviceProfile &profile);
void resetDeviceProfile();

// Sets a profile for a scope and puts the previous one back (tests).
class ScopedDeviceProfile {
  public:
    explicit ScopedDeviceProfile(const DeviceProfile &profile);
    ~ScopedDeviceProfile();
    ScopedDeviceProfile(const ScopedDeviceProfile &) = delete;
    ScopedDeviceProfile &operator=(const ScopedDeviceProfile &) = delete;

  private:
    DeviceProfile previous_;
};

} // namespace pavo::uikit

class UIScreen : public NSObject {
    PAVO_OBJC_CLASS(UIScreen, NSObject)
  public:
    UIScreen() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIScreen> &b);

    static UIScreen *mainScreen();

    // (0, 0, profile size) in points.
    CGRect bounds() const;
    // The bounds in pixels.
    CGRect nativeBounds() const;
    CGFloat scale() const;
    CGFloat nativeScale() const;
};

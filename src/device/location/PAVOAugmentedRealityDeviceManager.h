// The one process-wide source of the device's pose for the augmented-reality
// views: the gravity vector from a motion service of its own, and the last
// location and the heading corrected for how the device is held from a
// location service of its own.
//
// Starts are counted: the updates run from the first `startUpdating` to the
// matching last `stopUpdating`, so one view stopping leaves another's feed
// running. Stopping keeps the stored values. Gravity arrives on the motion
// update queue and is read on the main thread, so its three components are
// kept together under a lock; location and heading are main-thread only.
#pragma once

#include "device/location/ARGeometry.h"
#include "device/location/PAVOLocation.h"
#include "device/motion/PAVOMotion.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/mapkit/CLLocation.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSObject.h"

#include <functional>
#include <mutex>
#include <vector>

class PAVOAugmentedRealityDeviceManager : public NSObject {
    PAVO_OBJC_CLASS(PAVOAugmentedRealityDeviceManager, NSObject)
  public:
    PAVOAugmentedRealityDeviceManager() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAugmentedRealityDeviceManager> &b);
    // Made the first time it is asked for, from any thread; never freed.
    static PAVOAugmentedRealityDeviceManager *sharedInstance();
    static Ref<PAVOAugmentedRealityDeviceManager> sharedInstanceRef();
    Ref<NSObject> init() override;

    void startUpdating();
    void stopUpdating();
    int startCount() const { return starts_; }

    double heading() const { return heading_; }
    void setHeading(double heading) { heading_ = heading; }
    pavo::ar::Gravity gravity() const;
    void setGravity(pavo::ar::Gravity gravity);
    Ref<CLLocation> location() const { return location_; }
    void setLocation(CLLocation *location) { location_ = location; }
    PAVOMotion *coreMotion() const { return coreMotion_.get(); }
    PAVOLocation *locationManager() const { return locationManager_.get(); }

    // Told of each location the manager receives (main thread); the views
    // pass it on to their delegates.
    void addLocationListener(NSObject *owner, std::function<void(CLLocation *)> listener);
    void removeLocationListener(NSObject *owner);

    // For scripts: the gravity as "x", "y", "z"; the location's latitude and
    // longitude (NaN without one).
    Ref<NSDictionary> gravityDictionary() const;
    double latitude() const;
    double longitude() const;

  private:
    Ref<PAVOMotion> coreMotion_;
    Ref<PAVOLocation> locationManager_;
    double heading_ = 0;
    Ref<CLLocation> location_;
    mutable std::mutex gravityLock_;
    pavo::ar::Gravity gravity_;
    int starts_ = 0;
    struct Listener {
        Weak<NSObject> owner;
        std::function<void(CLLocation *)> call;
    };
    std::vector<Listener> listeners_;
};

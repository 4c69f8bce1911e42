// Region monitoring on the location manager: the first fix only sets where
// the device is, each crossing after it tells the delegate, a region that is
// no circle or has no radius fails, and a region replaces one of its name.
#include "platform/dispatch/run_loop.h"
#include "platform/mapkit/CLLocationManager.h"
#include "platform/objc/ClassBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace region_test {

class RegionLog : public NSObject, public CLLocationManagerDelegate {
    PAVO_OBJC_CLASS(RegionLog, NSObject)
  public:
    RegionLog() = default;
    static void registerClass(pavo::objc::ClassBuilder<RegionLog> &b) { b.protocol<CLLocationManagerDelegate>(); }
    void locationManager_didUpdateLocations(CLLocationManager *, NSArray *) override { log += "fix|"; }
    void locationManager_didEnterRegion(CLLocationManager *, CLRegion *r) override {
        log += "enter " + r->identifier()->utf8() + "|";
    }
    void locationManager_didExitRegion(CLLocationManager *, CLRegion *r) override {
        log += "exit " + r->identifier()->utf8() + "|";
    }
    void locationManager_didStartMonitoringForRegion(CLLocationManager *, CLRegion *r) override {
        log += "watch " + r->identifier()->utf8() + "|";
    }
    void locationManager_monitoringDidFailForRegion_withError(CLLocationManager *, CLRegion *r,
                                                              NSError *e) override {
        log += "fail " + r->identifier()->utf8() + " " + std::to_string(e->code()) + "|";
    }
    std::string log;
};
PAVO_OBJC_REGISTER(RegionLog)

TEST(Regions, CrossingsReachTheDelegateWithoutLocationUpdates) {
    auto device = std::make_shared<pavo::location::SimulatedLocationProvider>();
    pavo::location::setProvider(device);
    device->setAuthorizationStatus(kCLAuthorizationStatusAuthorizedAlways);
    Ref<RegionLog> log = RegionLog::alloc();
    Ref<CLLocationManager> manager = CLLocationManager::alloc();
    manager->setDelegate(log);
    auto circle = [](double lat, double lon, double radius, const char *name) {
        return CLCircularRegion::alloc()->initWithLatitude_longitude_radius_identifier(lat, lon, radius,
                                                                                       NSString::fromUTF8(name));
    };
    manager->startMonitoringForRegion(circle(10, 20, 50, "old"));
    manager->startMonitoringForRegion(circle(10, 20, 200, "cafe"));
    manager->startMonitoringForRegion(circle(10, 20, 500, "cafe")); // replaces the 200 m one
    manager->startMonitoringForRegion(circle(10, 20, 0, "point"));
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(log->log, "watch old|watch cafe|watch cafe|fail point 4|");
    EXPECT_EQ(manager->monitoredRegions()->count(), 2u);
    EXPECT_EQ(device->locationClients(), 1u); // regions want fixes too
    log->log.clear();
    device->moveTo(10.01, 20);     // about 1.1 km north: outside both
    device->moveTo(10.004, 20);    // 445 m: inside the 500 m circle
    device->moveTo(10.0001, 20);   // inside both
    device->moveTo(10.01, 20);     // out of both
    // No location updates were asked for: only the crossings.
    EXPECT_EQ(log->log, "enter cafe|enter old|exit old|exit cafe|");
    Ref<NSArray> watched = manager->monitoredRegions()->allObjects();
    for (const Ref<NSObject> &r : *watched)
        manager->stopMonitoringForRegion(pavo::objc::cast<CLRegion>(r.get()));
    EXPECT_EQ(device->locationClients(), 0u);
    manager = nullptr;
    pavo::location::setProvider(nullptr);
}

} // namespace region_test

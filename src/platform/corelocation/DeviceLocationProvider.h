// The location hardware of the simulated device, behind the location
// managers' provider interface (platform/mapkit/CLLocationManager.h).
//
// `HubLocationProvider` reads the device hub: fixes are samples on
// "location" (latitude, longitude, and optionally altitude, accuracy or
// horizontalAccuracy, verticalAccuracy, speed, course), headings samples on
// "heading" (magneticHeading, trueHeading, headingAccuracy, x, y, z), named
// places for the geocoder samples on "place" (text address, numbers
// latitude, longitude). The permission is the hub's "location" service: its
// status ("authorizedWhenInUse", "authorizedAlways", "denied",
// "restricted", none for not determined) and the answer the user gives when
// asked ("allow", "deny", "whenInUse", "always", "restricted").
//
// `GpsdLocationProvider` takes its fixes from a gpsd through libgps instead,
// on a reader thread of its own that reconnects until it is destroyed; each
// fix is handed to the managers on the main queue. Headings, places and the
// permission still come from the hub: gpsd knows none of them.
//
// `useDeviceProvider()` installs the hub provider at once and, unless the
// environment variable PAVO_GPSD is "off", looks for a gpsd at PAVO_GPSD
// (host:port, "[v6]:port") or 127.0.0.1:2947 on a thread of its own; when
// one accepts a connection within a short time, the gpsd provider replaces
// the hub one on the main queue.
#pragma once

#include "platform/foundation/NSDate.h"
#include "platform/mapkit/CLLocationManager.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pavo::hub {
class Subscription;
struct Sample;
} // namespace pavo::hub

namespace pavo::location {

// The hub's status text and the platform's status, both ways.
CLAuthorizationStatus statusFromText(const std::optional<std::string> &text);
std::optional<std::string> textForStatus(CLAuthorizationStatus status);
// The status a user's answer gives to a request for always (or only while in use).
CLAuthorizationStatus statusForAnswer(const std::string &answer, bool always);

// The device's "now": the virtual clock's time counted from 1970 when the
// run keeps virtual time (so a scripted run dates its fixes alike every
// time), else the wall clock.
Ref<NSDate> deviceDate();
// A trace sample's own time (GPX and NMEA times), else deviceDate().
Ref<NSDate> sampleDate(const hub::Sample &sample);
// A hub sample as a fix or a heading; nil without the required numbers.
Ref<CLLocation> locationFromSample(const hub::Sample &sample);
Ref<CLHeading> headingFromSample(const hub::Sample &sample);

class HubLocationProvider : public LocationProvider, public std::enable_shared_from_this<HubLocationProvider> {
  public:
    HubLocationProvider();
    ~HubLocationProvider() override;
    // Subscribes to the hub (main queue); made with std::make_shared, then started.
    virtual void start();

    CLAuthorizationStatus authorizationStatus() const override;
    void requestAuthorization(bool always) override;
    void updatesChanged(size_t locationClients, size_t headingClients) override;
    Ref<CLLocation> currentLocation() const override { return location_; }
    std::vector<Ref<CLPlacemark>> geocode(const std::string &address) override;
    std::vector<Ref<CLPlacemark>> reverseGeocode(CLLocation *location) override;
    bool headingAvailable() const override;

    size_t locationClients() const { return locationClients_; }
    size_t headingClients() const { return headingClients_; }

    // Main thread: stores the fix and hands it to the managers.
    void fix(CLLocation *location);

  protected:
    virtual bool takesHubFixes() const { return true; }

  private:
    Ref<CLLocation> location_;
    std::map<std::string, std::pair<double, double>> places_;
    size_t locationClients_ = 0, headingClients_ = 0;
    std::unique_ptr<hub::Subscription> locationFeed_, headingFeed_, placeFeed_, permissionFeed_;
};

class GpsdLocationProvider : public HubLocationProvider {
  public:
    GpsdLocationProvider(std::string host, std::string port);
    ~GpsdLocationProvider() override;
    void start() override;
    const std::string &host() const { return host_; }
    const std::string &port() const { return port_; }
    // Whether the reader holds a connection now.
    bool connected() const { return connected_; }

  protected:
    bool takesHubFixes() const override { return false; }

  private:
    void read();
    // Waits up to `ms` unless stopping; answers whether to go on.
    bool pause(int ms);

    std::string host_, port_;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> connected_{false};
};

// "host:port", "[v6]:port" or "host" (port 2947); false for an empty text.
bool parseGpsdAddress(const std::string &text, std::string &host, std::string &port);
// Whether something accepts a TCP connection there within `timeoutMs`.
bool tcpReachable(const std::string &host, const std::string &port, int timeoutMs);

// Once per process; see above.
void useDeviceProvider();

} // namespace pavo::location

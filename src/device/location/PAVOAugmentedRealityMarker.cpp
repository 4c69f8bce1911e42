/*
 * Builds markers from a dictionary or from separate values and works out where they lie relative
 * to the device. The dictionary path only converts its entries and hands them to the long
 * initializer, which fills the fields. Distance and angle are stored results: when the device
 * turns or the marker's location is replaced, they stay as they were until refreshDistanceAndAngle
 * runs again. That refresh reads the shared device manager but does not start it, so its updates
 * must be started elsewhere for the results to follow the device.
 */
#include "device/location/PAVOAugmentedRealityMarker.h"

#include "device/location/ARGeometry.h"
#include "device/location/PAVOAugmentedRealityDeviceManager.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSNumber.h"

#include <cmath>
#include <limits>

PAVO_OBJC_REGISTER(PAVOAugmentedRealityMarker)

namespace ar_marker_ops {

// The single-precision 0.1 widened, as the platform stores a float accuracy.
constexpr double kAccuracy = 0.10000000149011612;

// A number, or text holding one; nullopt for anything else.
bool numberFrom(NSObject *value, double &out) {
    // `out` is written only on success, so a caller can preset a default and ignore the result. A
    // missing key gives a null value, which fails both casts.
    if (auto *n = dynamic_cast<NSNumber *>(value)) {
        out = n->doubleValue();
        return true;
    }
    // Any string counts as success, whatever doubleValue makes of its text.
    if (auto *s = dynamic_cast<NSString *>(value)) {
        out = s->doubleValue();
        return true;
    }
    return false;
}

} // namespace ar_marker_ops

void PAVOAugmentedRealityMarker::registerClass(pavo::objc::ClassBuilder<PAVOAugmentedRealityMarker> &b) {
    using M = PAVOAugmentedRealityMarker;
    // The attribute "GisSelected" names isSelected as the getter of `selected`. The exposed list
    // is kept apart from the registrations, so a new member has to be entered in both;
    // reuseIdentifier is registered but not listed there.
    b.method("init", &M::init)
        .method("initWithDict:", &M::initWithDict)
        .method("initWithLatitude:longitude:altitude:markerId:name:address:description:icon:types:",
                &M::initWithLatitude_longitude_altitude_markerId_name_address_description_icon_types)
        .method("refreshDistanceAndAngle", &M::refreshDistanceAndAngle)
        .property("selected", &M::isSelected, &M::setSelected, "GisSelected")
        .property("currentAngle", &M::currentAngle, &M::setCurrentAngle)
        .property("currentDistance", &M::currentDistance, &M::setCurrentDistance)
        .property("location", &M::location, &M::setLocation)
        .property("name", &M::name, &M::setName)
        .property("address", &M::address, &M::setAddress)
        .property("description", &M::description, &M::setDescription)
        .property("icon", &M::icon, &M::setIcon)
        .property("markerId", &M::markerId, &M::setMarkerId)
        .property("index", &M::index, &M::setIndex)
        .property("types", &M::types, &M::setTypes)
        .property("markerView", &M::markerView, &M::setMarkerView)
        .property("reuseIdentifier", &M::reuseIdentifier, &M::setReuseIdentifier)
        .readonlyProperty("latitude", &M::latitude)
        .readonlyProperty("longitude", &M::longitude)
        .readonlyProperty("altitude", &M::altitude)
        .exposed("", {"init", "initWithDict:",
                      "initWithLatitude:longitude:altitude:markerId:name:address:description:icon:types:",
                      "refreshDistanceAndAngle", "selected", "currentAngle", "currentDistance", "location",
                      "name", "address", "description", "icon", "markerId", "index", "types", "markerView",
                      "latitude", "longitude", "altitude"});
}

// Leaves the marker without a location: its coordinates read as NaN and a refresh does nothing
// until setLocation is called.
Ref<NSObject> PAVOAugmentedRealityMarker::init() {
    return NSObject::init();
}

Ref<PAVOAugmentedRealityMarker> PAVOAugmentedRealityMarker::markerWithDict(NSDictionary *dict) {
    return PAVOAugmentedRealityMarker::alloc()->initWithDict(dict);
}

Ref<PAVOAugmentedRealityMarker> PAVOAugmentedRealityMarker::initWithDict(NSDictionary *dict) {
    if (!dict) return nullptr;
    // Altitude starts as NaN, as it is optional and 0 would be a real height. Latitude and
    // longitude need no such mark, since the method returns null unless both are found.
    double latitude = 0, longitude = 0, altitude = std::numeric_limits<double>::quiet_NaN();
    if (!ar_marker_ops::numberFrom(dict->objectForKey("latitude"_ns), latitude) ||
        !ar_marker_ops::numberFrom(dict->objectForKey("longitude"_ns), longitude))
        return nullptr;
    // The result is ignored on purpose: on failure the NaN set above is kept and goes into the
    // location.
    ar_marker_ops::numberFrom(dict->objectForKey("altitude"_ns), altitude);
    // An entry that is not a string comes back null. A numeric "id" therefore counts as absent,
    // and the initializer makes an id of its own.
    auto text = [&](const char *key) {
        return Ref<NSString>(dynamic_cast<NSString *>(dict->objectForKey(NSString::fromUTF8(key).get())));
    };
    Ref<UIImage> icon;
    // Only raw image data is accepted here; an entry of another type leaves the marker without an
    // icon.
    if (auto *data = dynamic_cast<NSData *>(dict->objectForKey("icon"_ns)))
        icon = UIImage::imageWithData(data);
    auto *types = dynamic_cast<NSArray *>(dict->objectForKey("types"_ns));
    return initWithLatitude_longitude_altitude_markerId_name_address_description_icon_types(
        latitude, longitude, altitude, text("id"), text("name"), text("address"), text("description"), icon,
        types);
}

Ref<PAVOAugmentedRealityMarker>
PAVOAugmentedRealityMarker::initWithLatitude_longitude_altitude_markerId_name_address_description_icon_types(
    double latitude, double longitude, double altitude, NSString *markerId, NSString *name, NSString *address,
    NSString *description, UIImage *icon, NSArray *types) {
    if (!NSObject::init()) return nullptr;
    // Without an id, one is built from the name and the coordinates, which %f writes with six
    // decimals: "Pier" at 48.1, 11.5 becomes "Pier_48.100000_11.500000". Two markers with the same
    // name whose coordinates agree to six decimals thus share an id. It is not rebuilt when the
    // name or location changes later.
    markerId_ = markerId ? Ref<NSObject>(markerId)
                         : Ref<NSObject>(NSString::stringWithFormat("%@_%f_%f", name, latitude, longitude));
    location_ = CLLocation::alloc()
                    ->initWithLatitude_longitude_altitude_horizontalAccuracy_verticalAccuracy_timestamp(
                        latitude, longitude, altitude, ar_marker_ops::kAccuracy, ar_marker_ops::kAccuracy,
                        NSDate::date());
    name_ = name;
    address_ = address;
    description_ = description;
    icon_ = icon;
    types_ = types;
    return Ref<PAVOAugmentedRealityMarker>(this);
}

// Null until a description is set, so callers cannot count on getting text as they could from the
// base class.
Ref<NSString> PAVOAugmentedRealityMarker::description() const {
    return description_;
}

// Call on the main thread, where the manager's location and heading are kept.
void PAVOAugmentedRealityMarker::refreshDistanceAndAngle() {
    PAVOAugmentedRealityDeviceManager *manager = PAVOAugmentedRealityDeviceManager::sharedInstance();
    Ref<CLLocation> device = manager->location();
    // Without a location of its own the marker keeps its earlier distance and angle; they are not
    // reset.
    if (!location_) return;
    const CLLocationCoordinate2D here = device ? device->coordinate() : CLLocationCoordinate2D{0, 0};
    const CLLocationCoordinate2D there = location_->coordinate();
    // Before the first fix the device is taken to stand at 0, 0 and the marker at no distance.
    currentDistance_ = device ? CLLocationDistanceBetween(here, there) : 0;
    // The bearing depends only on the two positions; the device's heading comes in with the next
    // step. Turning on the spot therefore changes the angle but not the distance. Before the first
    // fix an angle is still computed, from 0, 0, so a distance of 0 does not mean the angle is
    // unset.
    const double b = pavo::ar::bearing(here.latitude, here.longitude, there.latitude, there.longitude);
    currentAngle_ = pavo::ar::angleFromHeading(b, manager->heading());
}

double PAVOAugmentedRealityMarker::latitude() const {
    return location_ ? location_->coordinate().latitude : std::numeric_limits<double>::quiet_NaN();
}
double PAVOAugmentedRealityMarker::longitude() const {
    return location_ ? location_->coordinate().longitude : std::numeric_limits<double>::quiet_NaN();
}
// NaN has two sources here: a marker with no location, and one whose dictionary gave no altitude.
// Test with std::isnan, as NaN compares unequal even to itself.
double PAVOAugmentedRealityMarker::altitude() const {
    return location_ ? location_->altitude() : std::numeric_limits<double>::quiet_NaN();
}

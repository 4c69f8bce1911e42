/*
 * Registers the annotation protocol and its two ready-made adopters with the Objective-C runtime
 * layer, and supplies their non-inline accessors. Both classes adopt `MKAnnotation`, so a map can
 * read a coordinate and callout texts from either one.
 */
#include "platform/mapkit/MKAnnotation.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER_PROTOCOL(MKAnnotation)
PAVO_OBJC_REGISTER(MKPointAnnotation)
PAVO_OBJC_REGISTER(MKUserLocation)

void MKAnnotation::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The `false` marks title and subtitle as optional, matching their nil defaults in the C++
    // protocol; only the coordinate is required.
    b.method(SEL("coordinate"), "{CLLocationCoordinate2D=dd}@:")
        .method(SEL("title"), "@@:", false)
        .method(SEL("subtitle"), "@@:", false);
}

void MKPointAnnotation::registerClass(pavo::objc::ClassBuilder<MKPointAnnotation> &b) {
    b.property("title", &MKPointAnnotation::title, &MKPointAnnotation::setTitle, "C,N")
        .property("subtitle", &MKPointAnnotation::subtitle, &MKPointAnnotation::setSubtitle, "C,N")
        .protocol<MKAnnotation>();
}

// Copies the text, so a mutable string changed later by the caller leaves the annotation alone;
// nil clears it.
void MKPointAnnotation::setTitle(NSString *title) {
    title_ = title ? pavo::objc::cast<NSString>(title->copy()) : nullptr;
}

void MKPointAnnotation::setSubtitle(NSString *subtitle) {
    subtitle_ = subtitle ? pavo::objc::cast<NSString>(subtitle->copy()) : nullptr;
}

void MKUserLocation::registerClass(pavo::objc::ClassBuilder<MKUserLocation> &b) {
    b.readonlyProperty("title", &MKUserLocation::title, "N")
        .property("location", &MKUserLocation::location, &MKUserLocation::setLocation, "&,N")
        .readonlyProperty("updating", &MKUserLocation::isUpdating, "N")
        .protocol<MKAnnotation>();
}

// A missing fix and a real fix at (0, 0) look alike here; `location()` tells them apart.
CLLocationCoordinate2D MKUserLocation::coordinate() const {
    return location_ ? location_->coordinate() : CLLocationCoordinate2D{};
}

Ref<NSString> MKUserLocation::title() const {
    return "My Location"_ns;
}

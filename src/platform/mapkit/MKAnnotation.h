// Annotations: what a map marks. `MKAnnotation` is the protocol a marked
// object adopts (a coordinate, and a title and subtitle for its callout);
// `MKPointAnnotation` is the plain settable one; `MKUserLocation` is the
// map's own annotation of where the device is.
#pragma once

#include "platform/mapkit/CLLocation.h"
#include "platform/objc/Protocol.h"

class MKAnnotation : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(MKAnnotation)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual CLLocationCoordinate2D coordinate() const = 0;
    virtual Ref<NSString> title() const { return nullptr; }
    virtual Ref<NSString> subtitle() const { return nullptr; }
};

class MKPointAnnotation : public NSObject, public MKAnnotation {
    PAVO_OBJC_CLASS(MKPointAnnotation, NSObject)
  public:
    MKPointAnnotation() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKPointAnnotation> &b);

    CLLocationCoordinate2D coordinate() const override { return coordinate_; }
    void setCoordinate(CLLocationCoordinate2D coordinate) { coordinate_ = coordinate; }
    Ref<NSString> title() const override { return title_; }
    void setTitle(NSString *title);
    Ref<NSString> subtitle() const override { return subtitle_; }
    void setSubtitle(NSString *subtitle);

  private:
    CLLocationCoordinate2D coordinate_;
    Ref<NSString> title_, subtitle_;
};

class CLHeading;

class MKUserLocation : public NSObject, public MKAnnotation {
    PAVO_OBJC_CLASS(MKUserLocation, NSObject)
  public:
    MKUserLocation() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKUserLocation> &b);

    // Where the last fix put the device; (0, 0) before any.
    CLLocationCoordinate2D coordinate() const override;
    Ref<NSString> title() const override;
    Ref<CLLocation> location() const { return location_; }
    void setLocation(CLLocation *location) { location_ = location; }
    Ref<CLHeading> heading() const { return heading_; }
    void setHeading(CLHeading *heading) { heading_ = heading; }
    BOOL isUpdating() const { return updating_; }
    void setUpdating(BOOL updating) { updating_ = updating; }

  private:
    Ref<CLLocation> location_;
    Ref<CLHeading> heading_;
    BOOL updating_ = NO;
};

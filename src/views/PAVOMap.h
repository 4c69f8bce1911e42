// The script-facing map and the one annotation it takes.
//
// `PAVOMap` is a platform map view that is its own delegate. It keeps a
// centre and a zoom level of its own (not moved when the user drags the
// map): the zoom becomes a square span of 5^(10 - zoom) / 10000 degrees, at
// most 180, and the keys "latitude" and "longitude" move the stored centre;
// while the user location shows, neither moves the map. "address" moves it
// to the first place the geocoder finds. A tracking mode other than none
// keeps a location object asking for and receiving updates (the heading too
// in mode 2); mode 0 stops and drops it. The map fires "WillStart",
// "DidStop", "LocationDidChange" (a Map with the "location" and "heading"
// dictionaries), "DidFail", "DidSelectAnnotation" and
// "DidDeselectAnnotation" (the annotation) on its script side.
//
// `PAVOPointAnnotation` is a coordinate with a tag, a title and a subtitle;
// one that was never given a coordinate takes the map's stored centre when
// it is added or shown. The map's operations skip anything else.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "data/PAVODataSet.h"
#include "platform/mapkit/CLLocation.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/mapkit/MKMapView.h"

#include <mutex>

class PAVOPointAnnotation : public NSObject, public MKAnnotation, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOPointAnnotation, NSObject)
  public:
    PAVOPointAnnotation() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOPointAnnotation> &b);

    BOOL inited() const { return inited_; }
    double latitude() const { return latitude_; }
    void setLatitude(double latitude);
    double longitude() const { return longitude_; }
    void setLongitude(double longitude);
    uint64_t tag() const { return tag_; }
    void setTag(uint64_t tag) { tag_ = tag; }
    Ref<NSString> title() const override { return title_; }
    void setTitle(NSString *title);
    Ref<NSString> subtitle() const override { return subtitle_; }
    void setSubtitle(NSString *subtitle);
    CLLocationCoordinate2D coordinate() const override { return {latitude_, longitude_}; }
    void setCoordinate(CLLocationCoordinate2D coordinate);

  private:
    BOOL inited_ = NO;
    double latitude_ = 0, longitude_ = 0;
    uint64_t tag_ = 0;
    Ref<NSString> title_, subtitle_;
};

class PAVOMap : public MKMapView,
                public MKMapViewDelegate,
                public PAVOIntrospection,
                public PAVORuntimeInstanceProtocol,
                public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOMap, MKMapView)
  public:
    PAVOMap() = default;
    ~PAVOMap() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOMap> &b);
    static Ref<NSMutableDictionary> defaultProperties();
    // The centre the defaults give, a fixed point north and east of 0, 0.
    static constexpr double kDefaultLatitude = 48.8584, kDefaultLongitude = 2.2945;

    // 240 x 140, its own delegate.
    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;

    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    double centerLatitude() const { return centerLatitude_; }
    double centerLongitude() const { return centerLongitude_; }
    double spanLatitudeDelta() const { return spanLatitudeDelta_; }
    double spanLongitudeDelta() const { return spanLongitudeDelta_; }
    // The centre of the current region.
    double latitude() const { return region().center.latitude; }
    void setLatitude(double latitude);
    double longitude() const { return region().center.longitude; }
    void setLongitude(double longitude);
    Ref<NSString> address() const { return address_; }
    void setAddress(NSString *address);
    BOOL showsPointOfInterest() const { return showsPointsOfInterest(); }
    void setShowsPointOfInterest(BOOL shows) { setShowsPointsOfInterest(shows); }
    // The location object kept while a tracking mode other than none is set.
    // The location service that follows the user (a PAVOLocation, made by name: the device
    // services lie above the views).
    Ref<PAVODataSet> pavoLocation() const { return pavoLocation_; }

    void setShowsUserLocation(BOOL shows) override;
    void setUserTrackingMode(NSInteger mode) override;
    void setFrame(CGRect frame) override;

    void addAnnotation(NSObject *annotation);
    void addAnnotations(NSArray *annotations);
    void removeAnnotation(NSObject *annotation);
    void removeAnnotations(NSArray *annotations);
    void showAnnotations_animated(NSArray *annotations, BOOL animated);
    // The rectangle is in map points; nil when the map answers none.
    Ref<NSArray> annotationsInRect(CGRect rect);

    // The location and heading dictionaries the "LocationDidChange" event
    // carries (the location service's forms, with no start time); nil for nil.
    static Ref<NSDictionary> dictionaryForLocation(CLLocation *location);
    static Ref<NSDictionary> dictionaryForHeading(CLHeading *heading);

    void mapViewWillStartLocatingUser(MKMapView *map) override;
    void mapViewDidStopLocatingUser(MKMapView *map) override;
    void mapView_didUpdateUserLocation(MKMapView *map, MKUserLocation *userLocation) override;
    void mapView_didFailToLocateUserWithError(MKMapView *map, NSError *error) override;
    void mapView_didSelectAnnotationView(MKMapView *map, MKAnnotationView *view) override;
    void mapView_didDeselectAnnotationView(MKMapView *map, MKAnnotationView *view) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    void applyStoredRegion();
    void giveCentre(PAVOPointAnnotation *annotation) const;
    void fireWithObject(const char *name, NSObject *argument, uint32_t tag);

    double zoom_ = 0;
    double centerLatitude_ = 0, centerLongitude_ = 0;
    double spanLatitudeDelta_ = 0, spanLongitudeDelta_ = 0;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSString> address_;
    Ref<PAVODataSet> pavoLocation_;
};
